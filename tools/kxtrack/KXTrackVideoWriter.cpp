#include "tools/kxtrack/KXTrackVideoWriter.h"

#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win/StageTimes.h"

namespace rastova::kxtrack {
namespace {

// Frames handed over but not yet encoded, at most: one being encoded and
// one waiting keep the thread busy while the caller works on the next.
constexpr std::size_t kQueueDepth = 2;

}  // namespace

struct TKXTrackVideoWriter::TState {
  TState(const std::string& path, const dshow::TVideoFileWriter::TSettings& settings, int width, int height,
         int rateNum, int rateDen)
      : path(path), file(path, settings, width, height, rateNum, rateDen) {}

  std::string path;
  dshow::TVideoFileWriter file;
  bool finished = false;

  void EncodeFrame(TKXBitmap& frame) {
    const win::TStageTimer timer(win::TStage::Encoding);
    const std::uint8_t* top = frame.ScanLine(0);
    const std::ptrdiff_t stride = frame.Height() > 1 ? frame.ScanLine(1) - top : std::ptrdiff_t(frame.RowLength());
    file.WriteFrame(top, stride);
  }
};

// The frames queued in order, and the thread that encodes them.
class TKXTrackVideoWriter::TEncodingThread {
public:
  explicit TEncodingThread(TState& state) : state_(state), queue_(MakeSlots()) {
    thread_ = std::thread([this] { Run(); });
  }
  // Lets go of what is still queued: a writer destroyed unfinished.
  ~TEncodingThread() {
    queue_.Discard();
    if (thread_.joinable()) thread_.join();
  }
  TEncodingThread(const TEncodingThread&) = delete;
  TEncodingThread& operator=(const TEncodingThread&) = delete;

  // Queues the frame, waiting for room.
  void Queue(TKXTrackFrameLease frame) {
    TSlots::TLease slot = queue_.AcquireFree();
    if (!slot) RaiseFailure();  // closed only by a failure before Drain
    slot->frame = std::move(frame);
    queue_.Queue(std::move(slot));
  }

  // Waits until everything queued is encoded, ends the thread and raises
  // its failure, if any.
  void Drain() {
    queue_.WaitUntilAllFree();
    queue_.Close();
    thread_.join();
    RaiseFailure();
  }

private:
  struct TSlot {
    TKXTrackFrameLease frame;
  };
  using TSlots = TKXTrackBoundedQueue<TSlot>;

  static std::vector<std::unique_ptr<TSlot>> MakeSlots() {
    std::vector<std::unique_ptr<TSlot>> slots;
    for (std::size_t i = 0; i < kQueueDepth; ++i) slots.push_back(std::make_unique<TSlot>());
    return slots;
  }

  void Run() {
    while (TSlots::TLease slot = queue_.Take()) {
      try {
        state_.EncodeFrame(slot->frame->bitmap);
      } catch (...) {
        // Written before the queue closes, read after a wait saw it closed
        // (or after the join): the queue's lock orders the two.
        failure_ = std::current_exception();
        queue_.Discard();
      }
      slot->frame.reset();
    }
  }

  void RaiseFailure() {
    if (failure_) std::rethrow_exception(failure_);
  }

  TState& state_;
  TSlots queue_;
  std::exception_ptr failure_;
  std::thread thread_;
};

TKXTrackVideoWriter::TKXTrackVideoWriter(const std::string& path, const dshow::TVideoFileWriter::TSettings& settings,
                                         int width, int height, int framesPerSecondNum, int framesPerSecondDen)
    : state_(std::make_unique<TState>(path, settings, width, height, framesPerSecondNum, framesPerSecondDen)),
      thread_(std::make_unique<TEncodingThread>(*state_)) {}

TKXTrackVideoWriter::~TKXTrackVideoWriter() = default;

int TKXTrackVideoWriter::Width() const { return state_->file.Width(); }
int TKXTrackVideoWriter::Height() const { return state_->file.Height(); }
const std::string& TKXTrackVideoWriter::Codec() const { return state_->file.Codec(); }

void TKXTrackVideoWriter::WriteFrame(TKXTrackFrameLease frame) {
  TState& s = *state_;
  if (s.finished) throw std::runtime_error("cannot write the video \"" + s.path + "\": it is already finished");
  thread_->Queue(std::move(frame));
}

void TKXTrackVideoWriter::Finish() {
  TState& s = *state_;
  if (s.finished) return;
  s.finished = true;
  thread_->Drain();
  s.file.Finish();
}

}  // namespace rastova::kxtrack
