// The capture engine's life, its devices, the choice of a capture format and
// the list of the device's formats.

#include "lib/capture/kxDS.h"

#include <algorithm>
#include <cfenv>
#include <iterator>
#include <vector>

#include "lib/capture/kxDS_p.h"
#include "lib/core/kxException.h"
#include "platform/com/ComRuntime.h"
#include "platform/win/Text.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;

namespace {

// A capture pin's capability record is at least this long.
constexpr int kCapsSize = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));
// A longer list is cut to this many entries, so capabilities from index 4096 on are neither chosen
// nor listed.
constexpr int kMaxCapabilities = 4096;

struct TSubtypeRow {
  const char* name;
  GUID subtype;
};

// Both lookups take the first row that fits, so names and subtypes must stay unique. The RGB rows
// carry their own GUIDs rather than FOURCC ones. "RGB8" has four characters too, so without its
// row SubtypeFromName would turn it into a FOURCC subtype.
constexpr TSubtypeRow kSubtypeNames[] = {
    {"CLPL", FourCCSubtype("CLPL")},   {"YUYV", FourCCSubtype("YUYV")},
    {"IYUV", FourCCSubtype("IYUV")},   {"YVU9", FourCCSubtype("YVU9")},
    {"Y411", FourCCSubtype("Y411")},   {"Y41P", FourCCSubtype("Y41P")},
    {"YUY2", FourCCSubtype("YUY2")},   {"YVYU", FourCCSubtype("YVYU")},
    {"UYVY", FourCCSubtype("UYVY")},   {"Y211", FourCCSubtype("Y211")},
    {"YV12", FourCCSubtype("YV12")},   {"CLJR", FourCCSubtype("CLJR")},
    {"IF09", FourCCSubtype("IF09")},   {"CPLA", FourCCSubtype("CPLA")},
    {"MJPG", FourCCSubtype("MJPG")},   {"TVMJ", FourCCSubtype("TVMJ")},
    {"WAKE", FourCCSubtype("WAKE")},   {"CFCC", FourCCSubtype("CFCC")},
    {"IJPG", FourCCSubtype("IJPG")},   {"Plum", FourCCSubtype("Plum")},
    {"DVCS", FourCCSubtype("DVCS")},   {"DVSD", FourCCSubtype("DVSD")},
    {"MDVF", FourCCSubtype("MDVF")},   {"RGB1", MEDIASUBTYPE_RGB1},
    {"RGB4", MEDIASUBTYPE_RGB4},       {"RGB8", MEDIASUBTYPE_RGB8},
    {"RGB565", MEDIASUBTYPE_RGB565},   {"RGB555", MEDIASUBTYPE_RGB555},
    {"RGB24", MEDIASUBTYPE_RGB24},     {"RGB32", MEDIASUBTYPE_RGB32},
    {"ARGB1555", MEDIASUBTYPE_ARGB1555}, {"ARGB4444", MEDIASUBTYPE_ARGB4444},
    {"ARGB32", MEDIASUBTYPE_ARGB32},   {"AYUV", FourCCSubtype("AYUV")},
    {"AI44", FourCCSubtype("AI44")},   {"IA44", FourCCSubtype("IA44")},
};
static_assert(std::size(kSubtypeNames) == 36);

// Each flag is a single bit of a capability's VideoStandard mask. The table's order is the order
// of the names in the text.
struct TStandardRow {
  std::uint32_t flag;
  const char* name;
};

// 0x40 has no name of its own.
constexpr TStandardRow kVideoStandardNames[] = {
    {0x1, "NTSC_M"},       {0x2, "NTSC_M_J"},     {0x4, "NTSC_433"},     {0x10, "PAL_B"},
    {0x20, "PAL_D"},       {0x80, "PAL_H"},       {0x100, "PAL_I"},      {0x200, "PAL_M"},
    {0x400, "PAL_N"},      {0x800, "PAL_60"},     {0x1000, "SECAM_B"},   {0x2000, "SECAM_D"},
    {0x4000, "SECAM_G"},   {0x8000, "SECAM_H"},   {0x10000, "SECAM_K"},  {0x20000, "SECAM_K1"},
    {0x40000, "SECAM_L"},  {0x80000, "SECAM_L1"}, {0x100000, "PAL_N_COMBO"},
};

