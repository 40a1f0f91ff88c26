#pragma once
// A fixed set of items, made once and reused, passed in order between a
// producer and a consumer on two threads: the producer takes a free item,
// fills it and queues it; the consumer takes the oldest queued item, works
// on it and lets it go, free again. The producer waits while every item is
// queued or out, so nothing is ever dropped or overwritten, and nothing is
// allocated after construction.
//
// Close wakes every wait for good: the producer gets no free item any more,
// and what is queued stays there to be taken (a consumer finishing the
// file). Discard closes too and frees what is queued untaken (a consumer
// giving up). Who runs the threads, and how either side tells the other why
// it stopped, is the user's.
//
// An item taken is held as a TLease: letting the lease go (on any thread)
// frees the item, so an item can change hands, and is never held twice.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rastova::kxtrack {

template <class T>
class TKXTrackBoundedQueue {
public:
  // Frees its item into the queue it came from; empty leases free nothing.
  struct TGiveBack {
    TKXTrackBoundedQueue* queue = nullptr;
    void operator()(T* item) const {
      if (queue) queue->Free(item);
    }
  };
  using TLease = std::unique_ptr<T, TGiveBack>;

  explicit TKXTrackBoundedQueue(std::vector<std::unique_ptr<T>> items)
      : items_(std::move(items)), free_(items_.size()), queued_(items_.size()) {
    for (const std::unique_ptr<T>& item : items_) free_.Push(item.get());
  }
  TKXTrackBoundedQueue(const TKXTrackBoundedQueue&) = delete;
  TKXTrackBoundedQueue& operator=(const TKXTrackBoundedQueue&) = delete;
  // Every lease must be gone first.
  ~TKXTrackBoundedQueue() = default;

  // Producer: the item freed longest ago, waiting while none is free; empty
  // once the queue is closed.
  TLease AcquireFree() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return closed_ || !free_.Empty(); });
    if (closed_) return TLease(nullptr, {this});
    return TLease(free_.Pop(), {this});
  }

  // Producer: queues a filled item behind the others. An item queued after
  // the close is freed instead.
  void Queue(TLease item) {
    {
      std::lock_guard lock(lock_);
      if (closed_) {
        free_.Push(item.release());
      } else {
        queued_.Push(item.release());
      }
    }
    changed_.notify_all();
  }

  // Consumer: the oldest queued item, waiting at most `wait`; empty when
  // none came in time.
  TLease Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(lock_);
    if (!changed_.wait_for(lock, wait, [&] { return closed_ || !queued_.Empty(); })) return TLease(nullptr, {this});
    return TLease(queued_.Empty() ? nullptr : queued_.Pop(), {this});
  }
  // Consumer: the oldest queued item, waiting for one; empty once the queue
  // is closed and empty.
  TLease Take() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return closed_ || !queued_.Empty(); });
    return TLease(queued_.Empty() ? nullptr : queued_.Pop(), {this});
  }

  // Waits until every item is free again, or the queue is closed; true when
  // all are free.
  bool WaitUntilAllFree() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return closed_ || free_.Size() == items_.size(); });
    return free_.Size() == items_.size();
  }

  void Close() {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  void Discard() {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
      while (!queued_.Empty()) free_.Push(queued_.Pop());
    }
    changed_.notify_all();
  }

private:
  // First in, first out, within a capacity fixed at construction.
  class TRing {
  public:
    explicit TRing(std::size_t capacity) : slots_(capacity) {}
    bool Empty() const { return size_ == 0; }
    std::size_t Size() const { return size_; }
    void Push(T* item) { slots_[(first_ + size_++) % slots_.size()] = item; }
    T* Pop() {
      T* item = slots_[first_];
      first_ = (first_ + 1) % slots_.size();
      --size_;
      return item;
    }

  private:
    std::vector<T*> slots_;
    std::size_t first_ = 0, size_ = 0;
  };

  void Free(T* item) {
    {
      std::lock_guard lock(lock_);
      free_.Push(item);
    }
    changed_.notify_all();
  }

  const std::vector<std::unique_ptr<T>> items_;
  std::mutex lock_;
  std::condition_variable changed_;
  TRing free_;
  TRing queued_;
  bool closed_ = false;
};

}  // namespace rastova::kxtrack
