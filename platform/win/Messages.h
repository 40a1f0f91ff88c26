#pragma once
// Window handles and posted window messages.
//
// A window handle is an id in a process-wide table that maps it to the Qt
// object receiving its messages. PostMessage may be called from any thread:
// it looks the id up under the table's lock and posts a TWindowMessageEvent
// through the Qt event loop; the receiver reads it with WindowMessageOf. A handle whose window is gone simply fails.

#include <cstddef>
#include <cstdint>

#include <QEvent>

class QObject;

namespace rastova::win {

using HWND = std::uintptr_t;  // 0 is "no window"
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

// Posts msg to the window; false when the handle names no live window.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Asks a widget window to repaint all of itself, without erasing first;
// from any thread. False when the handle names no live widget.
bool InvalidateWindow(HWND window);

// The object behind a live handle, null for none. Use it on the thread the
// object lives on, and only while the handle lives.
QObject* WindowObject(HWND window);

// The event a window's receiver gets for each posted message.
class TWindowMessageEvent : public QEvent {
public:
  static QEvent::Type EventType();

  TWindowMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam);

  // Messages are posted at every frame: events live in a fixed set of
  // reused slots, so that posting allocates nothing while few wait at
  // once. Qt deletes the events it delivers through these.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  UINT Msg() const { return msg_; }
  WPARAM WParam() const { return wParam_; }
  LPARAM LParam() const { return lParam_; }

private:
  UINT msg_;
  WPARAM wParam_;
  LPARAM lParam_;
};

// The message a posted event carries, null for any other event. Receivers
// read their messages through it, so that ThreadSanitizer sees the hand-off
// from the posting thread, which happens inside Qt's event queue.
const TWindowMessageEvent* WindowMessageOf(const QEvent* event);

// Owns one entry of the handle table for as long as it lives. The receiver
// must outlive the handle (make the handle a member of the receiver).
class TWindowHandle {
public:
  explicit TWindowHandle(QObject* receiver);
  ~TWindowHandle();
  TWindowHandle(const TWindowHandle&) = delete;
  TWindowHandle& operator=(const TWindowHandle&) = delete;

  HWND Handle() const { return handle_; }

private:
  HWND handle_;
};

}  // namespace rastova::win
