#include "platform/dshow/VirtualCamera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dshow/JpegCodec.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/Scene.h"
#include "platform/dshow/SubtypeNames_p.h"
#include "platform/dshow/VideoFile_p.h"
#include "platform/win/IniFile.h"
#include "platform/win/Registry.h"
#include "platform/win/System.h"
#include "platform/win/SystemLog.h"
#include "platform/win/Text.h"

namespace rastova::dshow {
namespace {

// A frame may take no more bytes than the largest frame of 32 bits a pixel.
constexpr std::size_t kMaxFrameBytes = std::size_t(kMaxFramePixels) * 4;
// Frame intervals as the fps= values allow them: 1000 to 1 frames a second.
constexpr REFERENCE_TIME kShortestInterval = 10'000;
constexpr REFERENCE_TIME kLongestInterval = 10'000'000;

std::mutex declaredLock;
std::vector<TVirtualCameraConfig>& Declared() {
  static std::vector<TVirtualCameraConfig> cameras;
  return cameras;
}

// ---- Configuration -------------------------------------------------------

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Decimal, or hexadecimal after "0x" (leading zeros do not mean octal).
bool ParseNumber(std::string_view text, long long& value) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string copy(hex ? text.substr(2) : text);
  if (copy.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(copy.c_str(), &end, hex ? 16 : 10);
  return errno == 0 && end && *end == '\0';
}

bool ParseSize(std::string_view text, SIZE& size) {
  const std::size_t x = win::LowerCase(text).find('x');
  long long width = 0, height = 0;
  if (x == std::string_view::npos || !ParseNumber(text.substr(0, x), width) ||
      !ParseNumber(text.substr(x + 1), height) || width < 0 || height < 0 || width > kMaxFrameSide ||
      height > kMaxFrameSide) {
    return false;
  }
  size = {LONG(width), LONG(height)};
  return true;
}

bool ParseSubtype(std::string_view text, GUID& subtype) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    const std::optional<GUID> guid = GuidFromText(text.substr(1, 36));
    if (guid) subtype = *guid;
    return guid.has_value();
  }
  return SubtypeFromText(text, subtype);
}

bool ParseOption(std::string_view key, std::string_view value, TVirtualCapability& capability) {
  long long number = 0;
  const std::string name = win::LowerCase(key);
  if (name == "step") return ParseSize(value, capability.granularity);
  if (name == "default") return ParseSize(value, capability.defaultSize);
  if (name == "bitrate") {
    if (!ParseNumber(value, number) || number < 0 || number > 0xFFFFFFFFll) return false;
    capability.bitRate = DWORD(number);
    return true;
  }
  if (name == "standard") {
    if (!ParseNumber(value, number) || number < 0 || number > 0xFFFFFFFFll) return false;
    capability.videoStandard = DWORD(number);
    return true;
  }
  if (name == "interval") {
    if (!ParseNumber(value, number) || number < kShortestInterval || number > kLongestInterval) {
      return false;
    }
    capability.frameInterval = number;
    return true;
  }
  if (name == "fps") {
    if (!ParseNumber(value, number) || number <= 0 || number > 1000) return false;
    capability.frameInterval = 10'000'000 / number;
    return true;
  }
  if (name == "format") {
    if (win::LowerCase(value) == "videoinfo") capability.formatType = FORMAT_VideoInfo;
    else if (win::LowerCase(value) == "videoinfo2") capability.formatType = FORMAT_VideoInfo2;
    else return false;
    return true;
  }
  return false;
}

bool ParseSizes(std::string_view text, TVirtualCapability& capability) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    if (!ParseSize(text, capability.maxSize)) return false;
    capability.minSize = capability.defaultSize = capability.maxSize;
    return true;
  }
  if (!ParseSize(text.substr(0, dash), capability.minSize) ||
      !ParseSize(text.substr(dash + 1), capability.maxSize)) {
    return false;
  }
  capability.defaultSize = capability.maxSize;
  return capability.minSize.cx <= capability.maxSize.cx &&
         capability.minSize.cy <= capability.maxSize.cy;
}

