#include "platform/win/Messages.h"

#include <mutex>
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

TWindowHandle::TWindowHandle(QObject* receiver) : handle_(Table().Add(receiver)) {}

TWindowHandle::~TWindowHandle() { Table().Remove(handle_); }

}  // namespace rastova::win
