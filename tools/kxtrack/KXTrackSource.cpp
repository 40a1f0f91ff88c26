#include "tools/kxtrack/KXTrackSource.h"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <utility>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/capture/kxDSReceiver.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "platform/dshow/FfmpegDeleters.h"
#include "platform/win/StageTimes.h"
#include "platform/win/System.h"
#include "platform/dshow/VirtualCamera.h"

namespace rastova::kxtrack {
namespace {

// Engine time formats.
constexpr std::int32_t kFrameFormat = 1;
constexpr std::int32_t kMediaTimeFormat = 5;
constexpr double kUnitsPerSecond = 10'000'000.0;
// How long a frame may take to come before the input counts as failed.
constexpr auto kFrameTimeout = std::chrono::seconds(10);
// How often a lost device is looked for.
constexpr int kDevicePollMs = 500;
// How often a wait wakes to look at the stop request.
constexpr int kWakeIntervalMs = 100;
// How long a file's wait for its next frame lasts before the graph's events
// and the stop request are looked at.
constexpr auto kQueueWait = std::chrono::milliseconds(5);
// Frames a file is decoded into: one being filled, one waiting, the one the
// caller works on, and two with the annotated video's writer (one being
// encoded, one waiting) keep every thread busy. A device's frames are
// copied into as many.
constexpr std::size_t kFramesAhead = 5;

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why FFmpeg cannot play `path`, in plain words; empty when it can (the
// engine failed for a reason of its own).
std::string UnplayableReason(const std::string& path) {
  AVFormatContext* opened = nullptr;
  if (dshow::OpenLocalInput(path, &opened) < 0) return "not a video file";
  const std::unique_ptr<AVFormatContext, dshow::TInputCloser> format(opened);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return "not a video file";
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream == AVERROR_DECODER_NOT_FOUND) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters& codec = *format->streams[i]->codecpar;
      if (codec.codec_type != AVMEDIA_TYPE_VIDEO) continue;
      // A codec FFmpeg does not know at all is named by the file's tag.
      char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
      return std::string("no decoder for codec ") +
             (codec.codec_id == AV_CODEC_ID_NONE ? av_fourcc_make_string(tag, codec.codec_tag)
                                                  : avcodec_get_name(codec.codec_id));
    }
  }
  if (stream < 0 || !decoder) return "not a video file (it holds no video)";
  return {};
}

// Standard input, read to its end into an unnamed file in the temporary
// folder, which goes when its descriptor is closed.
win::TFileDescriptor SpoolStandardInput() {
  win::TFileDescriptor copy(open(win::TempFolder().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!copy.Valid()) throw TSourceError("cannot make a temporary file for standard input");
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw TSourceError(std::string("reading standard input failed: ") + std::strerror(errno));
    if (got == 0) return copy;
    if (!copy.Write(buffer.data(), std::size_t(got)))
      throw TSourceError(std::string("keeping standard input failed: ") + std::strerror(errno));
  }
}

std::string DeviceList(const std::vector<std::string>& names) {
  if (names.empty()) return "there are no capture devices";
  std::string text = "the devices are:";
  for (std::size_t i = 0; i < names.size(); ++i) text += "\n  " + std::to_string(i) + ": " + names[i];
  return text;
}

}  // namespace

// Records what the engine's messages said, waking every so often so that
// waits notice a stop request.
class TKXTrackSource::TReceiver {
public:
  explicit TReceiver(TKXDirectShow& engine) : window_(engine) {
    window_.Receiver().OnNewFrame = [this] { frameArrived_ = true; };
    wake_.start(kWakeIntervalMs);
  }

  bool TakeFrame() { return std::exchange(frameArrived_, false); }
  // Whether the file has played to its end.
  bool Complete() {
    Failure();
    return events_.complete;
  }
  // The graph's failure, when it reported one.
  std::string Failure() {
    events_ |= window_.Receiver().TakeEvents();
    if (events_.deviceLost) return "the device was lost";
    if (events_.aborted) return "the input stopped with an error";
    return {};
  }
  bool DeviceLost() {
    Failure();
    return events_.deviceLost;
  }
  // A new graph starts with nothing to report.
  void Forget() {
    events_ = {};
    frameArrived_ = false;
  }

private:
  TKXCaptureWindow window_;
  bool frameArrived_ = false;
  TKXGraphEvents events_;
  QTimer wake_;
};

// ---------------------------------------------------------------- opening

std::vector<std::string> TKXTrackSource::DeviceNames() {
  TKXDirectShow engine;
  return engine.VideoInputs();
}

TKXTrackSource::TKXTrackSource(bool isFile, std::unique_ptr<TKXDirectShow> engine)
    : isFile_(isFile),
      engine_(std::move(engine)),
      receiver_(std::make_unique<TReceiver>(*engine_)),
      liveFrames_(MakeTrackFrames(isFile ? 0 : kFramesAhead, 0, 0)) {
  engine_->SetEnableSampleGrabber(true);
}

