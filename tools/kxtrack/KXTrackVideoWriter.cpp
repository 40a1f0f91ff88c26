#include "tools/kxtrack/KXTrackVideoWriter.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win/StageTimes.h"

namespace rastova::kxtrack {
namespace {

// Pictures handed over but not yet encoded, at most: one being encoded, one
// waiting, one being filled keep both threads busy.
constexpr std::size_t kQueueDepth = 3;

}  // namespace

struct TKXTrackVideoWriter::TState {
  TState(const std::string& path, const dshow::TVideoFileWriter::TSettings& settings, int width, int height,
         int rateNum, int rateDen)
      : path(path), file(path, settings, width, height, rateNum, rateDen) {}

  std::string path;
  dshow::TVideoFileWriter file;
  bool finished = false;

  // Encodes one top-down picture (rows of 3 * width bytes).
  void EncodePicture(const std::uint8_t* picture) {
    const win::TStageTimer timer(win::TStage::Encoding);
    file.WriteFrame(picture, std::ptrdiff_t(3) * file.Width());
  }
};

// Pictures queued in order, their buffers reused, and the thread that
// encodes them.
class TKXTrackVideoWriter::TEncodingThread {
public:
  TEncodingThread(TState& state, std::size_t pictureBytes) : state_(state) {
    for (std::size_t i = 0; i < kQueueDepth; ++i) spare_.emplace_back(pictureBytes);
    thread_ = std::thread([this] { Run(); });
  }
  // Drops what is still queued: a writer destroyed unfinished.
  ~TEncodingThread() {
    {
      std::lock_guard lock(lock_);
      queued_.clear();
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TEncodingThread(const TEncodingThread&) = delete;
  TEncodingThread& operator=(const TEncodingThread&) = delete;

  // Copies the picture into a spare buffer, waiting for one, and queues it.
  void Queue(const std::uint8_t* topRow, std::ptrdiff_t stride, int width, int height) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return !spare_.empty() || failure_; });
    RaiseFailure();
    std::vector<std::uint8_t> picture = std::move(spare_.back());
    spare_.pop_back();
    lock.unlock();
    CopyPicture(topRow, stride, width, height, picture);
    lock.lock();
    queued_.push_back(std::move(picture));
    changed_.notify_all();
  }

  // Waits until everything queued is encoded, ends the thread and raises
  // its failure, if any.
  void Drain() {
    {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [&] { return (queued_.empty() && !busy_) || failure_; });
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    RaiseFailure();
  }

private:
  void Run() {
    std::unique_lock lock(lock_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || !queued_.empty(); });
      if (queued_.empty()) return;
      std::vector<std::uint8_t> picture = std::move(queued_.front());
      queued_.pop_front();
      busy_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (!failure_) state_.EncodePicture(picture.data());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      busy_ = false;
      if (failure) failure_ = failure;
      spare_.push_back(std::move(picture));
      changed_.notify_all();
    }
  }

  static void CopyPicture(const std::uint8_t* topRow, std::ptrdiff_t stride, int width, int height,
                          std::vector<std::uint8_t>& picture) {
    const win::TStageTimer timer(win::TStage::FrameCopy);
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) std::memcpy(picture.data() + y * row, topRow + y * stride, row);
  }

  void RaiseFailure() {
    if (failure_) std::rethrow_exception(failure_);
  }

  TState& state_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queued_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool busy_ = false;
  bool ending_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

TKXTrackVideoWriter::TKXTrackVideoWriter(const std::string& path, const dshow::TVideoFileWriter::TSettings& settings,
                                         int width, int height, int framesPerSecondNum, int framesPerSecondDen)
    : state_(std::make_unique<TState>(path, settings, width, height, framesPerSecondNum, framesPerSecondDen)) {
  thread_ = std::make_unique<TEncodingThread>(*state_, std::size_t(width) * 3 * std::size_t(height));
}

TKXTrackVideoWriter::~TKXTrackVideoWriter() = default;

int TKXTrackVideoWriter::Width() const { return state_->file.Width(); }
int TKXTrackVideoWriter::Height() const { return state_->file.Height(); }
const std::string& TKXTrackVideoWriter::Codec() const { return state_->file.Codec(); }

void TKXTrackVideoWriter::WriteFrame(const std::uint8_t* topRow, std::ptrdiff_t stride) {
  TState& s = *state_;
  if (s.finished) throw std::runtime_error("cannot write the video \"" + s.path + "\": it is already finished");
  thread_->Queue(topRow, stride, s.file.Width(), s.file.Height());
}

void TKXTrackVideoWriter::Finish() {
  TState& s = *state_;
  if (s.finished) return;
  s.finished = true;
  thread_->Drain();
  s.file.Finish();
}

}  // namespace rastova::kxtrack
