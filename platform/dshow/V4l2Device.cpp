#include "platform/dshow/V4l2Device_p.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dshow/ChannelTable.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/win/SystemLog.h"
#include "platform/win/Text.h"

namespace rastova::dshow {
namespace {

class TRealV4l2System final : public TV4l2System {
public:
  std::vector<std::string> DeviceNodes() override {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dev = opendir("/dev")) {
      while (const dirent* entry = readdir(dev)) {
        const std::string name = entry->d_name;
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        if (!std::all_of(name.begin() + 5, name.end(), ::isdigit)) continue;
        found.emplace_back(std::stol(name.substr(5)), "/dev/" + name);
      }
      closedir(dev);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto& node : found) nodes.push_back(std::move(node.second));
    return nodes;
  }
  int Open(const std::string& path) override {
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  void* Mmap(std::size_t length, int fd, off_t offset) override {
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int Munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int Poll(int fd, short events, int timeoutMs, short* revents) override {
    pollfd entry{fd, events, 0};
    const int result = ::poll(&entry, 1, timeoutMs);
    *revents = entry.revents;
    return result;
  }
};

std::mutex systemLock;
std::shared_ptr<TV4l2System> testSystem;

struct TFormatEntry {
  std::uint32_t pixelFormat;
  GUID subtype;
};
// Both 24-bit orders arrive as RGB24 (blue first, bottom-up): the device
// turns them round before delivering.
constexpr TFormatEntry kFormats[] = {
    {V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2},  {V4L2_PIX_FMT_UYVY, MEDIASUBTYPE_UYVY},
    {V4L2_PIX_FMT_MJPEG, MEDIASUBTYPE_MJPG}, {V4L2_PIX_FMT_NV12, MEDIASUBTYPE_NV12},
    {V4L2_PIX_FMT_YUV420, MEDIASUBTYPE_IYUV}, {V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24},
    {V4L2_PIX_FMT_RGB24, MEDIASUBTYPE_RGB24}, {V4L2_PIX_FMT_GREY, MEDIASUBTYPE_Y800},
};

const GUID* SubtypeOf(std::uint32_t pixelFormat) {
  for (const auto& entry : kFormats) {
    if (entry.pixelFormat == pixelFormat) return &entry.subtype;
  }
  return nullptr;
}

// REFERENCE_TIME counts 100 ns units.
constexpr std::uint32_t kUnitsPerSecond = 10'000'000;
constexpr std::int64_t kUnitsPerMicrosecond = 10;

REFERENCE_TIME ToReferenceTime(const v4l2_fract& interval) {
  if (interval.denominator == 0) return 0;
  return REFERENCE_TIME((double(kUnitsPerSecond) * interval.numerator) / interval.denominator + 0.5);
}

// Windows error numbers for the failures a V4L2 call reports, so that a
// caller testing an HRESULT sees the kind of failure.
constexpr std::uint32_t kErrorFileNotFound = 2;     // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kErrorAccessDenied = 5;     // ERROR_ACCESS_DENIED
constexpr std::uint32_t kErrorNotSupported = 50;    // ERROR_NOT_SUPPORTED
constexpr std::uint32_t kErrorDeviceGone = 55;      // ERROR_DEV_NOT_EXIST
constexpr std::uint32_t kErrorBusy = 170;           // ERROR_BUSY
constexpr std::uint32_t kErrorIoDevice = 1117;      // ERROR_IO_DEVICE
constexpr std::uint32_t kErrorTimeout = 1460;       // ERROR_TIMEOUT

HRESULT ErrnoToHresult(int error) {
  switch (error) {
    // Too little bandwidth or memory for the stream is the "insufficient
    // system resources" failure the engine reports separately.
    case ENOSPC:
    case ENOMEM: return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
    case EBUSY: return HRESULT_FROM_WIN32(kErrorBusy);
    case ENODEV:
    case ENXIO: return HRESULT_FROM_WIN32(kErrorDeviceGone);
    case EIO: return HRESULT_FROM_WIN32(kErrorIoDevice);
    case EACCES:
    case EPERM: return HRESULT_FROM_WIN32(kErrorAccessDenied);
    case ENOENT: return HRESULT_FROM_WIN32(kErrorFileNotFound);
    case EINVAL:
    case ERANGE: return E_INVALIDARG;
    case ENOTTY:
    case EOPNOTSUPP: return HRESULT_FROM_WIN32(kErrorNotSupported);
    case ETIMEDOUT: return HRESULT_FROM_WIN32(kErrorTimeout);
    case EFAULT: return E_POINTER;
    default: return E_FAIL;
  }
}

// The name of an ioctl request, for the debug log.
const char* RequestName(unsigned long request) {
  struct TName {
    unsigned long request;
    const char* name;
  };
  static constexpr TName kNames[] = {
      {VIDIOC_QUERYCAP, "VIDIOC_QUERYCAP"},   {VIDIOC_G_FMT, "VIDIOC_G_FMT"},
      {VIDIOC_S_FMT, "VIDIOC_S_FMT"},         {VIDIOC_G_PARM, "VIDIOC_G_PARM"},
      {VIDIOC_S_PARM, "VIDIOC_S_PARM"},       {VIDIOC_REQBUFS, "VIDIOC_REQBUFS"},
      {VIDIOC_QUERYBUF, "VIDIOC_QUERYBUF"},   {VIDIOC_QBUF, "VIDIOC_QBUF"},
      {VIDIOC_DQBUF, "VIDIOC_DQBUF"},         {VIDIOC_STREAMON, "VIDIOC_STREAMON"},
      {VIDIOC_STREAMOFF, "VIDIOC_STREAMOFF"}, {VIDIOC_G_INPUT, "VIDIOC_G_INPUT"},
      {VIDIOC_S_INPUT, "VIDIOC_S_INPUT"},     {VIDIOC_G_TUNER, "VIDIOC_G_TUNER"},
      {VIDIOC_G_FREQUENCY, "VIDIOC_G_FREQUENCY"}, {VIDIOC_S_FREQUENCY, "VIDIOC_S_FREQUENCY"},
      {VIDIOC_QUERYCTRL, "VIDIOC_QUERYCTRL"}, {VIDIOC_QUERYMENU, "VIDIOC_QUERYMENU"},
      {VIDIOC_G_CTRL, "VIDIOC_G_CTRL"},       {VIDIOC_S_CTRL, "VIDIOC_S_CTRL"},
  };
  for (const TName& name : kNames) {
    if (name.request == request) return name.name;
  }
  return "ioctl";
}

bool IsDeviceGone(int error) { return error == ENODEV || error == EIO || error == ENXIO; }

// An open device node, shared by the device and its front end; closed when
// the last of them goes.
class TOpenNode {
public:
  TOpenNode(std::shared_ptr<TV4l2System> system, std::string path, int fd)
      : system_(std::move(system)), path_(std::move(path)), fd_(fd) {}
  ~TOpenNode() {
    if (system_->Close(fd_) < 0) win::LogSystemError(path_, "close", errno);
  }
  TOpenNode(const TOpenNode&) = delete;
  TOpenNode& operator=(const TOpenNode&) = delete;

  TV4l2System& System() const { return *system_; }
  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // An ioctl, retried when a signal interrupts it.
  int Xioctl(unsigned long request, void* argument) const {
    int result;
    do {
      result = system_->Ioctl(fd_, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
  }
  // An ioctl whose failure is an error (not the end of a list): a failure
  // is logged with the node, the request and the error text.
  HRESULT Call(unsigned long request, void* argument) const {
    return Xioctl(request, argument) < 0 ? Failure(RequestName(request), errno) : S_OK;
  }
  // Logs a failed call on this node and gives its HRESULT.
  HRESULT Failure(std::string_view call, int error) const {
    win::LogSystemError(path_, call, error);
    return ErrnoToHresult(error);
  }

private:
  std::shared_ptr<TV4l2System> system_;
  std::string path_;
  int fd_;
};

// The device's video inputs as a crossbar, and its tuner: channels become
// frequencies through the channel table, the signal comes from the tuner's
// status.
class TV4l2FrontEnd final : public TAnalogFrontEnd {
public:
  explicit TV4l2FrontEnd(std::shared_ptr<TOpenNode> node)
      : node_(std::move(node)), channels_(CurrentChannelTable()) {
    for (std::uint32_t index = 0;; ++index) {
      v4l2_input input{};
      input.index = index;
      if (node_->Xioctl(VIDIOC_ENUMINPUT, &input) < 0) break;
      const auto* name = reinterpret_cast<const char*>(input.name);
      inputs_.push_back({PhysicalTypeOf(input), std::string(name, strnlen(name, sizeof input.name))});
      if (input.type == V4L2_INPUT_TYPE_TUNER && !tuner_) tuner_ = input.tuner;
    }
    if (tuner_) channel_ = ChannelAtCurrentFrequency();
  }

  // A crossbar is worth showing for a choice of inputs or a tuner input.
  bool Useful() const { return inputs_.size() > 1 || tuner_.has_value(); }

  std::vector<TAnalogInput> Inputs() const override { return inputs_; }
  LONG RoutedVideoInput() const override {
    int index = 0;
    return node_->Xioctl(VIDIOC_G_INPUT, &index) < 0 ? 0 : LONG(index);
  }
  HRESULT RouteVideoInput(LONG input) override {
    if (input < 0 || input >= LONG(inputs_.size())) return E_INVALIDARG;
    int index = int(input);
    return node_->Call(VIDIOC_S_INPUT, &index);
  }

  bool HasTuner() const override { return tuner_.has_value() && !channels_.empty(); }
  LONG Channel() const override { return channel_; }
  void ChannelRange(LONG& lowest, LONG& highest) const override {
    lowest = channels_.empty() ? 0 : channels_.front().channel;
    highest = channels_.empty() ? 0 : channels_.back().channel;
  }
  HRESULT SetChannel(LONG channel) override {
    const TChannelFrequency* entry = Find(channel);
    if (!entry || !tuner_) return E_INVALIDARG;
    if (const HRESULT hr = TuneTo(entry->hertz); FAILED(hr)) return hr;
    channel_ = channel;
    return S_OK;
  }
  bool SignalPresent() const override { return SignalStrength() > 0; }

  // Tries the channel's carrier and frequencies near it (stations drift,
  // cable plans are offset) and stays on the strongest signal.
  HRESULT AutoTune(LONG channel, bool& signal) override {
    signal = false;
    const TChannelFrequency* entry = Find(channel);
    if (!entry || !tuner_) return E_INVALIDARG;
    std::uint64_t best = entry->hertz;
    int bestStrength = 0;
    for (int step = 0; step <= 2 * kFineTuneSteps; ++step) {
      // 0, +1, -1, +2, -2, ... steps away from the carrier.
      const int offset = (step + 1) / 2 * (step % 2 ? 1 : -1);
      const std::uint64_t hertz = entry->hertz + std::int64_t(offset) * kFineTuneHertz;
      if (FAILED(TuneTo(hertz))) continue;
      std::this_thread::sleep_for(kSettleTime);
      const int strength = SignalStrength();
      if (strength > bestStrength) {
        best = hertz;
        bestStrength = strength;
        if (strength >= kStrongSignal) break;
      }
    }
    if (const HRESULT hr = TuneTo(best); FAILED(hr)) return hr;
    channel_ = channel;
    signal = bestStrength > 0;
    return S_OK;
  }

private:
  // Fine tuning looks this far either side of the carrier, in these steps.
  static constexpr int kFineTuneSteps = 4;
  static constexpr std::uint64_t kFineTuneHertz = 250'000;
  // A tuner needs a moment after a new frequency before its signal reading
  // means anything.
  static constexpr auto kSettleTime = std::chrono::milliseconds(10);
  // V4L2 signal strength runs from 0 to 65535.
  static constexpr int kStrongSignal = 0xC000;
  // Tuner frequencies count 62.5 kHz, or 62.5 Hz with V4L2_TUNER_CAP_LOW.
  static constexpr double kUnitHertz = 62'500.0;
  static constexpr double kLowUnitHertz = 62.5;

  const TChannelFrequency* Find(LONG channel) const {
    for (const TChannelFrequency& entry : channels_) {
      if (entry.channel == channel) return &entry;
    }
    return nullptr;
  }

  bool ReadTuner(v4l2_tuner& tuner) const {
    tuner = {};
    tuner.index = *tuner_;
    return SUCCEEDED(node_->Call(VIDIOC_G_TUNER, &tuner));
  }

  double UnitHertz() const {
    v4l2_tuner tuner;
    return ReadTuner(tuner) && (tuner.capability & V4L2_TUNER_CAP_LOW) ? kLowUnitHertz : kUnitHertz;
  }

  HRESULT TuneTo(std::uint64_t hertz) {
    v4l2_frequency frequency{};
    frequency.tuner = *tuner_;
    frequency.type = V4L2_TUNER_ANALOG_TV;
    frequency.frequency = std::uint32_t(std::llround(double(hertz) / UnitHertz()));
    return node_->Call(VIDIOC_S_FREQUENCY, &frequency);
  }

  int SignalStrength() const {
    v4l2_tuner tuner;
    return tuner_ && ReadTuner(tuner) ? int(tuner.signal) : 0;
  }

  // The channel whose carrier lies nearest the tuner's frequency now.
  LONG ChannelAtCurrentFrequency() const {
    if (channels_.empty()) return 0;
    v4l2_frequency frequency{};
    frequency.tuner = *tuner_;
    if (node_->Xioctl(VIDIOC_G_FREQUENCY, &frequency) < 0) return channels_.front().channel;
    const double hertz = frequency.frequency * UnitHertz();
    const auto nearest = std::min_element(channels_.begin(), channels_.end(), [&](const auto& a, const auto& b) {
      return std::abs(double(a.hertz) - hertz) < std::abs(double(b.hertz) - hertz);
    });
    return nearest->channel;
  }

  // V4L2 tells a tuner input from a camera input only; the name tells
  // S-Video from composite.
  static LONG PhysicalTypeOf(const v4l2_input& input) {
    if (input.type == V4L2_INPUT_TYPE_TUNER) return PhysConn_Video_Tuner;
    const auto* text = reinterpret_cast<const char*>(input.name);
    const std::string name = win::LowerCase(std::string_view(text, strnlen(text, sizeof input.name)));
    const bool sVideo = name.find("s-video") != std::string::npos || name.find("svideo") != std::string::npos;
    return sVideo ? PhysConn_Video_SVideo : PhysConn_Video_Composite;
  }

  std::shared_ptr<TOpenNode> node_;
  std::vector<TAnalogInput> inputs_;
  std::optional<std::uint32_t> tuner_;  // the V4L2 tuner index of the tuner input
  std::vector<TChannelFrequency> channels_;
  LONG channel_ = 0;
};

// The V4L2 controls a settings page can show.
std::optional<TControlKind> KindOf(std::uint32_t type) {
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER: return TControlKind::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN: return TControlKind::Boolean;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: return TControlKind::Menu;
    case V4L2_CTRL_TYPE_BUTTON: return TControlKind::Button;
    default: return std::nullopt;
  }
}

std::string MenuLabel(const v4l2_querymenu& item, std::uint32_t type) {
  if (type == V4L2_CTRL_TYPE_INTEGER_MENU) return std::to_string(item.value);
  const auto* name = reinterpret_cast<const char*>(item.name);
  return std::string(name, strnlen(name, sizeof item.name));
}

class TV4l2Device final : public TVideoDevice {
public:
  explicit TV4l2Device(std::shared_ptr<TOpenNode> node)
      : node_(std::move(node)), system_(&node_->System()), fd_(node_->Fd()) {
    EnumerateFormats();
    auto frontEnd = std::make_shared<TV4l2FrontEnd>(node_);
    if (frontEnd->Useful()) frontEnd_ = std::move(frontEnd);
  }
  ~TV4l2Device() override { Stop(); }

  std::shared_ptr<TAnalogFrontEnd> FrontEnd() override { return frontEnd_; }

  std::vector<TDeviceControl> Controls() override {
    std::vector<TDeviceControl> controls;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Xioctl(VIDIOC_QUERYCTRL, &query) == 0) {
      const auto kind = KindOf(query.type);
      if (kind && !(query.flags & V4L2_CTRL_FLAG_DISABLED)) controls.push_back(ControlOf(query, *kind));
      query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
  }

  HRESULT GetControl(DWORD id, LONG& value) override {
    v4l2_control control{id, 0};
    if (const HRESULT hr = node_->Call(VIDIOC_G_CTRL, &control); FAILED(hr)) return hr;
    value = control.value;
    return S_OK;
  }

  HRESULT SetControl(DWORD id, LONG value) override {
    v4l2_queryctrl query{};
    query.id = id;
    if (FAILED(node_->Call(VIDIOC_QUERYCTRL, &query)) || !KindOf(query.type)) return E_INVALIDARG;
    if (query.type != V4L2_CTRL_TYPE_BUTTON && (value < query.minimum || value > query.maximum)) {
      return E_INVALIDARG;
    }
    v4l2_control control{id, query.type == V4L2_CTRL_TYPE_BUTTON ? 1 : value};
    return node_->Call(VIDIOC_S_CTRL, &control);
  }

  // Makes the device deliver a format this layer describes.
  void ChooseDescribableFormat() {
    v4l2_format format{};
    if (GetFormat(format) && SubtypeOf(format.fmt.pix.pixelformat)) return;
    const auto capabilities = Capabilities();
    if (!capabilities.empty()) SetFormat(capabilities.front().mediaType.Get());
  }

  std::vector<TVideoCapability> Capabilities() override {
    std::vector<TVideoCapability> all;
    for (std::uint32_t pixelFormat : pixelFormats_) AddFormatCapabilities(pixelFormat, all);
    return all;
  }

  TMediaType CurrentFormat() override {
    v4l2_format format{};
    if (!GetFormat(format)) return TMediaType();
    const GUID* subtype = SubtypeOf(format.fmt.pix.pixelformat);
    if (!subtype) return TMediaType();
    return MakeVideoType(*subtype, int(format.fmt.pix.width), int(format.fmt.pix.height),
                         CurrentInterval());
  }

  HRESULT SetFormat(const AM_MEDIA_TYPE& type) override {
    const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
    if (!header) return VFW_E_INVALIDMEDIATYPE;
    for (std::uint32_t pixelFormat : pixelFormats_) {
      if (*SubtypeOf(pixelFormat) != type.subtype) continue;
      v4l2_format format{};
      format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      format.fmt.pix.width = std::uint32_t(header->biWidth);
      format.fmt.pix.height = std::uint32_t(std::abs(header->biHeight));
      format.fmt.pix.pixelformat = pixelFormat;
      format.fmt.pix.field = V4L2_FIELD_ANY;
      if (const HRESULT hr = node_->Call(VIDIOC_S_FMT, &format); FAILED(hr)) return hr;
      if (format.fmt.pix.pixelformat != pixelFormat ||
          LONG(format.fmt.pix.width) != header->biWidth ||
          LONG(format.fmt.pix.height) != std::abs(header->biHeight)) {
        return VFW_E_INVALIDMEDIATYPE;  // the driver would deliver something else
      }
      SetInterval(AvgTimePerFrameOf(type));
      return S_OK;
    }
    return VFW_E_INVALIDMEDIATYPE;
  }

  HRESULT Start() override {
    v4l2_format format{};
    if (!GetFormat(format)) return node_->Failure("VIDIOC_G_FMT", errno);
    format_ = format.fmt.pix;
    const GUID* subtype = SubtypeOf(format_.pixelformat);
    if (!subtype) return VFW_E_INVALIDMEDIATYPE;
    subtype_ = *subtype;
    const HRESULT hr = MapBuffers();
    if (FAILED(hr)) {
      Stop();
      return hr;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const HRESULT hr = node_->Call(VIDIOC_STREAMON, &type); FAILED(hr)) {
      Stop();
      return hr;
    }
    streaming_ = true;
    return S_OK;
  }

  TStreamEnd Stream(TFrameSink& sink, std::stop_token stop) override {
    bool first = true;
    std::uint32_t lastSequence = 0;
    REFERENCE_TIME firstTime = 0;
    while (!stop.stop_requested()) {
      short revents = 0;
      const int ready = system_->Poll(fd_, POLLIN, kPollTimeoutMs, &revents);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Lost("poll", errno);
      }
      if (ready == 0) continue;
      if (revents & POLLHUP) return Lost("poll (hang-up)", ENODEV);
      if (revents & POLLNVAL) return Lost("poll (invalid descriptor)", EBADF);
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (system_->Ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return Lost("VIDIOC_DQBUF", errno);
      }
      if (!first && buffer.sequence > lastSequence + 1) {
        sink.FramesDropped(buffer.sequence - lastSequence - 1);
      }
      // A driver's timestamp is outside input: the sums saturate.
      const REFERENCE_TIME time =
          AddTimes(FrameTimeAt(buffer.timestamp.tv_sec, kUnitsPerSecond),
                   FrameTimeAt(buffer.timestamp.tv_usec, kUnitsPerMicrosecond));
      if (first) firstTime = time;
      first = false;
      lastSequence = buffer.sequence;
      if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
        DeliverBuffer(buffers_[buffer.index], buffer.bytesused, TimeSince(firstTime, time), sink);
      } else {
        sink.FramesDropped(1);
      }
      // Every dequeued buffer goes back, whatever happened to its frame.
      if (Xioctl(VIDIOC_QBUF, &buffer) < 0) {
        const int error = errno;
        if (IsDeviceGone(error)) return Lost("VIDIOC_QBUF", error);
        node_->Failure("VIDIOC_QBUF", error);
      }
    }
    return TStreamEnd::Stopped;
  }

  void Stop() override {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      node_->Call(VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    UnmapBuffers();
  }

private:
  static constexpr int kPollTimeoutMs = 100;

  // Records which node, call and error ended the stream.
  TStreamEnd Lost(std::string_view call, int error) {
    std::string line = node_->Path();
    line.append(": device lost");
    win::SystemLog(line);
    node_->Failure(call, error);
    return TStreamEnd::DeviceLost;
  }
  static constexpr std::uint32_t kBufferCount = 4;

  struct TBuffer {
    void* address = nullptr;
    std::size_t length = 0;
  };

  int Xioctl(unsigned long request, void* argument) { return node_->Xioctl(request, argument); }

  TDeviceControl ControlOf(const v4l2_queryctrl& query, TControlKind kind) {
    TDeviceControl control;
    control.id = query.id;
    const auto* name = reinterpret_cast<const char*>(query.name);
    control.name = std::string(name, strnlen(name, sizeof query.name));
    control.kind = kind;
    control.minimum = query.minimum;
    control.maximum = query.maximum;
    control.step = std::max(query.step, 1);
    control.defaultValue = query.default_value;
    control.readOnly = query.flags & V4L2_CTRL_FLAG_READ_ONLY;
    if (kind != TControlKind::Menu) return control;
    for (LONG index = query.minimum; index <= query.maximum; ++index) {
      v4l2_querymenu item{};
      item.id = query.id;
      item.index = std::uint32_t(index);
      // Drivers leave holes in menus; those indices are not offered.
      if (Xioctl(VIDIOC_QUERYMENU, &item) == 0) control.menu.emplace_back(index, MenuLabel(item, query.type));
    }
    return control;
  }

  bool GetFormat(v4l2_format& format) {
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Xioctl(VIDIOC_G_FMT, &format) == 0;
  }

  v4l2_fract CurrentFraction() {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(VIDIOC_G_PARM, &parm) < 0) return {0, 0};
    return parm.parm.capture.timeperframe;
  }

  REFERENCE_TIME CurrentInterval() { return ToReferenceTime(CurrentFraction()); }

  void SetInterval(REFERENCE_TIME interval) {
    if (interval <= 0) return;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(VIDIOC_G_PARM, &parm) < 0) return;
    if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return;
    parm.parm.capture.timeperframe = {std::uint32_t(interval), kUnitsPerSecond};
    node_->Call(VIDIOC_S_PARM, &parm);
  }

