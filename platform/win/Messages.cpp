#include "platform/win/Messages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QCoreApplication>
#include <QObject>
#include <QWidget>

#include "platform/win/ThreadSanitizer.h"

namespace rastova::win {
namespace {

class THandleTable {
public:
  HWND Add(QObject* receiver) {
    std::lock_guard lock(mutex_);
    const HWND handle = ++lastHandle_;  // ids are never reused
    receivers_.emplace(handle, receiver);
    return handle;
  }

  void Remove(HWND handle) {
    std::lock_guard lock(mutex_);
    receivers_.erase(handle);
  }

  bool Post(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Posting under the lock keeps the receiver alive until the event is
    // queued; Qt drops queued events of an object when it is destroyed.
    std::lock_guard lock(mutex_);
    const auto found = receivers_.find(handle);
    if (found == receivers_.end()) return false;
    auto* event = new TWindowMessageEvent(msg, wParam, lParam);
    ReleaseHandOff(event);
    QCoreApplication::postEvent(found->second, event);
    return true;
  }

  bool Invalidate(HWND handle) {
    std::lock_guard lock(mutex_);
    const auto found = receivers_.find(handle);
    auto* widget = found == receivers_.end() ? nullptr : qobject_cast<QWidget*>(found->second);
    if (!widget) return false;
    // Queued to the widget's thread as a call of its update slot, which only
    // Qt reads there (a queued lambda of ours would be read unseen by
    // ThreadSanitizer); Qt drops it if the widget dies first.
    QMetaObject::invokeMethod(widget, "update", Qt::QueuedConnection);
    return true;
  }

  QObject* Find(HWND handle) {
    std::lock_guard lock(mutex_);
    const auto found = receivers_.find(handle);
    return found == receivers_.end() ? nullptr : found->second;
  }

private:
  std::mutex mutex_;
  HWND lastHandle_ = 0;
  std::unordered_map<HWND, QObject*> receivers_;
};

THandleTable& Table() {
  static THandleTable table;
  return table;
}

// Room for the message events in flight, in static storage: posting takes a
// free slot and Qt's delete of a delivered event gives it back, so posting
// allocates nothing until more events wait at once than there are slots
// (then they come from the heap). Constant initialised and never
// destroyed, so events Qt deletes late at exit still find it. A spin
// lock: the posting threads and the user-interface thread hold it for a
// few instructions.
class TEventSlots {
public:
  constexpr TEventSlots() {
    for (std::size_t i = 0; i < kSlots; ++i) free_[i] = i;
  }

  void* Take(std::size_t size) {
    if (kUseSlots && size <= sizeof(TWindowMessageEvent)) {
      const TSpin spin(busy_);
      if (freeCount_ > 0) return slots_[free_[--freeCount_]].bytes;
    }
    return ::operator new(size);
  }

  void Give(void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto first = reinterpret_cast<std::uintptr_t>(slots_);
    if (address < first || address >= first + sizeof slots_) {
      ::operator delete(block);
      return;
    }
    const TSpin spin(busy_);
    free_[freeCount_++] = (address - first) / sizeof(TSlot);
  }

private:
  class TSpin {
  public:
    explicit TSpin(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~TSpin() { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag& flag_;
  };

  // AddressSanitizer tells a delivered event's use only in heap memory.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kUseSlots = false;
#else
  static constexpr bool kUseSlots = true;
#endif
  struct TSlot {
    alignas(TWindowMessageEvent) std::byte bytes[sizeof(TWindowMessageEvent)];
  };
  // Far more than the frame and update notices that wait at once.
  static constexpr std::size_t kSlots = 64;
  std::atomic_flag busy_;
  TSlot slots_[kSlots] = {};
  std::size_t free_[kSlots] = {};
  std::size_t freeCount_ = kSlots;
};

constinit TEventSlots eventSlots;

}  // namespace

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return Table().Post(window, msg, wParam, lParam);
}

bool InvalidateWindow(HWND window) { return Table().Invalidate(window); }

QObject* WindowObject(HWND window) { return Table().Find(window); }

const TWindowMessageEvent* WindowMessageOf(const QEvent* event) {
  AcquireHandOff(event);
  if (event->type() != TWindowMessageEvent::EventType()) return nullptr;
  return static_cast<const TWindowMessageEvent*>(event);
}

QEvent::Type TWindowMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

TWindowMessageEvent::TWindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
    : QEvent(EventType()), msg_(msg), wParam_(wParam), lParam_(lParam) {}

void* TWindowMessageEvent::operator new(std::size_t size) { return eventSlots.Take(size); }

void TWindowMessageEvent::operator delete(void* block, std::size_t) { eventSlots.Give(block); }

TWindowHandle::TWindowHandle(QObject* receiver) : handle_(Table().Add(receiver)) {}

TWindowHandle::~TWindowHandle() { Table().Remove(handle_); }

}  // namespace rastova::win