// Raises the ASCII letters byte by byte and leaves digits, blanks and other bytes alone: "yuy2"
// becomes "YUY2", its first byte going from 0x79 to 0x59.
std::uint32_t UpperFourCC(std::uint32_t code) {
  std::uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    std::uint32_t c = (code >> shift) & 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    result |= c << shift;
  }
  return result;
}

// Equal subtypes, or FOURCC subtypes whose characters differ only in case.
bool SubtypesMatch(const GUID& a, const GUID& b) {
  // Two subtypes outside the FOURCC family must be identical. The case-blind comparison looks at
  // Data1 alone, which holds the four characters.
  if (a == b) return true;
  return IsFourCCSubtype(a) && IsFourCCSubtype(b) && UpperFourCC(a.Data1) == UpperFourCC(b.Data1);
}

// The devices of the video input category, one moniker at a time.
class TVideoInputMonikers {
public:
  TVideoInputMonikers() {
    auto devices = CreateInstance<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    // The test is for S_OK and not for mere success, because an empty category answers S_FALSE, a
    // success code, without an enumerator. With monikers_ null, Next reports the end at once.
    if (!devices || devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers_.Put(), 0) != S_OK)
      monikers_.Reset();
  }
  // The next device and its friendly name; false at the end. Devices whose
  // name cannot be read are skipped.
  bool Next(TComPtr<IMoniker>& moniker, std::string& name) {
    if (!monikers_) return false;
    IMoniker* next = nullptr;
    while (monikers_->Next(1, &next, nullptr) == S_OK) {
      // Attach takes over the reference the enumerator handed out, so a skipped device is let go
      // when the next one replaces it. After a false result moniker may still hold a skipped
      // device; use it only after true.
      moniker = TComPtr<IMoniker>::Attach(next);
      if (ReadFriendlyName(*moniker, name)) return true;
    }
    return false;
  }

private:
  static bool ReadFriendlyName(IMoniker& moniker, std::string& name) {
    TComPtr<IPropertyBag> bag;
    if (FAILED(moniker.BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) || !bag) return false;
    VARIANT value;
    if (FAILED(bag->Read("FriendlyName", &value, nullptr)) || value.vt != VT_BSTR) return false;
    name = value.bstrVal;
    return true;
  }

  TComPtr<IEnumMoniker> monikers_;
};

// The best-choice rule: an exact bit rate when one is asked for (the last
// such capability wins), else the highest (the first of equals wins).
class TBestChoice {
public:
  explicit TBestChoice(std::uint32_t wantedBitRate) : wanted_(wantedBitRate) {}
  void Offer(int index, std::uint32_t bitRate) {
    // With bit rates 0, 500, 500 offered at indexes 0 to 2, a wanted rate of 0 ends at index 1 and
    // a wanted 500 at index 2. The index_ < 0 test lets a first capability with rate 0 be chosen,
    // since 0 > 0 would refuse it. If no rate equals the wanted one, the index stays -1.
    if (wanted_ != 0) {
      if (bitRate == wanted_) index_ = index;
    } else if (index_ < 0 || bitRate > bitRate_) {
      index_ = index;
      bitRate_ = bitRate;
    }
  }
  int Index() const { return index_; }

private:
  std::uint32_t wanted_;
  int index_ = -1;
  std::uint32_t bitRate_ = 0;
};

// The number of capabilities a stream configuration offers, with a
// capability record of a usable size; 0 when it offers none.
int CapabilityCount(IAMStreamConfig& config, int& recordSize) {
  int count = 0;
  recordSize = 0;
  // The size test guards CapsOf, which reads the caller's buffer as a whole
  // VIDEO_STREAM_CONFIG_CAPS. A longer record is fine, as only its start is read.
  if (config.GetNumberOfCapabilities(&count, &recordSize) != S_OK || count <= 0 || recordSize < kCapsSize) return 0;
  return std::min(count, kMaxCapabilities);
}