  void EnumerateFormats() {
    for (std::uint32_t index = 0;; ++index) {
      v4l2_fmtdesc description{};
      description.index = index;
      description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (Xioctl(VIDIOC_ENUM_FMT, &description) < 0) break;
      if (SubtypeOf(description.pixelformat)) pixelFormats_.push_back(description.pixelformat);
    }
  }

  // The frame intervals at one size: discrete values, or the fastest of a
  // range with the range's bounds.
  struct TIntervals {
    std::vector<v4l2_fract> values;
    REFERENCE_TIME min = 0, max = 0;
  };
  TIntervals IntervalsAt(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) {
    TIntervals intervals;
    for (std::uint32_t index = 0;; ++index) {
      v4l2_frmivalenum interval{};
      interval.index = index;
      interval.pixel_format = pixelFormat;
      interval.width = width;
      interval.height = height;
      if (Xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
      if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        intervals.values.push_back(interval.discrete);
        continue;
      }
      intervals.min = ToReferenceTime(interval.stepwise.min);
      intervals.max = ToReferenceTime(interval.stepwise.max);
      intervals.values.push_back(interval.stepwise.min);
      break;
    }
    if (intervals.values.empty()) intervals.values.push_back(CurrentFraction());
    if (intervals.max == 0) {
      intervals.min = intervals.max = ToReferenceTime(intervals.values.front());
      for (const v4l2_fract& value : intervals.values) {
        intervals.min = std::min(intervals.min, ToReferenceTime(value));
        intervals.max = std::max(intervals.max, ToReferenceTime(value));
      }
    }
    return intervals;
  }