LONG ParseLong(const std::string& text, LONG fallback) {
  long long value = 0;
  return ParseNumber(text, value) ? LONG(value) : fallback;
}

// Whether the camera can produce frames of the capability; `why` says why not.
bool CapabilityFits(const TVirtualCapability& capability, std::string& why) {
  const long long pixels = (long long)capability.maxSize.cx * capability.maxSize.cy;
  if (pixels > kMaxFramePixels) {
    why = std::to_string(capability.maxSize.cx) + "x" + std::to_string(capability.maxSize.cy) +
          " is " + std::to_string(pixels) + " pixels, more than the " +
          std::to_string(kMaxFramePixels) + " a frame may have";
    return false;
  }
  const std::size_t bytes = FrameBytes(capability.subtype, capability.maxSize.cx, capability.maxSize.cy);
  if (bytes > kMaxFrameBytes) {
    why = "a frame would take " + std::to_string(bytes) + " bytes, more than " +
          std::to_string(kMaxFrameBytes);
    return false;
  }
  if (capability.frameInterval < kShortestInterval || capability.frameInterval > kLongestInterval) {
    why = "a frame interval of " + std::to_string(capability.frameInterval) +
          " is outside 10000..10000000 (1000 to 1 frames a second)";
    return false;
  }
  return true;
}

void LogRefused(const std::string& camera, const std::string& declaration, const std::string& why) {
  win::SystemLog("Virtual camera \"" + camera + "\": capability \"" + declaration + "\" refused: " + why);
}

TVirtualCameraConfig ParseCamera(const win::TIniFile& file, const std::string& section) {
  TVirtualCameraConfig camera;
  // An empty name would list a device no one can pick.
  camera.friendlyName = file.Value(section, "FriendlyName").value_or("");
  if (camera.friendlyName.empty()) camera.friendlyName = section;
  camera.source = win::LowerCase(file.Value(section, "Source").value_or("scene")) == "file"
                      ? TVirtualSource::File
                      : TVirtualSource::Scene;
  camera.file = file.Value(section, "File").value_or("");
  camera.noise = std::clamp<LONG>(ParseLong(file.Value(section, "Noise").value_or("0"), 0), 0, 64);
  for (const std::string& name : file.Names(section)) {
    const std::string value = file.Value(section, name).value_or("");
    if (win::StartsWithText(name, "Capability")) {
      TVirtualCapability capability;
      std::string why = "it does not parse";
      if (ParseCapability(value, capability, &why)) camera.capabilities.push_back(capability);
      else LogRefused(camera.friendlyName, value, why);
    } else if (win::StartsWithText(name, "CrossbarInput") && win::LowerCase(name).ends_with("file")) {
      continue;  // read with its input below
    } else if (win::StartsWithText(name, "CrossbarInput")) {
      const auto words = Words(value);
      long long type = 0;
      if (words.size() >= 2 && ParseNumber(words[0], type)) {
        const std::size_t nameAt = value.find(words[1]);
        camera.crossbarInputs.push_back(
            {LONG(type), value.substr(nameAt), file.Value(section, name + "File").value_or("")});
      }
    } else if (win::StartsWithText(name, "TunerChannel")) {
      const auto words = Words(value);
      long long channel = 0;
      if (!words.empty() && ParseNumber(words[0], channel)) {
        const bool signal = words.size() < 2 || win::LowerCase(words[1]) != "nosignal";
        camera.tunerChannels.push_back({LONG(channel), signal});
      }
    }
  }
  return camera;
}

// ---- Device --------------------------------------------------------------