// The reference points into the record buffer, so the next GetStreamCaps call into that buffer
// changes what it shows.
const VIDEO_STREAM_CONFIG_CAPS& CapsOf(const std::vector<BYTE>& record) {
  return *reinterpret_cast<const VIDEO_STREAM_CONFIG_CAPS*>(record.data());
}

// A capability that states no size (0 x 0) takes the asked one, which the
// choice has found within its range; passed unchanged, its type would ask
// the device for no picture at all. True when the size was filled in.
bool FillInAskedSize(AM_MEDIA_TYPE& type, std::int32_t width, std::int32_t height) {
  if (!VideoInfoOf(type)) return false;
  BITMAPINFOHEADER& header = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  // A type with just one side at zero gets both sides written. That cannot alter the stated side,
  // because ChooseFormat has already required it to equal the asked one.
  if (header.biWidth != 0 && header.biHeight != 0) return false;
  header.biWidth = width;
  header.biHeight = height;
  // Rows are padded to four bytes: 638 pixels of 24 bits are 15312 bits, which gives 479 units of
  // 32 bits or 1916 bytes, and 480 rows make 919680. The 64-bit product keeps the arithmetic from
  // overflowing before the cast.
  const std::int64_t rowBytes = (std::int64_t(width) * header.biBitCount + 31) / 32 * 4;
  header.biSizeImage = DWORD(rowBytes * height);
  type.lSampleSize = header.biSizeImage;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- guard

TKXFPExceptionsDisabler::TKXFPExceptionsDisabler() : enabledBefore_(fegetexcept()) {
  // The set enabled until now was saved in the initialiser, before this call clears it. The
  // setting belongs to the calling thread, so the guard must be destroyed on the thread that made
  // it.
  fedisableexcept(FE_ALL_EXCEPT);
}

TKXFPExceptionsDisabler::~TKXFPExceptionsDisabler() {
  // feenableexcept only adds to the enabled set, so everything is disabled first. Otherwise an
  // exception that a driver or codec enabled meanwhile would stay on after the guard.
  fedisableexcept(FE_ALL_EXCEPT);
  if (enabledBefore_ > 0) feenableexcept(enabledBefore_);
}

// ---------------------------------------------------------------- helpers

namespace kxds {

// The code goes into the text for people and into the exception for programs, so that a handler
// can pass Code() to CaptureFailureReason.
void RaiseConnectError(const char* step, HRESULT hr) {
  throw EKXCaptureError(KXFormat("DirectShow connection failed: %s (HRESULT $%.8X)", step, unsigned(hr)), hr);
}

TComPtr<IPin> FirstOutputPin(IBaseFilter* filter) {
  // Raised outside the try block, so this text reaches the caller. Whatever is thrown inside the
  // block is replaced by the one general text below. A filter that merely has no output pin gives
  // an empty pointer, not an exception.
  if (!filter) throw EKXException("Filter unspecified");
  try {
    TComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins) return {};
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      // Owned inside the loop, so each pin that is not returned is released before the next is
      // fetched.
      auto owned = TComPtr<IPin>::Attach(pin);
      PIN_DIRECTION direction = PINDIR_INPUT;
      if (SUCCEEDED(owned->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) return owned;
    }
    return {};
  } catch (...) {
    throw EKXException("Unexpected error accessing output");
  }
}

void TMediaTypeHolder::Reset() {
  // The pointer is nulled as it is handed to DeleteMediaType, so a second Reset does nothing.
  if (type_) DeleteMediaType(std::exchange(type_, nullptr));
}

std::string VideoStandardText(std::uint32_t flags) {
  std::string text;
  for (const TStandardRow& row : kVideoStandardNames) {
    // Bits without a row are dropped silently: 0x11 gives "NTSC_M PAL_B", and 0x40 alone gives an
    // empty text.
    if ((flags & row.flag) == 0) continue;
    if (!text.empty()) text += ' ';
    text += row.name;
  }
  return text;
}

std::string LowerExtension(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "/a.b/clip" has no extension, while
  // "/a.b/clip.AVI" gives ".avi". The result includes the dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return win::LowerCase(path.substr(dot));
}

}  // namespace kxds