  void AddCapabilities(const GUID& subtype, std::uint32_t pixelFormat, SIZE min, SIZE max,
                       SIZE step, std::vector<TVideoCapability>& all) {
    const TIntervals intervals =
        IntervalsAt(pixelFormat, std::uint32_t(max.cx), std::uint32_t(max.cy));
    for (const v4l2_fract& fraction : intervals.values) {
      const REFERENCE_TIME interval = ToReferenceTime(fraction);
      // The bit rate from the exact frame rate, not the rounded frame time.
      const double framesPerSecond =
          fraction.numerator ? double(fraction.denominator) / fraction.numerator : 0.0;
      const double bits = double(max.cx) * max.cy * BitsPerPixel(subtype) * framesPerSecond;
      const DWORD bitRate = DWORD(std::min(bits + 0.5, 4294967295.0));
      TVideoCapability capability{MakeVideoType(subtype, max.cx, max.cy, interval, bitRate), {}};
      VIDEO_STREAM_CONFIG_CAPS& caps = capability.caps;
      caps.guid = FORMAT_VideoInfo;
      caps.InputSize = max;
      caps.MinCroppingSize = min;
      caps.MaxCroppingSize = max;
      caps.CropGranularityX = step.cx;
      caps.CropGranularityY = step.cy;
      caps.MinOutputSize = min;
      caps.MaxOutputSize = max;
      caps.OutputGranularityX = step.cx;
      caps.OutputGranularityY = step.cy;
      caps.MinFrameInterval = intervals.values.size() > 1 ? interval : intervals.min;
      caps.MaxFrameInterval = intervals.values.size() > 1 ? interval : intervals.max;
      const VIDEOINFOHEADER* info = VideoInfoOf(capability.mediaType.Get());
      caps.MinBitsPerSecond = caps.MaxBitsPerSecond =
          LONG(std::min<DWORD>(info ? info->dwBitRate : 0, DWORD(std::numeric_limits<LONG>::max())));
      all.push_back(std::move(capability));
    }
  }