TKXTrackSource::~TKXTrackSource() {
  // A streaming thread waiting for a free frame gives up, so that it can
  // end, and it ends before the receiver and the frames go.
  if (queue_) queue_->Close();
  engine_->Disconnect();
}

std::unique_ptr<TKXTrackSource> TKXTrackSource::OpenFile(const std::string& path) {
  return OpenFileNamed(path, "\"" + path + "\"");
}

std::unique_ptr<TKXTrackSource> TKXTrackSource::OpenStandardInput() {
  win::TFileDescriptor copy = SpoolStandardInput();
  std::unique_ptr<TKXTrackSource> source =
      OpenFileNamed("/proc/self/fd/" + std::to_string(copy.Get()), "standard input");
  source->spooled_ = std::move(copy);
  return source;
}

std::unique_ptr<TKXTrackSource> TKXTrackSource::OpenFileNamed(const std::string& path, const std::string& name) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw TSourceError("no such file: " + name);
  if (std::filesystem::is_directory(status)) throw TSourceError(name + " is a folder, not a video file");
  auto engine = std::make_unique<TKXDirectShow>();
  engine->SetFileInput(path);
  // Every frame as fast as it is taken, in the bitmap's own 24 bits.
  engine->SetReferenceClock(kxclkNoClock);
  engine->SetSampleGrabberSubtype(com::MEDIASUBTYPE_RGB24);
  std::unique_ptr<TKXTrackSource> source(new TKXTrackSource(true, std::move(engine)));
  source->inputFiles_ = {path};
  try {
    source->Start();
  } catch (const EKXException& e) {
    DebugLog(name + ": " + e.what());
    const std::string reason = UnplayableReason(path);
    throw TSourceError((reason.empty() ? std::string("cannot play the video") : reason) + ": " + name);
  }
  return source;
}

std::unique_ptr<TKXTrackSource> TKXTrackSource::OpenDevice(const std::string& nameOrNumber, std::int32_t width,
                                                           std::int32_t height) {
  auto engine = std::make_unique<TKXDirectShow>();
  const std::vector<std::string> names = engine->VideoInputs();
  auto found = std::find(names.begin(), names.end(), nameOrNumber);
  std::size_t index = std::size_t(found - names.begin());
  if (found == names.end() && AllDigits(nameOrNumber) && nameOrNumber.size() < 6) index = std::stoul(nameOrNumber);
  if (index >= names.size()) throw TSourceError("unknown device \"" + nameOrNumber + "\"; " + DeviceList(names));
  const std::string& name = names[index];
  try {
    engine->SetVideoInput(std::int32_t(index), 0, width, height, "", 0);
    if (!engine->VideoInputFilter()) throw TSourceError("the device \"" + name + "\" does not open");
    std::unique_ptr<TKXTrackSource> source(new TKXTrackSource(false, std::move(engine)));
    source->deviceName_ = name;
    source->deviceIndex_ = std::int32_t(index);
    source->deviceWidth_ = width;
    source->deviceHeight_ = height;
    source->inputFiles_ = dshow::VirtualCameraFiles(name);
    source->Start();
    return source;
  } catch (const EKXException& e) {
    throw TSourceError("cannot capture from \"" + name + "\": " + e.what());
  }
}

void TKXTrackSource::Start() {
  if (isFile_) {
    StartFile();
    return;
  }
  engine_->Connect();
  ReadRate();
  if (engine_->Run() != kxcrRunning) throw TSourceError("the capture does not start");
}

// The streaming thread puts every frame into the queue itself; the window
// messages would only say what the queue says.
void TKXTrackSource::StartFile() {
  engine_->SetGrabbedFrameSink([this](double seconds, const std::uint8_t* buffer, std::int64_t size) {
    if (queue_) queue_->Put(seconds, buffer, size, false);
  });
  engine_->Connect();
  engine_->SetFrameNotifyEnabled(false);
  std::int32_t width = 0, height = 0;
  std::string format;
  if (!engine_->GetCurrentVideoFormat(width, height, format) || width <= 0 || height <= 0)
    throw TSourceError("the input gave an empty frame");
  queue_ = std::make_unique<TKXTrackFrameQueue>(kFramesAhead, width, height);
  ReadRate();
  ReadLength();
  if (engine_->Run() != kxcrRunning) throw TSourceError("the video does not start");
}

void TKXTrackSource::ReadLength() {
  engine_->SetTimeFormat(kMediaTimeFormat);
  const std::int64_t duration = engine_->Duration();
  engine_->SetTimeFormat(kFrameFormat);
  if (duration > 0) lengthSeconds_ = double(duration) / kUnitsPerSecond;
}