// ---------------------------------------------------------------- life

TKXDirectShow::TKXDirectShow() : oleInitialised_(OleInitialize(nullptr) == S_OK) {}

TKXDirectShow::~TKXDirectShow() {
  // Members are destroyed only after this body has run, which would be after OleUninitialize. The
  // graph goes first and the source and codec filters next, so that they are released while OLE is
  // still up.
  Disconnect();
  videoInput_.Reset();
  audioInput_.Reset();
  videoCodec_.Reset();
  audioCodec_.Reset();
  videoFormats_.clear();
  if (oleInitialised_) OleUninitialize();
}

// ---------------------------------------------------------------- devices

const std::vector<std::string>& TKXDirectShow::VideoInputs() {
  // A filled list is returned as it stands, so a device plugged in later does not appear, and an
  // index means the same device name from call to call.
  if (!videoInputs_.empty()) return videoInputs_;
  TKXFPExceptionsDisabler guard;
  TVideoInputMonikers devices;
  TComPtr<IMoniker> moniker;
  std::string name;
  while (devices.Next(moniker, name)) videoInputs_.push_back(name);
  return videoInputs_;
}

void TKXDirectShow::SetVideoInput(std::int32_t deviceIndex, std::int32_t instance, std::int32_t width,
                                  std::int32_t height, const std::string& pixelFormat, std::uint32_t bitRate) {
  if (deviceIndex < 0) {
    videoInput_.Reset();
    videoInputName_.clear();
    return;
  }
  const std::vector<std::string>& names = VideoInputs();
  if (deviceIndex >= std::int32_t(names.size())) return;
  const std::string wanted = names[std::size_t(deviceIndex)];
  TKXFPExceptionsDisabler guard;
  // The old device is let go before the search, so a failed search leaves the engine with no
  // device rather than the former one.
  videoInput_.Reset();
  videoInputName_ = wanted;
  TVideoInputMonikers devices;
  TComPtr<IMoniker> moniker;
  std::string name;
  std::int32_t seen = 0;
  while (devices.Next(moniker, name)) {
    // The instance counts from 0 among devices of the wanted name only, as seen++ runs just when
    // the names agree. With "Cam", "Tuner", "Cam" and instance 1, the first "Cam" compares 0,
    // "Tuner" is not counted and the second compares 1 and is bound. The index supplies only the
    // name, so index 2 with instance 0 binds the first "Cam".
    if (name != wanted || seen++ != instance) continue;
    // The result is not looked at here; a failed bind shows as a null videoInput_ after the loop.
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, videoInput_.PutVoid());
  }
  if (!videoInput_) {
    if (raiseOnMissingDevice_) throw EKXException("Unable to connect to: " + wanted);
    return;
  }
  ChooseFormat(width, height, pixelFormat, bitRate);
}