  void AddFormatCapabilities(std::uint32_t pixelFormat, std::vector<TVideoCapability>& all) {
    const GUID& subtype = *SubtypeOf(pixelFormat);
    for (std::uint32_t index = 0;; ++index) {
      v4l2_frmsizeenum size{};
      size.index = index;
      size.pixel_format = pixelFormat;
      if (Xioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        const SIZE exact{LONG(size.discrete.width), LONG(size.discrete.height)};
        AddCapabilities(subtype, pixelFormat, exact, exact, {0, 0}, all);
        continue;
      }
      const auto& range = size.stepwise;
      const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
      AddCapabilities(subtype, pixelFormat, {LONG(range.min_width), LONG(range.min_height)},
                      {LONG(range.max_width), LONG(range.max_height)},
                      {continuous ? 1 : LONG(range.step_width), continuous ? 1 : LONG(range.step_height)},
                      all);
      break;
    }
  }

  HRESULT MapBuffers() {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const HRESULT hr = node_->Call(VIDIOC_REQBUFS, &request); FAILED(hr)) return hr;
    requested_ = true;
    if (request.count < 2) return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
    for (std::uint32_t index = 0; index < request.count; ++index) {
      v4l2_buffer buffer{};
      buffer.index = index;
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (const HRESULT hr = node_->Call(VIDIOC_QUERYBUF, &buffer); FAILED(hr)) return hr;
      void* address = system_->Mmap(buffer.length, fd_, off_t(buffer.m.offset));
      if (address == MAP_FAILED) return node_->Failure("mmap", errno);
      buffers_.push_back({address, buffer.length});
      if (const HRESULT hr = node_->Call(VIDIOC_QBUF, &buffer); FAILED(hr)) return hr;
    }
    return S_OK;
  }