void TKXTrackSource::ReadRate() {
  const std::int64_t interval = engine_->GetAverageTimePerFrame();
  if (interval <= 0 || interval > std::int64_t(kUnitsPerSecond) * 3600) return;
  const std::int64_t divisor = std::gcd(interval, std::int64_t(kUnitsPerSecond));
  rateNum_ = std::int32_t(std::int64_t(kUnitsPerSecond) / divisor);
  rateDen_ = std::int32_t(interval / divisor);
}

// ---------------------------------------------------------------- frames

TKXTrackFrameLease TKXTrackSource::Next(const std::atomic<bool>& stop) {
  return isFile_ ? TakeFileFrame(stop) : TakeLiveFrame(stop);
}

bool TKXTrackSource::WaitForFrame(const std::atomic<bool>& stop) {
  auto deadline = std::chrono::steady_clock::now() + kFrameTimeout;
  while (!receiver_->TakeFrame()) {
    if (receiver_->DeviceLost()) {
      if (!AwaitLostDevice(stop)) return false;
      deadline = std::chrono::steady_clock::now() + kFrameTimeout;
      continue;
    }
    if (!receiver_->Failure().empty()) throw TSourceError(receiver_->Failure());
    if (stop.load()) return false;
    if (std::chrono::steady_clock::now() >= deadline) throw TSourceError("no frame came within 10 seconds");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The graph's events are looked at only while no frame is waiting: the
// end of the file is told after its last frame was queued.
TKXTrackFrameLease TKXTrackSource::TakeFileFrame(const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kFrameTimeout;
  while (!stop.load()) {
    if (TKXTrackFrameLease frame = queue_->Take(kQueueWait)) return frame;
    QCoreApplication::processEvents();
    if (const std::string failure = receiver_->Failure(); !failure.empty()) throw TSourceError(failure);
    if (const std::string failure = queue_->Failure(); !failure.empty()) throw TSourceError(failure);
    if (receiver_->Complete()) return queue_->Take(std::chrono::milliseconds(0));
    if (std::chrono::steady_clock::now() >= deadline) throw TSourceError("no frame came within 10 seconds");
  }
  return {};
}

TKXTrackFrameLease TKXTrackSource::TakeLiveFrame(const std::atomic<bool>& stop) {
  // Frames that came during the work on the last one were not announced;
  // from here on they are again.
  engine_->SetFrameNotifyEnabled(true);
  if (!WaitForFrame(stop)) return {};
  engine_->SetFrameNotifyEnabled(false);
  // Waits only while the video writer holds every other frame.
  TKXTrackFrameLease frame = liveFrames_.AcquireFree();
  const auto now = std::chrono::steady_clock::now();
  if (liveFrameCount_++ == 0) firstFrameAt_ = now;
  frame->seconds = std::chrono::duration<double>(now - firstFrameAt_).count();
  {
    const win::TStageTimer timer(win::TStage::FrameCopy);
    engine_->GetSample(&frame->bitmap, false);
  }
  if (frame->bitmap.Width() <= 0 || frame->bitmap.Height() <= 0) throw TSourceError("the input gave an empty frame");
  return frame;
}

// The device's name comes back in a fresh device list once its node is
// there again; it is then bound and run as it was opened. The frames it
// would have given meanwhile, at its rate, are counted as missed.
bool TKXTrackSource::AwaitLostDevice(const std::atomic<bool>& stop) {
  const auto lostAt = std::chrono::steady_clock::now();
  engine_->Disconnect();
  if (onWaiting) onWaiting("the device \"" + deviceName_ + "\" was lost; waiting for it to come back (Ctrl+C ends)");
  auto nextLook = lostAt;
  while (!stop.load()) {
    if (std::chrono::steady_clock::now() >= nextLook) {
      if (ReconnectDevice()) {
        const double gap = std::chrono::duration<double>(std::chrono::steady_clock::now() - lostAt).count();
        missedFrames_ += std::llround(gap * rateNum_ / rateDen_);
        return true;
      }
      nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDevicePollMs);
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return false;
}

bool TKXTrackSource::ReconnectDevice() {
  TKXDirectShow probe;
  const std::vector<std::string>& present = probe.VideoInputs();
  if (std::find(present.begin(), present.end(), deviceName_) == present.end()) return false;
  try {
    engine_->SetVideoInput(deviceIndex_, 0, deviceWidth_, deviceHeight_, "", 0);
    if (!engine_->VideoInputFilter()) return false;
    receiver_->Forget();
    engine_->Connect();
    return engine_->Run() == kxcrRunning;
  } catch (const EKXException&) {
    engine_->Disconnect();
    return false;  // listed but not ready yet: the next look tries again
  }
}

}  // namespace rastova::kxtrack