TVideoCapability ToCapability(const TVirtualCapability& declared) {
  // A capability without a default size still states the rate of its largest.
  const DWORD bitRate = declared.bitRate ? declared.bitRate
                                         : NominalBitRate(declared.subtype, declared.maxSize.cx,
                                                          declared.maxSize.cy, declared.frameInterval);
  TVideoCapability capability{
      MakeVideoType(declared.subtype, declared.defaultSize.cx, declared.defaultSize.cy,
                    declared.frameInterval, bitRate, declared.formatType),
      {}};
  VIDEO_STREAM_CONFIG_CAPS& caps = capability.caps;
  caps.guid = declared.formatType;
  caps.VideoStandard = declared.videoStandard;
  caps.InputSize = declared.maxSize;
  caps.MinCroppingSize = declared.minSize;
  caps.MaxCroppingSize = declared.maxSize;
  caps.CropGranularityX = declared.granularity.cx;
  caps.CropGranularityY = declared.granularity.cy;
  caps.MinOutputSize = declared.minSize;
  caps.MaxOutputSize = declared.maxSize;
  caps.OutputGranularityX = declared.granularity.cx;
  caps.OutputGranularityY = declared.granularity.cy;
  caps.MinFrameInterval = declared.frameInterval;
  caps.MaxFrameInterval = declared.frameInterval;
  // The field is signed: a rate beyond it reads as its largest value.
  caps.MinBitsPerSecond = caps.MaxBitsPerSecond =
      LONG(std::min<DWORD>(bitRate, DWORD(std::numeric_limits<LONG>::max())));
  return capability;
}

class TVirtualFrontEnd final : public TAnalogFrontEnd {
public:
  TVirtualFrontEnd(std::vector<TCrossbarInput> inputs, std::vector<TTunerChannel> channels)
      : channels_(std::move(channels)) {
    for (const auto& input : inputs) inputs_.push_back({input.physicalType, input.name});
    for (LONG i = 0; i < LONG(inputs_.size()); ++i) {
      if (IsVideo(i)) {
        routed_ = firstVideo_ = i;
        break;
      }
    }
  }

  std::vector<TAnalogInput> Inputs() const override { return inputs_; }
  LONG RoutedVideoInput() const override { return routed_; }
  HRESULT RouteVideoInput(LONG input) override {
    if (input < 0 || input >= LONG(inputs_.size()) || !IsVideo(input)) return E_INVALIDARG;
    routed_ = input;
    return S_OK;
  }
  bool HasTuner() const override { return !channels_.empty(); }
  LONG Channel() const override { return channels_.empty() ? 0 : channels_[current_].channel; }
  void ChannelRange(LONG& lowest, LONG& highest) const override {
    lowest = highest = 0;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      lowest = i ? std::min(lowest, channels_[i].channel) : channels_[i].channel;
      highest = i ? std::max(highest, channels_[i].channel) : channels_[i].channel;
    }
  }
  LONG FirstVideoInput() const { return firstVideo_; }
  bool RoutedToTuner() const { return inputs_[std::size_t(routed_.load())].physicalType == PhysConn_Video_Tuner; }
  HRESULT SetChannel(LONG channel) override {
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      if (channels_[i].channel != channel) continue;
      current_ = i;
      return S_OK;
    }
    return E_INVALIDARG;
  }
  bool SignalPresent() const override { return !channels_.empty() && channels_[current_].signal; }

private:
  bool IsVideo(LONG input) const {
    return inputs_[std::size_t(input)].physicalType < PhysConn_Audio_First;
  }

  std::vector<TAnalogInput> inputs_;
  std::vector<TTunerChannel> channels_;
  // Changed on the UI thread, read by the streaming thread for its picture.
  std::atomic<LONG> routed_{0};
  std::atomic<std::size_t> current_{0};
  LONG firstVideo_ = 0;
};

bool CanProduce(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_MJPG || FrameBytes(subtype, 2, 2) != 0;
}

class TVirtualCamera final : public TVideoDevice {
public:
  TVirtualCamera(TVirtualCameraConfig config, std::unique_ptr<TVideoFileDecoder> decoder)
      : config_(std::move(config)), decoder_(std::move(decoder)), noise_(config_.noise) {
    for (const auto& declared : config_.capabilities) capabilities_.push_back(ToCapability(declared));
    const TVirtualCapability& first = config_.capabilities.front();
    subtype_ = first.subtype;
    formatType_ = first.formatType;
    width_ = first.defaultSize.cx ? first.defaultSize.cx : first.maxSize.cx;
    height_ = first.defaultSize.cy ? first.defaultSize.cy : first.maxSize.cy;
    interval_ = first.frameInterval;
    bitRate_ = first.bitRate;
  }