  void UnmapBuffers() {
    for (const TBuffer& buffer : buffers_) {
      if (system_->Munmap(buffer.address, buffer.length) < 0) node_->Failure("munmap", errno);
    }
    buffers_.clear();
    if (requested_) {
      v4l2_requestbuffers release{};
      release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      release.memory = V4L2_MEMORY_MMAP;
      node_->Call(VIDIOC_REQBUFS, &release);
      requested_ = false;
    }
  }

  // Hands a frame on in the layer's layout: RGB turned bottom-up with blue
  // first, rows of padded formats packed.
  void DeliverBuffer(const TBuffer& buffer, std::size_t used, REFERENCE_TIME time,
                     TFrameSink& sink) {
    const auto* data = static_cast<const std::uint8_t*>(buffer.address);
    if (used == 0 || used > buffer.length) used = buffer.length;
    const int width = int(format_.width), height = int(format_.height);
    if (subtype_ == MEDIASUBTYPE_MJPG) {
      sink.DeliverFrame(data, used, time);
      return;
    }
    const std::size_t frameBytes = FrameBytes(subtype_, width, height);
    staging_.resize(frameBytes);
    if (format_.pixelformat == V4L2_PIX_FMT_BGR24 || format_.pixelformat == V4L2_PIX_FMT_RGB24) {
      if (!FlipRgb(data, used)) return sink.FramesDropped(1);
      sink.DeliverFrame(staging_.data(), frameBytes, time);
      return;
    }
    const bool packed422 = subtype_ == MEDIASUBTYPE_YUY2 || subtype_ == MEDIASUBTYPE_UYVY;
    const std::size_t packedStride = packed422 ? std::size_t(width + 1) / 2 * 4 : std::size_t(width);
    if (format_.bytesperline == 0 || format_.bytesperline == packedStride) {
      if (used < frameBytes) return sink.FramesDropped(1);
      sink.DeliverFrame(data, frameBytes, time);
      return;
    }
    if (!PackRows(data, used, packedStride)) return sink.FramesDropped(1);
    sink.DeliverFrame(staging_.data(), frameBytes, time);
  }

