/*
 * Turns camera declarations into devices that run without hardware. VirtualCameras joins the
 * configuration file's cameras with those declared in code, and each entry opens its camera
 * through OpenVirtualCamera, which settles the list of capabilities before it builds the device. A
 * format is chosen first; Start then only checks it, and Stream makes the buffers and paces the
 * frames on the streaming thread. Each frame passes from a decoder, the scene or snow through
 * brightness and noise to the sink. The routed input, the channel and the two controls are atomics
 * because they can change while frames are being made.
 */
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
#include "platform/dshow/VirtualCameraConfig_p.h"
#include "platform/win/IniFile.h"

namespace rastova::dshow {
namespace {

std::mutex declaredLock;
// The list is made on the first call, so it exists even for a declaration made during static
// initialisation elsewhere. The reference is to shared state: hold declaredLock for as long as it
// is used.
std::vector<TVirtualCameraConfig>& Declared() {
  static std::vector<TVirtualCameraConfig> cameras;
  return cameras;
}

// ---- Device --------------------------------------------------------------

TVideoCapability ToCapability(const TVirtualCapability& declared) {
  // A capability without a default size still states the rate of its largest.
  const DWORD bitRate = declared.bitRate ? declared.bitRate
                                         : NominalBitRate(declared.subtype, declared.maxSize.cx,
                                                          declared.maxSize.cy, declared.frameInterval);
  // The media type carries the default size, which may be 0x0, while the bit rate above comes from
  // the largest size when none is declared.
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
  // A capability has one fixed rate, so both ends of the range are equal: 333333 twice for 30
  // frames a second.
  caps.MinFrameInterval = declared.frameInterval;
  caps.MaxFrameInterval = declared.frameInterval;
  // The field is signed: a rate beyond it reads as its largest value.
  caps.MinBitsPerSecond = caps.MaxBitsPerSecond =
      LONG(std::min<DWORD>(bitRate, DWORD(std::numeric_limits<LONG>::max())));
  return capability;
}

// Holds the crossbar and tuner choices of one camera. Both lists are fixed after construction;
// only the two indices into them change, and each is stored only after it was found valid, so
// readers on the streaming thread need no lock.
class TVirtualFrontEnd final : public TAnalogFrontEnd {
public:
  TVirtualFrontEnd(std::vector<TCrossbarInput> inputs, std::vector<TTunerChannel> channels)
      : channels_(std::move(channels)) {
    for (const auto& input : inputs) inputs_.push_back({input.physicalType, input.name});
    // Routes the first video input at the start, passing over audio inputs: for audio, tuner,
    // composite the index is 1. With no video input both indices stay 0.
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
    // The range test must come first, because IsVideo indexes the list without checking. A refused
    // input leaves the route as it was.
    if (input < 0 || input >= LONG(inputs_.size()) || !IsVideo(input)) return E_INVALIDARG;
    routed_ = input;
    return S_OK;
  }
  bool HasTuner() const override { return !channels_.empty(); }
  LONG Channel() const override { return channels_.empty() ? 0 : channels_[current_].channel; }
  void ChannelRange(LONG& lowest, LONG& highest) const override {
    lowest = highest = 0;
    // The first channel sets both ends, so the range is not stretched down to 0: channels 5, 9 and
    // 3 give 3 to 9. Without channels it is 0 to 0.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
      lowest = i ? std::min(lowest, channels_[i].channel) : channels_[i].channel;
      highest = i ? std::max(highest, channels_[i].channel) : channels_[i].channel;
    }
  }
  LONG FirstVideoInput() const { return firstVideo_; }
  // Needs at least one input; SceneVariant makes sure of that before it calls this.
  bool RoutedToTuner() const { return inputs_[std::size_t(routed_.load())].physicalType == PhysConn_Video_Tuner; }
  HRESULT SetChannel(LONG channel) override {
    // Only declared channels can be tuned, so a number inside ChannelRange may still be refused:
    // with 3, 5 and 9 declared, 4 fails and the old channel stays. Of two entries with the same
    // number the first is taken.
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

// Probes with a 2x2 frame, even in both directions, to learn whether the subtype has a known
// layout. MJPG is named apart because its frames are encoded and their length varies.
bool CanProduce(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_MJPG || FrameBytes(subtype, 2, 2) != 0;
}

// The device behind one declaration. capabilities_ and config_.capabilities run in parallel, so an
// index into one is valid for the other; SetFormat depends on this. The format fields have no lock
// and the streaming loop reads them, so the format may change only while no stream runs.
class TVirtualCamera final : public TVideoDevice {
public:
  TVirtualCamera(TVirtualCameraConfig config, std::unique_ptr<TVideoFileDecoder> decoder)
      : config_(std::move(config)), decoder_(std::move(decoder)), noise_(config_.noise) {
    for (const auto& declared : config_.capabilities) capabilities_.push_back(ToCapability(declared));
    // The list must not be empty here; OpenVirtualCamera adds a default capability when nothing
    // else is left.
    const TVirtualCapability& first = config_.capabilities.front();
    subtype_ = first.subtype;
    formatType_ = first.formatType;
    // A default size of 0 is no size to draw, so each side falls back to the largest: 0x0 with a
    // maximum of 1280x720 starts at 1280x720.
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
    // The first capability that allows the type wins. If none does, the current format is
    // untouched.
    for (std::size_t i = 0; i < capabilities_.size(); ++i) {
      if (!CapabilityAllows(capabilities_[i], type)) continue;
      const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
      subtype_ = type.subtype;
      formatType_ = type.formattype;
      width_ = header->biWidth;
      // A negative height marks a picture stored top row first; only its size matters here, so
      // -480 becomes 480.
      height_ = std::abs(header->biHeight);
      const REFERENCE_TIME interval = AvgTimePerFrameOf(type);
      // A type that names no frame interval takes the one its capability declares.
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
    const REFERENCE_TIME interval = std::clamp(interval_ > 0 ? interval_ : 333333, kShortestVirtualInterval,
                                               kLongestVirtualInterval);
    // Intervals count units of 100 ns: 333333 becomes 33,333,300 ns.
    const auto period = duration_cast<steady_clock::duration>(nanoseconds(interval * 100));
    // Every deadline is computed from this one start, so small delays do not add up over a long
    // run.
    const auto start = steady_clock::now();
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::int64_t index = 0;
    while (!stop.stop_requested()) {
      std::size_t length = 0;
      const std::uint8_t* frame = ProduceFrame(index, length, stop);
      // No frame without a stop request means that the picture could not be produced, which is
      // reported as a lost device.
      if (!frame) return stop.stop_requested() ? TStreamEnd::Stopped : TStreamEnd::DeviceLost;
      // An MJPG frame lies in jpeg_, which the next round overwrites, so the sink must be done
      // with the pointer when this call returns.
      sink.DeliverFrame(frame, length, FrameTimeAt(index, interval));
      // A sensor does not wait for a slow reader: late frames are lost.
      const std::int64_t due = (steady_clock::now() - start) / period + 1;
      // At 30 frames a second, if frame 4 is done 210 ms after the start, six periods have passed
      // and due is 7. Frames 5 and 6 are reported as dropped and the loop goes on with 7.
      if (due > index + 1) sink.FramesDropped(std::uint32_t(due - index - 1));
      index = std::max(index + 1, due);
      std::unique_lock lock(waitLock);
      // Nothing notifies this wait and its predicate stays false, so it ends only at the deadline
      // or at a stop request, which wakes it at once.
      wake.wait_until(lock, stop, start + period * index, [] { return false; });
    }
    return TStreamEnd::Stopped;
  }

  // Nothing to do: the stop token given to Stream ends the wait, and preparation and drawing look
  // at it too.
  void Stop() override {}

  std::shared_ptr<TAnalogFrontEnd> FrontEnd() override {
    if (config_.crossbarInputs.empty() && config_.tunerChannels.empty()) return nullptr;
    // Made on the first request and then shared, so the routing survives repeated calls. Until it
    // exists, SceneVariant shows the camera's own picture.
    if (!frontEnd_) {
      frontEnd_ = std::make_shared<TVirtualFrontEnd>(config_.crossbarInputs, config_.tunerChannels);
    }
    return frontEnd_;
  }

  // These ranges are also the ones SetControl enforces, so a changed limit here takes effect there
  // as well.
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
    // Brightness 65 is refused and the old value kept. A further control would need its own store
    // below, where every listed id but brightness goes to noise_. A new value shows from the next
    // frame produced.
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
    // The tuner is looked at before the input's file, so a file named for a tuner input is not
    // played. Channel 5 with a signal gives variant 6; no signal, or no channels at all, gives
    // snow.
    if (frontEnd.RoutedToTuner()) {
      decoder = nullptr;
      return frontEnd.SignalPresent() ? int(frontEnd.Channel()) + 1 : -1;
    }
    const std::string& file = config_.crossbarInputs[std::size_t(routed)].file;
    if (!file.empty()) {
      // If the file does not open, the decoder is null and the scene of this input is shown
      // instead.
      decoder = InputDecoder(routed, file);
    } else if (routed != frontEnd.FirstVideoInput()) {
      decoder = nullptr;
    }
    return int(routed);
  }

  TVideoFileDecoder* InputDecoder(LONG input, const std::string& file) {
    // Each input's decoder is opened when first shown and then kept, owned by the map. A failed
    // open leaves a null entry and is tried again on the next call.
    auto& decoder = inputDecoders_[input];
    if (!decoder) decoder = TVideoFileDecoder::Open(file);
    return decoder.get();
  }

  // The buffers are made here, on the streaming thread, rather than in
  // Start, so that Run returns at once.
  bool Prepare(const std::stop_token& stop) {
    // Stop is checked on both sides of the allocation, so a request that arrives meanwhile ends
    // the stream before any frame is made.
    if (stop.stop_requested()) return false;
    frames_ = std::make_unique<TSceneFrames>(width_, height_, subtype_);
    return !stop.stop_requested();
  }

  // The frame of `index` as the crossbar and tuner choose it; null when the
  // video ended or `stop` came first.
  const std::uint8_t* ProduceFrame(std::int64_t index, std::size_t& length, const std::stop_token& stop) {
    TVideoFileDecoder* decoder = nullptr;
    // Variant 2 at frame 10 draws position 2010 of the scene's movement.
    const int variant = SceneVariant(decoder);
    int noise = noise_.load();
    if (decoder) {
      // Three bytes a pixel: 640x480 takes 921,600 bytes. The buffer keeps its memory from frame
      // to frame.
      decoded_.resize(std::size_t(width_) * std::size_t(height_) * 3);
      if (!decoder->Next(width_, height_, decoded_.data())) return nullptr;
      frames_->DrawPicture(decoded_.data());
      // Video files are shown without added noise, though brightness still applies to them.
      noise = 0;
    } else if (variant < 0) {
      frames_->DrawGrey();
      // Snow is a grey picture with the strongest noise the control allows, whatever the control
      // is set to.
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

// The opener holds its own copy of the declaration, so an entry can still be opened after
// ClearVirtualCameras.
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

// The file is read anew on every call, so edits to it show in the next listing. It is read before
// the lock is taken, so file access never holds up AddVirtualCamera.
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
  // Names need not be unique: the files of every camera with this name are gathered, and a file
  // used twice is listed twice.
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
    // A file camera that declares nothing offers the video's own size, as RGB24 and as YUY2.
    if (camera.capabilities.empty()) {
      TVirtualCapability own;
      own.subtype = MEDIASUBTYPE_RGB24;
      own.minSize = own.maxSize = own.defaultSize = {decoder->Width(), decoder->Height()};
      // A file's own rate may lie outside what a declaration may ask for.
      if (decoder->FrameInterval() > 0) {
        own.frameInterval = std::clamp(decoder->FrameInterval(), kShortestVirtualInterval, kLongestVirtualInterval);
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
  // Also reached when every declared capability was refused: the camera then offers the default,
  // YUY2 at 640x480, because the constructor needs a first capability.
  if (camera.capabilities.empty()) camera.capabilities.emplace_back();
  return std::make_unique<TVirtualCamera>(std::move(camera), std::move(decoder));
}

}  // namespace rastova::dshow