  std::vector<TVideoCapability> Capabilities() override { return capabilities_; }

  TMediaType CurrentFormat() override {
    return MakeVideoType(subtype_, width_, height_, interval_, bitRate_, formatType_);
  }

  HRESULT SetFormat(const AM_MEDIA_TYPE& type) override {
    for (std::size_t i = 0; i < capabilities_.size(); ++i) {
      if (!CapabilityAllows(capabilities_[i], type)) continue;
      const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
      subtype_ = type.subtype;
      formatType_ = type.formattype;
      width_ = header->biWidth;
      height_ = std::abs(header->biHeight);
      const REFERENCE_TIME interval = AvgTimePerFrameOf(type);
      interval_ = interval > 0 ? interval : config_.capabilities[i].frameInterval;
      bitRate_ = config_.capabilities[i].bitRate;
      return S_OK;
    }
    return VFW_E_INVALIDMEDIATYPE;
  }

  // Only checks: the buffers are made on the streaming thread, so that Run
  // returns at once and Stop can interrupt the preparation.
  HRESULT Start() override {
    if (!CanProduce(subtype_) || width_ <= 0 || height_ <= 0) return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
  }

  TStreamEnd Stream(TFrameSink& sink, std::stop_token stop) override {
    using namespace std::chrono;
    if (!Prepare(stop)) return TStreamEnd::Stopped;
    const REFERENCE_TIME interval = std::clamp(interval_ > 0 ? interval_ : 333333, kShortestInterval,
                                               kLongestInterval);
    const auto period = duration_cast<steady_clock::duration>(nanoseconds(interval * 100));
    const auto start = steady_clock::now();
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::int64_t index = 0;
    while (!stop.stop_requested()) {
      std::size_t length = 0;
      const std::uint8_t* frame = ProduceFrame(index, length, stop);
      if (!frame) return stop.stop_requested() ? TStreamEnd::Stopped : TStreamEnd::DeviceLost;
      sink.DeliverFrame(frame, length, FrameTimeAt(index, interval));
      // A sensor does not wait for a slow reader: late frames are lost.
      const std::int64_t due = (steady_clock::now() - start) / period + 1;
      if (due > index + 1) sink.FramesDropped(std::uint32_t(due - index - 1));
      index = std::max(index + 1, due);
      std::unique_lock lock(waitLock);
      wake.wait_until(lock, stop, start + period * index, [] { return false; });
    }
    return TStreamEnd::Stopped;
  }

  void Stop() override {}

  std::shared_ptr<TAnalogFrontEnd> FrontEnd() override {
    if (config_.crossbarInputs.empty() && config_.tunerChannels.empty()) return nullptr;
    if (!frontEnd_) {
      frontEnd_ = std::make_shared<TVirtualFrontEnd>(config_.crossbarInputs, config_.tunerChannels);
    }
    return frontEnd_;
  }

  std::vector<TDeviceControl> Controls() override {
    TDeviceControl brightness{kVirtualBrightness, "Brightness", TControlKind::Integer, -64, 64, 1, 0, {}, false};
    TDeviceControl noise{kVirtualNoise, "Noise", TControlKind::Integer, 0, 64, 1, 0, {}, false};
    return {brightness, noise};
  }
  HRESULT GetControl(DWORD id, LONG& value) override {
    if (id == kVirtualBrightness) value = brightness_.load();
    else if (id == kVirtualNoise) value = noise_.load();
    else return E_INVALIDARG;
    return S_OK;
  }
  HRESULT SetControl(DWORD id, LONG value) override {
    for (const TDeviceControl& control : Controls()) {
      if (control.id != id) continue;
      if (value < control.minimum || value > control.maximum) return E_INVALIDARG;
      (id == kVirtualBrightness ? brightness_ : noise_).store(value);
      return S_OK;
    }
    return E_INVALIDARG;
  }

private:
  // Scenes of different inputs and channels lie this many frames apart on
  // the objects' paths, so that each shows its own arrangement.
  static constexpr std::int64_t kFramesBetweenScenes = 1000;