// Works in two passes: the first walks the capabilities and remembers only the indexes of the best
// ones, the second fetches the winner again and sets it. When nothing fits, the device keeps its
// format and nothing is raised.
void TKXDirectShow::ChooseFormat(std::int32_t width, std::int32_t height, const std::string& pixelFormat,
                                 std::uint32_t bitRate) {
  if (width == 0 || height == 0) return;
  const TComPtr<IPin> pin = kxds::FirstOutputPin(videoInput_.Get());
  const auto config = pin.As<IAMStreamConfig>();
  if (!config) return;

  GUID wantedSubtype;
  const bool subtypeGiven = !pixelFormat.empty();
  if (subtypeGiven && !SubtypeFromName(pixelFormat, wantedSubtype))
    throw EKXException(KXFormat("Unknown video format: \"%s\"", pixelFormat.c_str()));
  bool haveCurrent = false;
  GUID currentSubtype;
  // The current subtype matters only as a preference when the caller named none. If it cannot be
  // read, the choice is made among all fitting capabilities.
  if (!subtypeGiven) {
    kxds::TMediaTypeHolder current;
    if (config->GetFormat(current.Put()) == S_OK && current.Get()) {
      currentSubtype = current.Get()->subtype;
      haveCurrent = true;
    }
  }

  int recordSize = 0;
  const int count = CapabilityCount(*config, recordSize);
  if (count == 0) return;
  std::vector<BYTE> record(std::size_t(recordSize), 0);
  TBestChoice any(bitRate), sameSubtype(bitRate);
  for (int index = 0; index < count; ++index) {
    kxds::TMediaTypeHolder type;
    // GetStreamCaps answers S_FALSE, a success code, for an index that is too high, hence the
    // comparison with S_OK.
    if (config->GetStreamCaps(index, type.Put(), record.data()) != S_OK || !type.Get()) continue;
    const VIDEOINFOHEADER* info = VideoInfoOf(*type.Get());
    if (!info) continue;
    const VIDEO_STREAM_CONFIG_CAPS& caps = CapsOf(record);
    // The size must lie in the range and also equal whatever size the type states: with a range of
    // 160 to 1920 and a stated width of 640, an asked 800 does not fit. The granularity is not
    // compared here, so SetFormat has the last word on it.
    const bool fits = caps.MinOutputSize.cx <= width && width <= caps.MaxOutputSize.cx &&
                      caps.MinOutputSize.cy <= height && height <= caps.MaxOutputSize.cy &&
                      (info->bmiHeader.biWidth == 0 || info->bmiHeader.biWidth == width) &&
                      (info->bmiHeader.biHeight == 0 || info->bmiHeader.biHeight == height) &&
                      (!subtypeGiven || SubtypesMatch(type.Get()->subtype, wantedSubtype));
    if (!fits) continue;
    any.Offer(index, info->dwBitRate);
    if (haveCurrent && type.Get()->subtype == currentSubtype) sameSubtype.Offer(index, info->dwBitRate);
  }
  // The current subtype wins even over a higher bit rate: with YUY2 current at 100 and MJPG at
  // 300, a wanted rate of 0 picks YUY2. With a named format sameSubtype stays at -1 and the other
  // choice decides.
  const int chosen = sameSubtype.Index() >= 0 ? sameSubtype.Index() : any.Index();
  if (chosen < 0) return;
  kxds::TMediaTypeHolder type;
  // Fetched anew because the media types of the first pass were freed in each round.
  if (config->GetStreamCaps(chosen, type.Put(), record.data()) != S_OK || !type.Get()) return;
  const bool sizeFilledIn = FillInAskedSize(*type.Get(), width, height);
  // A size the capability did not state may still be off the device's
  // steps: say so rather than leave the device as it was.
  if (FAILED(config->SetFormat(type.Get())) && sizeFilledIn) throw EKXException(3);
}

// ---------------------------------------------------------------- formats

const TKXVideoFormat& TKXDirectShow::VideoFormat(std::int32_t index) const {
  if (index < 0 || index >= VideoFormatsCount()) throw EKXException(6, index);
  // Each format is a separate heap object, so the reference outlives growth of the list but not
  // ClearVideoFormats, with which every new enumeration starts.
  return *videoFormats_[std::size_t(index)];
}

