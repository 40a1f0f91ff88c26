#pragma once
// Helpers for the capture engine's tests: a device list with only the
// cameras a test declares, virtual camera declarations, and a window that
// records the messages posted to it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include "lib/capture/kxDS.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/Messages.h"
#include "tests/platform/dshow/DShowTestSupport.h"

namespace rastova::test {

using dshow::TVirtualCameraConfig;
using dshow::TVirtualCapability;

// One capability of a virtual camera: its subtype and its one size.
inline TVirtualCapability Capability(const com::GUID& subtype, int width, int height, int fps = 100,
                                     com::DWORD bitRate = 0) {
  TVirtualCapability capability;
  capability.subtype = subtype;
  capability.minSize = capability.maxSize = capability.defaultSize = {width, height};
  capability.frameInterval = 10'000'000 / fps;
  capability.bitRate = bitRate;
  return capability;
}

inline TVirtualCameraConfig Camera(const std::string& name, std::vector<TVirtualCapability> capabilities) {
  TVirtualCameraConfig camera;
  camera.friendlyName = name;
  camera.capabilities = std::move(capabilities);
  return camera;
}

// Every test starts with no cameras but the ones it declares.
class CaptureTest : public ::testing::Test {
protected:
  dshow::testing::TDeclaredDevicesOnly devices_;
};

// A window whose posted messages are recorded; OnMessage, when set, runs
// for each one as the view's handler would.
class TMessageWindow : public QObject {
public:
  struct TMessage {
    win::UINT msg;
    win::WPARAM wParam;
    win::LPARAM lParam;
  };

  win::HWND Handle() const { return handle_.Handle(); }
  const std::vector<TMessage>& Messages() const { return messages_; }
  std::function<void(const TMessage&)> OnMessage;

  bool event(QEvent* e) override {
    if (e->type() != win::TWindowMessageEvent::EventType()) return QObject::event(e);
    const auto* message = static_cast<win::TWindowMessageEvent*>(e);
    messages_.push_back({message->Msg(), message->WParam(), message->LParam()});
    if (OnMessage) OnMessage(messages_.back());
    return true;
  }

private:
  std::vector<TMessage> messages_;
  win::TWindowHandle handle_{this};
};

// Processes posted events until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& condition, double seconds = 5.0) {
  return dshow::testing::WaitFor(
      [&] {
        QCoreApplication::processEvents();
        return condition();
      },
      seconds);
}

// Wraps the ISampleGrabber failure texts and others as the engine does.
inline std::string ConnectFailure(const std::string& step) { return "DirectShow connection failed: " + step; }

}  // namespace rastova::test