  // What the crossbar and tuner choose: -1 for snow (a channel without
  // signal), else the scene variant; the decoder of the file to show, if
  // any. The first video input shows the camera's own picture.
  int SceneVariant(TVideoFileDecoder*& decoder) {
    decoder = decoder_.get();
    if (!frontEnd_ || config_.crossbarInputs.empty()) return 0;
    const auto& frontEnd = static_cast<const TVirtualFrontEnd&>(*frontEnd_);
    const LONG routed = frontEnd.RoutedVideoInput();
    if (frontEnd.RoutedToTuner()) {
      decoder = nullptr;
      return frontEnd.SignalPresent() ? int(frontEnd.Channel()) + 1 : -1;
    }
    const std::string& file = config_.crossbarInputs[std::size_t(routed)].file;
    if (!file.empty()) {
      decoder = InputDecoder(routed, file);
    } else if (routed != frontEnd.FirstVideoInput()) {
      decoder = nullptr;
    }
    return int(routed);
  }

  TVideoFileDecoder* InputDecoder(LONG input, const std::string& file) {
    auto& decoder = inputDecoders_[input];
    if (!decoder) decoder = TVideoFileDecoder::Open(file);
    return decoder.get();
  }

  // The buffers are made here, on the streaming thread, rather than in
  // Start, so that Run returns at once.
  bool Prepare(const std::stop_token& stop) {
    if (stop.stop_requested()) return false;
    frames_ = std::make_unique<TSceneFrames>(width_, height_, subtype_);
    return !stop.stop_requested();
  }

  // The frame of `index` as the crossbar and tuner choose it; null when the
  // video ended or `stop` came first.
  const std::uint8_t* ProduceFrame(std::int64_t index, std::size_t& length, const std::stop_token& stop) {
    TVideoFileDecoder* decoder = nullptr;
    const int variant = SceneVariant(decoder);
    int noise = noise_.load();
    if (decoder) {
      decoded_.resize(std::size_t(width_) * std::size_t(height_) * 3);
      if (!decoder->Next(width_, height_, decoded_.data())) return nullptr;
      frames_->DrawPicture(decoded_.data());
      noise = 0;
    } else if (variant < 0) {
      frames_->DrawGrey();
      noise = 64;
    } else if (!frames_->DrawScene(variant, index + variant * kFramesBetweenScenes, stop)) {
      return nullptr;
    }
    const std::uint8_t* frame = frames_->Finish(brightness_.load(), noise, index);
    if (subtype_ == MEDIASUBTYPE_MJPG) {
      length = EncodeBgrToJpeg(frame, width_, height_, 85, jpeg_);
      return length > 0 ? jpeg_.data() : nullptr;
    }
    length = frames_->FrameBytes();
    return frame;
  }

  TVirtualCameraConfig config_;
  std::unique_ptr<TVideoFileDecoder> decoder_;
  std::vector<TVideoCapability> capabilities_;
  GUID subtype_;
  GUID formatType_;
  int width_ = 0, height_ = 0;
  REFERENCE_TIME interval_ = 0;
  DWORD bitRate_ = 0;
  std::unique_ptr<TSceneFrames> frames_;  // streaming thread only
  std::vector<std::uint8_t> decoded_, jpeg_;
  std::shared_ptr<TAnalogFrontEnd> frontEnd_;
  std::map<LONG, std::unique_ptr<TVideoFileDecoder>> inputDecoders_;  // streaming thread only
  std::atomic<int> brightness_{0};
  std::atomic<int> noise_;
};

TDeviceEntry EntryOf(const TVirtualCameraConfig& config) {
  return {config.friendlyName, "virtual:" + config.friendlyName,
          [config] { return OpenVirtualCamera(config); }};
}

}  // namespace

void AddVirtualCamera(TVirtualCameraConfig config) {
  std::lock_guard lock(declaredLock);
  Declared().push_back(std::move(config));
}

void ClearVirtualCameras() {
  std::lock_guard lock(declaredLock);
  Declared().clear();
}