  bool FlipRgb(const std::uint8_t* data, std::size_t used) {
    const int width = int(format_.width), height = int(format_.height);
    const std::size_t sourceStride = format_.bytesperline ? format_.bytesperline : std::size_t(width) * 3;
    if (used < sourceStride * std::size_t(height)) return false;
    const int stride = DibStride(width, 24);
    const bool swap = format_.pixelformat == V4L2_PIX_FMT_RGB24;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = data + std::size_t(y) * sourceStride;
      std::uint8_t* out = staging_.data() + std::size_t(height - 1 - y) * stride;
      if (!swap) {
        std::memcpy(out, in, std::size_t(width) * 3);
        continue;
      }
      for (int x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    }
    return true;
  }

  // Copies rows of `bytesperline` into packed rows; planar chroma rows have
  // half (I420) or the same (NV12) line length as the luma rows.
  bool PackRows(const std::uint8_t* data, std::size_t used, std::size_t packedStride) {
    const std::size_t line = format_.bytesperline;
    const std::size_t height = format_.height;
    struct TPlane {
      std::size_t rows, sourceStride, packedStride;
    };
    std::vector<TPlane> planes{{height, line, packedStride}};
    const std::size_t chromaRows = (height + 1) / 2;
    const std::size_t chromaWidth = (std::size_t(format_.width) + 1) / 2;
    if (subtype_ == MEDIASUBTYPE_NV12) planes.push_back({chromaRows, line, chromaWidth * 2});
    if (subtype_ == MEDIASUBTYPE_IYUV) planes.push_back({2 * chromaRows, line / 2, chromaWidth});
    std::size_t in = 0, out = 0;
    for (const TPlane& plane : planes) {
      for (std::size_t row = 0; row < plane.rows; ++row) {
        if (in + plane.packedStride > used || out + plane.packedStride > staging_.size()) return false;
        std::memcpy(staging_.data() + out, data + in, plane.packedStride);
        in += plane.sourceStride;
        out += plane.packedStride;
      }
    }
    return true;
  }

