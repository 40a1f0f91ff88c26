#pragma once
// The capture engine's two notification messages turned into calls, once
// for every host of an engine: the image view, whose window the engine
// posts to, and hosts without a view (kxtrack), which use TKXCaptureWindow.
//
// A message counts only when its lParam is the host's own engine and its
// number is one of the two the engine was told to post. The address is only
// compared, never followed, so a message from an engine that is gone (or
// someone else's) is ignored without being dereferenced.
//
// New frame: FrameNotifyEnabled is cleared while OnNewFrame runs, so that
// frames grabbed meanwhile post nothing, and set again afterwards; when the
// handler raises it stays cleared until the next Connect. OnNewFrame runs
// only while the engine is connected (a message still queued after a
// Disconnect raises nothing).
//
// Graph event (connected engine only): OnEvent runs first; when it is
// unassigned or says it left the events alone, the receiver reads them
// itself (ReadGraphEvents) and keeps what they said for TakeEvents.

#include <functional>

#include <QObject>

#include "lib/capture/kxDS.h"
#include "platform/win/Messages.h"

class QEvent;

namespace rastova {

// What a graph's queued events said.
struct TKXGraphEvents {
  bool complete = false;    // the file played to its end
  bool deviceLost = false;  // the device went away
  bool aborted = false;     // the graph stopped with an error

  bool StopsCapture() const { return deviceLost || aborted; }
  TKXGraphEvents& operator|=(const TKXGraphEvents& more);
};

// Fetches every queued event of the engine; completion also sets its EndOfStream.
TKXGraphEvents ReadGraphEvents(TKXDirectShow& engine);

class TKXCaptureReceiver {
public:
  // `ownEngine` tells the host's engine at the time of a message (null: none yet).
  explicit TKXCaptureReceiver(std::function<TKXDirectShow*()> ownEngine);

  // Handles one window message; true when it was one of the own engine's two.
  bool Receive(win::UINT msg, win::LPARAM lParam);

  std::function<void()> OnNewFrame;
  // Returns true when the handler read the events itself.
  std::function<bool()> OnEvent;

  // The events the receiver read itself since the last call.
  TKXGraphEvents TakeEvents();

private:
  void NewFrame(TKXDirectShow& engine);
  void GraphEvent(TKXDirectShow& engine);

  std::function<TKXDirectShow*()> ownEngine_;
  TKXGraphEvents events_;
};

// A window of its own for a host without a view: the engine is pointed at
// it (with KXM_DSHOWNEWFRAME and KXM_DSHOWEVENT) and its messages go to
// Receiver(). Must outlive the engine's streaming, or be destroyed after a
// Disconnect.
class TKXCaptureWindow : public QObject {
public:
  explicit TKXCaptureWindow(TKXDirectShow& engine);
  ~TKXCaptureWindow() override;

  TKXCaptureReceiver& Receiver() { return receiver_; }
  win::HWND Handle() const { return handle_.Handle(); }

  bool event(QEvent* e) override;

private:
  TKXCaptureReceiver receiver_;
  win::TWindowHandle handle_{this};
};

}  // namespace rastova