std::string VirtualCameraFileName() {
  if (std::string named = win::GetEnvironmentVariable("RASTOVA_VIRTUAL_CAMERAS"); !named.empty()) return named;
  return win::RegistryFileName();
}

bool ParseCapability(std::string_view text, TVirtualCapability& capability, std::string* why) {
  const auto words = Words(text);
  if (words.size() < 2) return false;
  TVirtualCapability parsed;
  if (!ParseSubtype(words[0], parsed.subtype) || !ParseSizes(words[1], parsed)) return false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      long long fps = 0;
      if (!win::StartsWithText(word.substr(word.size() > 3 ? word.size() - 3 : 0), "fps") ||
          !ParseNumber(word.substr(0, word.size() - 3), fps) || fps <= 0 || fps > 1000) {
        return false;
      }
      parsed.frameInterval = 10'000'000 / fps;
      continue;
    }
    if (!ParseOption(word.substr(0, equals), word.substr(equals + 1), parsed)) return false;
  }
  std::string reason;
  if (!CapabilityFits(parsed, reason)) {
    if (why) *why = reason;
    return false;
  }
  capability = parsed;
  return true;
}

std::vector<TVirtualCameraConfig> ParseVirtualCameras(const win::TIniFile& file) {
  std::vector<TVirtualCameraConfig> cameras;
  for (const std::string& section : file.Sections()) {
    if (win::StartsWithText(section, "VirtualCamera")) cameras.push_back(ParseCamera(file, section));
  }
  return cameras;
}

std::vector<TVirtualCameraConfig> VirtualCameras() {
  std::vector<TVirtualCameraConfig> cameras;
  const std::string fileName = VirtualCameraFileName();
  if (!fileName.empty()) {
    if (const auto file = win::TIniFile::Load(fileName)) cameras = ParseVirtualCameras(*file);
  }
  std::lock_guard lock(declaredLock);
  cameras.insert(cameras.end(), Declared().begin(), Declared().end());
  return cameras;
}

std::vector<TDeviceEntry> VirtualCameraDevices() {
  std::vector<TDeviceEntry> devices;
  for (const auto& camera : VirtualCameras()) devices.push_back(EntryOf(camera));
  return devices;
}

std::vector<std::string> VirtualCameraFiles(const std::string& friendlyName) {
  std::vector<std::string> files;
  for (const auto& camera : VirtualCameras()) {
    if (camera.friendlyName != friendlyName) continue;
    if (camera.source == TVirtualSource::File) files.push_back(camera.file);
    for (const TCrossbarInput& input : camera.crossbarInputs) {
      if (!input.file.empty()) files.push_back(input.file);
    }
  }
  return files;
}

std::unique_ptr<TVideoDevice> OpenVirtualCamera(const TVirtualCameraConfig& config) {
  TVirtualCameraConfig camera = config;
  std::unique_ptr<TVideoFileDecoder> decoder;
  if (camera.source == TVirtualSource::File) {
    decoder = TVideoFileDecoder::Open(camera.file);
    if (!decoder) return nullptr;
    if (camera.capabilities.empty()) {
      TVirtualCapability own;
      own.subtype = MEDIASUBTYPE_RGB24;
      own.minSize = own.maxSize = own.defaultSize = {decoder->Width(), decoder->Height()};
      // A file's own rate may lie outside what a declaration may ask for.
      if (decoder->FrameInterval() > 0) {
        own.frameInterval = std::clamp(decoder->FrameInterval(), kShortestInterval, kLongestInterval);
      }
      camera.capabilities.push_back(own);
      own.subtype = MEDIASUBTYPE_YUY2;
      camera.capabilities.push_back(own);
    }
  }
  // Declarations made in code meet the same bounds as configured ones.
  std::erase_if(camera.capabilities, [&](const TVirtualCapability& capability) {
    std::string why;
    if (CapabilityFits(capability, why)) return false;
    LogRefused(camera.friendlyName, GuidToString(capability.subtype), why);
    return true;
  });
  if (camera.capabilities.empty()) camera.capabilities.emplace_back();
  return std::make_unique<TVirtualCamera>(std::move(camera), std::move(decoder));
}

}  // namespace rastova::dshow