void TKXDirectShow::EnumerateVideoFormats() {
  ClearVideoFormats();
  IAMStreamConfig* config = graph_ ? graph_->streamConfig.Get() : nullptr;
  if (!config) return;
  TKXFPExceptionsDisabler guard;
  int recordSize = 0;
  const int count = CapabilityCount(*config, recordSize);
  std::vector<BYTE> record(std::size_t(recordSize), 0);
  // Skipped capabilities leave no gap, so a list index need not be the device's own: if capability
  // 1 is skipped, capability 2 becomes VideoFormat(1).
  for (int index = 0; index < count; ++index) {
    kxds::TMediaTypeHolder type;
    if (config->GetStreamCaps(index, type.Put(), record.data()) != S_OK || !type.Get()) continue;
    if (type.Get()->formattype != FORMAT_VideoInfo) continue;
    const VIDEO_STREAM_CONFIG_CAPS& caps = CapsOf(record);
    auto format = std::make_unique<TKXVideoFormat>();
    format->Format = SubtypeName(type.Get()->subtype);
    // A capability without a readable header is still listed, with its bit rate and default size
    // left at 0, whereas ChooseFormat passes over it.
    if (const VIDEOINFOHEADER* info = VideoInfoOf(*type.Get())) {
      format->BitRate = info->dwBitRate;
      format->DefaultWidth = info->bmiHeader.biWidth;
      format->DefaultHeight = info->bmiHeader.biHeight;
    }
    format->VideoStandard = kxds::VideoStandardText(caps.VideoStandard);
    format->MinWidth = caps.MinOutputSize.cx;
    format->MinHeight = caps.MinOutputSize.cy;
    format->MaxWidth = caps.MaxOutputSize.cx;
    format->MaxHeight = caps.MaxOutputSize.cy;
    format->GranularityX = caps.OutputGranularityX;
    format->GranularityY = caps.OutputGranularityY;
    videoFormats_.push_back(std::move(format));
  }
}

// ---------------------------------------------------------------- names

std::string CaptureFailureReason(HRESULT code) {
  // The texts are fragments without capital or full stop, to be fitted into a caller's sentence. A
  // caller must be ready for the empty one.
  switch (code) {
    case HRESULT_FILE_NOT_FOUND:
      return "the file does not exist";
    case HRESULT_PATH_NOT_FOUND:
      return "its folder does not exist";
    case E_ACCESSDENIED:
      return "you may not read it";
    case VFW_E_INVALID_FILE_FORMAT:
      return "it is empty or damaged";
    case VFW_E_UNKNOWN_FILE_TYPE:
      return "it is not a video";
    case VFW_E_UNSUPPORTED_STREAM:
      return "its video is in a format (codec) that cannot be decoded here";
    default:
      return {};
  }
}

std::string TKXDirectShow::SubtypeName(const GUID& subtype) {
  // The table is compared by exact GUID, so a device's lower-case "dvsd" misses the "DVSD" row and
  // is spelled out below as "dvsd". SubtypeFromName turns that back into the upper-case row, and
  // SubtypesMatch bridges the difference.
  for (const TSubtypeRow& row : kSubtypeNames) {
    if (row.subtype == subtype) return row.name;
  }
  if (!IsFourCCSubtype(subtype)) return {};
  std::string name;
  for (int shift = 0; shift < 32; shift += 8) {
    // The first character sits in the lowest byte: 0x34363248 reads "H264".
    const char c = char((subtype.Data1 >> shift) & 0xFF);
    // Bytes from 128 up are refused whether char is signed or not: they are negative in the first
    // case and above 126 in the second.
    if (c < 32 || c > 126) return {};
    name += c;
  }
  return name;
}

bool TKXDirectShow::SubtypeFromName(const std::string& name, GUID& subtype) {
  if (name.empty()) return false;
  for (const TSubtypeRow& row : kSubtypeNames) {
    if (win::SameText(name, row.name)) {
      subtype = row.subtype;
      return true;
    }
  }
  // Any four characters pass from here on, so ChooseFormat's "Unknown video format" arises only
  // for names of another length that are not in the table. On false, subtype is left untouched.
  if (name.size() != 4) return false;
  // The casts to std::uint8_t keep a character above 127 from being sign-extended, which would set
  // all the higher bytes of the code.
  subtype = FourCCSubtype(DWORD(std::uint8_t(name[0])) | DWORD(std::uint8_t(name[1])) << 8 |
                          DWORD(std::uint8_t(name[2])) << 16 | DWORD(std::uint8_t(name[3])) << 24);
  return true;
}

}  // namespace rastova
