#pragma once
// A view placed on a shown host widget, as on a form, and the small helpers
// the view tests share.

#include <functional>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include "lib/view/RastovaView.h"

namespace rastova::testing {

// Waits, processing events, until `done` holds; generous for loaded machines.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  return QTest::qWaitFor(done, timeoutMs);
}

// Lets queued events (posted messages, repaints) run a few times.
inline void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct TPlacedView {
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  TRastovaView* view;  // owned by host

  TPlacedView(int width, int height, TBorderStyle border = bsSingle) : view(new TRastovaView(host.get())) {
    host->resize(width + 20, height + 20);
    view->SetBorderStyle(border);
    view->setGeometry(0, 0, width, height);
    host->show();
    WaitFor([this] { return view->HandleAllocated() && view->isVisible(); });
  }

  // Gives the view a kx24RGB image filled with `color` (0xRRGGBB).
  void SetImage(int width, int height, std::int32_t color = 0x808080) {
    view->Bitmap()->Allocate(width, height, color, 255);
    view->Update();
  }
};

// The widget's painted client pixel at client (x, y), as 0xRRGGBB.
inline std::int32_t GrabbedPixel(const QImage& grabbed, const TRastovaView& view, int x, int y) {
  return static_cast<std::int32_t>(grabbed.pixel(x + view.ClientOriginX(), y + view.ClientOriginY()) & 0xFFFFFF);
}

// The back buffer's pixel at (x, y), as 0xRRGGBB.
inline std::int32_t BackBufferPixel(TRastovaView& view, int x, int y) {
  return KXColor24(view.BackBuffer().GetPixelRGB(x, y));
}

}  // namespace rastova::testing