  std::shared_ptr<TOpenNode> node_;
  TV4l2System* system_;  // the node's
  int fd_;               // the node's
  std::shared_ptr<TAnalogFrontEnd> frontEnd_;
  std::vector<std::uint32_t> pixelFormats_;
  v4l2_pix_format format_{};
  GUID subtype_;
  std::vector<TBuffer> buffers_;
  bool requested_ = false;
  bool streaming_ = false;
  std::vector<std::uint8_t> staging_;
};

bool IsCaptureDevice(const v4l2_capability& capability) {
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                 ? capability.device_caps
                                 : capability.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::unique_ptr<TVideoDevice> OpenDevice(const std::shared_ptr<TV4l2System>& system,
                                         const std::string& path) {
  const int fd = system->Open(path);
  if (fd < 0) {
    win::LogSystemError(path, "open", errno);
    return nullptr;
  }
  auto node = std::make_shared<TOpenNode>(system, path, fd);
  v4l2_capability capability{};
  if (FAILED(node->Call(VIDIOC_QUERYCAP, &capability)) || !IsCaptureDevice(capability)) return nullptr;
  auto device = std::make_unique<TV4l2Device>(std::move(node));
  device->ChooseDescribableFormat();
  return device;
}

}  // namespace

std::shared_ptr<TV4l2System> RealV4l2System() { return std::make_shared<TRealV4l2System>(); }

void SetV4l2SystemForTesting(std::shared_ptr<TV4l2System> system) {
  std::lock_guard lock(systemLock);
  testSystem = std::move(system);
}

std::shared_ptr<TV4l2System> CurrentV4l2System() {
  std::lock_guard lock(systemLock);
  return testSystem ? testSystem : RealV4l2System();
}

std::vector<TDeviceEntry> V4l2Devices() {
  const std::shared_ptr<TV4l2System> system = CurrentV4l2System();
  std::vector<TDeviceEntry> devices;
  for (const std::string& path : system->DeviceNodes()) {
    const int fd = system->Open(path);
    if (fd < 0) {
      win::LogSystemError(path, "open", errno);
      continue;
    }
    v4l2_capability capability{};
    const bool usable = TOpenNode(system, path, fd).Call(VIDIOC_QUERYCAP, &capability) == S_OK &&
                        IsCaptureDevice(capability);
    if (!usable) continue;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    devices.push_back({std::string(card, strnlen(card, sizeof capability.card)), path,
                       [system, path] { return OpenDevice(system, path); }});
  }
  return devices;
}

}  // namespace rastova::dshow
