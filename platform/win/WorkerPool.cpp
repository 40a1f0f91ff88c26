#include "platform/win/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace rastova::win {
namespace {

constexpr int kMostThreads = 8;
// Parts per thread: a part that a busy processor holds back delays the
// whole call by less when parts are small.
constexpr int kPartsPerThread = 8;

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// How long a thread that ran out of work keeps looking before it sleeps:
// splits come in bursts (a frame is converted, flipped and copied), and a
// sleeping thread takes tens of microseconds to wake on a busy machine.
// 50 us was too short for a burst with a copy of a frame between two
// splits: the threads slept, and a 640 x 480 conversion ran at about the
// speed of one thread.
constexpr auto kSpinTime = std::chrono::microseconds(200);

// Spins with the processor's pause hint until `ready` or kSpinTime passed.
template <class Ready>
bool SpinUntil(Ready&& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= deadline) return ready();
  }
}

// Parts are claimed with an atomic counter, not under the pool's lock:
// with the lock taken twice per part, the threads of a split queue up on
// it between parts. The lock is taken only to enter and leave a job.
struct TJob {
  TRangeFunction body;
  std::int64_t count, partSize;
  int parts;
  std::atomic<int> nextPart{0};
  std::atomic<int> unfinished{0};  // parts not yet done
  int helpers = 0;                 // pool threads inside the job, guarded by the pool's lock

  // Runs parts until none is left to claim.
  void RunParts() {
    for (int part; (part = nextPart.fetch_add(1, std::memory_order_relaxed)) < parts;) {
      const std::int64_t first = std::int64_t(part) * partSize;
      body(first, std::min(count, first + partSize));
      unfinished.fetch_sub(1, std::memory_order_release);
    }
  }
  bool Done() const { return unfinished.load(std::memory_order_acquire) == 0; }
};

class TPool {
public:
  explicit TPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~TPool() {
    {
      std::lock_guard lock(lock_);
      stopping_ = true;
      unclaimed_.store(1, std::memory_order_release);  // stops the spinning too
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Returns once every part is done and no pool thread touches the job.
  void Run(TJob& job) {
    job.unfinished.store(job.parts, std::memory_order_relaxed);
    std::unique_lock lock(lock_);
    waiting_.push_back(&job);
    unclaimed_.store(int(waiting_.size()), std::memory_order_release);
    if (sleepers_ > 0) work_.notify_all();
    lock.unlock();
    job.RunParts();
    lock.lock();
    Withdraw(job);
    const auto finished = [&] { return job.helpers == 0 && job.Done(); };
    if (finished()) return;
    // The helpers still run their last parts: wait for those without the
    // lock, then for the helpers to leave, which they do under it.
    lock.unlock();
    SpinUntil([&] { return job.Done(); });
    lock.lock();
    done_.wait(lock, finished);
  }

private:
  // Takes the job off the list (once its parts are all claimed), so that
  // no other thread enters it.
  void Withdraw(TJob& job) {
    const auto found = std::find(waiting_.begin(), waiting_.end(), &job);
    if (found == waiting_.end()) return;
    waiting_.erase(found);
    unclaimed_.store(int(waiting_.size()), std::memory_order_release);
  }

  void Help(TJob& job, std::unique_lock<std::mutex>& lock) {
    ++job.helpers;
    lock.unlock();
    job.RunParts();
    lock.lock();
    Withdraw(job);
    // The caller may return once this reaches 0: the job is not touched after.
    if (--job.helpers == 0 && job.Done()) done_.notify_all();
  }

  void Work() {
    std::unique_lock lock(lock_);
    for (;;) {
      if (waiting_.empty() && !stopping_) {
        lock.unlock();
        SpinUntil([&] { return unclaimed_.load(std::memory_order_acquire) > 0; });
        lock.lock();
      }
      ++sleepers_;
      work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      --sleepers_;
      if (waiting_.empty()) return;
      Help(*waiting_.front(), lock);
    }
  }

  std::mutex lock_;
  std::condition_variable work_, done_;
  std::deque<TJob*> waiting_;        // jobs that may have parts nobody has claimed yet
  std::atomic<int> unclaimed_{0};    // waiting_.size(), for the spinning threads
  int sleepers_ = 0;                 // threads in work_.wait, guarded by lock_
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

TPool& Pool() {
  static TPool pool(ParallelWidth() - 1);
  return pool;
}

}  // namespace

int ParallelWidth() {
  static const int width = std::min(UsableProcessors(), kMostThreads);
  return width;
}

void ParallelFor(std::int64_t count, std::int64_t minimumPart, TRangeFunction body) {
  if (count <= 0) return;
  minimumPart = std::max<std::int64_t>(minimumPart, 1);
  const std::int64_t parts = std::min<std::int64_t>(count / minimumPart, std::int64_t(ParallelWidth()) * kPartsPerThread);
  if (parts < 2 || ParallelWidth() < 2) {
    body(0, count);
    return;
  }
  const std::int64_t partSize = (count + parts - 1) / parts;
  TJob job{body, count, partSize, int((count + partSize - 1) / partSize)};
  Pool().Run(job);
}

void ParallelRows(std::int64_t rows, std::int64_t pixelsPerRow, TRangeFunction body) {
  if (rows * pixelsPerRow < kParallelPixels) {
    body(0, rows);
    return;
  }
  // Parts of at least a sixteenth of a megapixel keep the waking worth it.
  const std::int64_t minimumRows = std::max<std::int64_t>(1, (kParallelPixels / 16) / std::max<std::int64_t>(pixelsPerRow, 1));
  ParallelFor(rows, minimumRows, body);
}

}  // namespace rastova::win
