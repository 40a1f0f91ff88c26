#pragma once
// Helpers for the capture engine's tests: a device list with only the
// cameras a test declares, virtual camera declarations, and a window that
// records the messages posted to it.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/core/kxException.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/Messages.h"
#include "tests/platform/dshow/DShowTestSupport.h"
#include "tests/support/RaisedText.h"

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

// While it lives, a class of the capture layer is made by `factory`, or
// cannot be made at all when the factory is empty.
class TClassOverride {
public:
  TClassOverride(const com::CLSID& clsid, com::TClassFactory factory) : clsid_(clsid) {
    if (factory)
      com::RegisterClassFactory(clsid, std::move(factory));
    else
      com::UnregisterClassFactory(clsid);
  }
  ~TClassOverride() {
    for (const auto& entry : com::detail::PlatformClasses())
      if (entry.clsid == clsid_) com::RegisterClassFactory(clsid_, entry.factory);
  }
  TClassOverride(const TClassOverride&) = delete;
  TClassOverride& operator=(const TClassOverride&) = delete;

private:
  com::CLSID clsid_;
};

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
    const auto* message = win::WindowMessageOf(e);
    if (!message) return QObject::event(e);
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

// The share of a 24-bit bitmap's pixels that equal the scene camera's
// background at the same place, with row 0 at the top (or, flipped, at the
// bottom). The moving objects cover the rest; the background's grain makes a
// picture upside down match far less.
inline double BackgroundMatch(TKXBitmap& bitmap, bool flipped = false) {
  const int width = bitmap.Width(), height = bitmap.Height();
  if (bitmap.PixelFormat() != kx24RGB || width <= 0 || height <= 0) return 0;
  std::vector<std::uint8_t> background(std::size_t(width) * height * 3);
  dshow::RenderScene(width, height, 0, 0, background.data());
  std::int64_t equal = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(flipped ? height - 1 - y : y);
    const std::uint8_t* expected = background.data() + std::size_t(y) * width * 3;
    for (int x = 0; x < width * 3; x += 3) equal += std::equal(row + x, row + x + 3, expected + x);
  }
  return double(equal) / (double(width) * height);
}

// Whether every pixel byte of the bitmap is 0.
inline bool AllZero(TKXBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    if (std::any_of(row, row + bitmap.Width() * 3, [](std::uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

}  // namespace rastova::test
