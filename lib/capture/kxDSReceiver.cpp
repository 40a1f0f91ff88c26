/*
 * Checks window messages against the host's engine and routes the two it knows to the frame or
 * event handler. Event codes are drained from the graph's queue into flags, which gather in
 * events_ until TakeEvents hands them over and clears them. TKXCaptureWindow feeds the same path
 * from a window handle of its own.
 */
#include "lib/capture/kxDSReceiver.h"

#include <utility>

namespace rastova {

TKXGraphEvents& TKXGraphEvents::operator|=(const TKXGraphEvents& more) {
  complete = complete || more.complete;
  deviceLost = deviceLost || more.deviceLost;
  aborted = aborted || more.aborted;
  return *this;
}

TKXGraphEvents ReadGraphEvents(TKXDirectShow& engine) {
  TKXGraphEvents events;
  std::int32_t code = 0;
  while (engine.GetEventCode(code)) {
    if (code == dshow::EC_COMPLETE) events.complete = true;
    if (code == dshow::EC_DEVICE_LOST) events.deviceLost = true;
    if (code == dshow::EC_ERRORABORT) events.aborted = true;
  }
  // A drain without EC_COMPLETE leaves the engine's flag as it was.
  if (events.complete) engine.SetEndOfStream(true);
  return events;
}

TKXCaptureReceiver::TKXCaptureReceiver(std::function<TKXDirectShow*()> ownEngine)
    : ownEngine_(std::move(ownEngine)) {}

bool TKXCaptureReceiver::Receive(win::UINT msg, win::LPARAM lParam) {
  TKXDirectShow* engine = ownEngine_();
  if (!engine || lParam != reinterpret_cast<win::LPARAM>(engine)) return false;
  if (msg == engine->NewFrameMessage()) {
    NewFrame(*engine);
    return true;
  }
  if (msg == engine->EventMessage()) {
    GraphEvent(*engine);
    return true;
  }
  return false;
}

void TKXCaptureReceiver::NewFrame(TKXDirectShow& engine) {
  engine.SetFrameNotifyEnabled(false);
  if (engine.Connected() && OnNewFrame) OnNewFrame();
  engine.SetFrameNotifyEnabled(true);
}

void TKXCaptureReceiver::GraphEvent(TKXDirectShow& engine) {
  if (!engine.Connected()) return;
  if (OnEvent && OnEvent()) return;
  // Merged, so a device loss read earlier survives a later message that reports only completion.
  events_ |= ReadGraphEvents(engine);
}

TKXGraphEvents TKXCaptureReceiver::TakeEvents() { return std::exchange(events_, {}); }

// The lambda holds a reference, so the engine must outlive this window's messages.
TKXCaptureWindow::TKXCaptureWindow(TKXDirectShow& engine) : receiver_([&engine] { return &engine; }) {
  engine.SetNotifyWindow(handle_.Handle(), KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
}

TKXCaptureWindow::~TKXCaptureWindow() = default;

bool TKXCaptureWindow::event(QEvent* e) {
  if (e->type() != win::TWindowMessageEvent::EventType()) return QObject::event(e);
  const auto* message = static_cast<win::TWindowMessageEvent*>(e);
  // The result is dropped: a message of this type ends here even when the receiver ignores it.
  receiver_.Receive(message->Msg(), message->LParam());
  return true;
}

}  // namespace rastova
