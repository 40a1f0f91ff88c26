#pragma once
// Where kxtrack's frames come from: the capture engine over a video file or
// a capture device, with its sample grabber, handing each frame over as a
// 24-bit TKXBitmap.
//
// A file plays without a clock: its streaming thread decodes ahead into a
// few reused frames (TKXTrackFrameQueue) while the caller works on the one
// before, and waits when they are all taken, so that every frame is seen
// once and in order however long the work on a frame takes. A device runs
// live: frames that arrive while one is being worked on are skipped, as in
// the application, and the latest one is taken next, into a frame of a
// few reused ones. Either way a frame is lent to the caller, who may hand
// it on; the source must outlive every frame it lent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/FileDescriptor.h"
#include "tools/kxtrack/KXTrackFrameQueue.h"

namespace rastova {
class TKXBitmap;
class TKXDirectShow;
}  // namespace rastova

namespace rastova::kxtrack {

// An input that cannot be read; what() says why.
class TSourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TKXTrackSource {
public:
  // The engine's capture devices, in list order.
  static std::vector<std::string> DeviceNames();

  // Opens a video file. Raises TSourceError for a missing, unreadable or
  // unplayable file, in plain words: "no such file", "not a video file",
  // "no decoder for codec X"; the engine's own report goes to the debug log.
  static std::unique_ptr<TKXTrackSource> OpenFile(const std::string& path);
  // Reads the whole of standard input into an unnamed temporary file (so
  // that it can be stepped through like a file) and opens that.
  static std::unique_ptr<TKXTrackSource> OpenStandardInput();
  // Opens a device by its name, else (all digits) by its list position, in
  // the given size (0 x 0: its current format). Raises TSourceError for an
  // unknown device or one that does not start.
  static std::unique_ptr<TKXTrackSource> OpenDevice(const std::string& nameOrNumber, std::int32_t width,
                                                    std::int32_t height);

  ~TKXTrackSource();
  TKXTrackSource(const TKXTrackSource&) = delete;
  TKXTrackSource& operator=(const TKXTrackSource&) = delete;

  bool IsFile() const { return isFile_; }
  // The file's length in seconds; 0 for a device or when it is unknown.
  double LengthSeconds() const { return lengthSeconds_; }
  // The files the input reads: the video file, or the files a virtual
  // camera plays.
  const std::vector<std::string>& InputFiles() const { return inputFiles_; }
  // Frames a second as a fraction (numerator, denominator); 25/1 when the
  // input does not say.
  std::int32_t RateNumerator() const { return rateNum_; }
  std::int32_t RateDenominator() const { return rateDen_; }

  // The next frame and its time in seconds, lent until the caller lets it
  // go; empty at the end of a file or once `stop` is set. Raises
  // TSourceError when the input fails or no frame comes within 10 s. A
  // device that is lost is waited for (`onWaiting` is told once) and
  // connected again as it was when it returns; the frames it would have
  // given meanwhile are counted for TakeMissedFrames.
  TKXTrackFrameLease Next(const std::atomic<bool>& stop);
  // Frames a lost device missed before the frame Next just gave; resets.
  std::int64_t TakeMissedFrames() { return std::exchange(missedFrames_, 0); }
  std::function<void(const std::string& note)> onWaiting;

private:
  class TReceiver;
  TKXTrackSource(bool isFile, std::unique_ptr<TKXDirectShow> engine);
  static std::unique_ptr<TKXTrackSource> OpenFileNamed(const std::string& path, const std::string& name);
  void Start();
  void ReadRate();
  void ReadLength();
  void StartFile();
  bool WaitForFrame(const std::atomic<bool>& stop);
  TKXTrackFrameLease TakeFileFrame(const std::atomic<bool>& stop);
  TKXTrackFrameLease TakeLiveFrame(const std::atomic<bool>& stop);
  bool AwaitLostDevice(const std::atomic<bool>& stop);
  bool ReconnectDevice();

  bool isFile_;
  std::vector<std::string> inputFiles_;
  std::unique_ptr<TKXDirectShow> engine_;
  std::unique_ptr<TReceiver> receiver_;
  std::int32_t rateNum_ = 25, rateDen_ = 1;
  win::TFileDescriptor spooled_;      // standard input's copy, when read from there
  double lengthSeconds_ = 0;
  // file: the frames decoded ahead
  std::unique_ptr<TKXTrackFrameQueue> queue_;
  // device: the frames the latest ones are copied into, and when the first came
  TKXTrackFrames liveFrames_;
  std::int64_t liveFrameCount_ = 0;
  std::chrono::steady_clock::time_point firstFrameAt_;
  // device: how it was opened, to open it again after a loss
  std::string deviceName_;
  std::int32_t deviceIndex_ = -1, deviceWidth_ = 0, deviceHeight_ = 0;
  std::int64_t missedFrames_ = 0;
};

}  // namespace rastova::kxtrack
