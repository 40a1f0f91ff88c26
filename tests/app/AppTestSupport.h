#pragma once
// The application's two windows made as start-up makes them, over a device
// list that holds only the cameras a test declares, with message boxes
// recorded instead of shown.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QMouseEvent>
#include <QTest>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/view/RastovaView.h"
#include "tests/platform/dshow/DShowTestSupport.h"
#include "tests/support/TempFolder.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

namespace rastova::test {

// Waits, processing events, until `done` holds; generous for loaded machines.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  return QTest::qWaitFor(done, timeoutMs);
}

class AppTest : public ::testing::Test {
protected:
  AppTest() {
    previousPresenter_ = SetMessagePresenter(
        [this](TMessageKind, const std::string& text) { messages.push_back(text); });
  }
  ~AppTest() override {
    dialog.reset();
    form.reset();
    SetMessagePresenter(previousPresenter_);
  }

  // Start-up: the main window, then the dialog; the main window is shown.
  void Start() {
    form = std::make_unique<TMainForm>();
    dialog = std::make_unique<TVideoInputForm>();
    form->show();
    ASSERT_TRUE(WaitUntil([this] { return form->RastovaView1->HandleAllocated(); }));
    const TNotifyEvent handler = form->RastovaView1->OnDShowNewFrame;
    form->RastovaView1->OnDShowNewFrame = [this, handler](TObject* sender) {
      handler(sender);
      ++framesHandled;
    };
  }

  // Picks a device and the format line `formatRow` in the dialog's controls.
  void ChooseDevice(int deviceIndex, int formatRow) {
    dialog->cmbInputs->setCurrentIndex(deviceIndex);
    emit dialog->cmbInputs->activated(deviceIndex);  // as a user's choice does
    QListWidgetItem* item = dialog->lbxFormats->item(formatRow);
    ASSERT_NE(item, nullptr);
    const QRect line = dialog->lbxFormats->visualItemRect(item);
    dialog->show();
    QTest::mouseClick(dialog->lbxFormats->viewport(), Qt::LeftButton, {}, line.center());
    dialog->hide();
  }

  void ClickCapture() { QTest::mouseClick(form->CaptureButton, Qt::LeftButton); }

  // Lets `count` more frames through the tracking step.
  bool RunFrames(int count) {
    const std::int64_t target = framesHandled + count;
    return WaitUntil([&] { return framesHandled >= target; });
  }

  // Drags over the first view from one bitmap pixel to another.
  void DragOverFrame(int x1, int y1, int x2, int y2) {
    TRastovaView* view = form->RastovaView1;
    const auto widgetPoint = [view](int x, int y) {
      return QPoint(view->BitmapToScreenX(x) + view->ClientOriginX(), view->BitmapToScreenY(y) + view->ClientOriginY());
    };
    QTest::mousePress(view, Qt::LeftButton, {}, widgetPoint(x1, y1));
    const QPoint to = widgetPoint(x2, y2);
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
  }

  dshow::testing::TDeclaredDevicesOnly devices;
  // Remembered choices go to a folder of the test's own, never the user's.
  TTempFolder stateHome;
  TScopedEnv stateHomeVariable{"XDG_STATE_HOME", stateHome.Path().string()};
  std::vector<std::string> messages;
  std::int64_t framesHandled = 0;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<TVideoInputForm> dialog;

private:
  TMessagePresenter previousPresenter_;
};

}  // namespace rastova::test
