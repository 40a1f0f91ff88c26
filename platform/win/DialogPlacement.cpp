/*
 * Centres the next dialog or popup by watching the application's events for its Show event.
 * Installing puts a filter object into a per-thread slot; the filter picks an area, handles one
 * window and detaches itself. The spent object stays in the slot until the next install or
 * removal, so the installed query also asks whether it is done.
 */
#include "platform/win/DialogPlacement.h"

#include <memory>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace rastova::win {
namespace {

bool IsDialogWindow(const QWidget* widget) {
  if (!widget->isWindow()) return false;
  const Qt::WindowType type = widget->windowType();
  return type == Qt::Dialog || type == Qt::Popup || type == Qt::Sheet;
}

// The main window stands in when no window is active.
QWidget* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(widget)) return widget;
  }
  return nullptr;
}

// Evaluated when the dialog is shown, not at installation. The dialog may already be the active
// window, so the main window then chooses the screen; with no screen the empty result leaves the
// dialog unmoved.
QRect ScreenArea(QWidget* dialog) {
  QWidget* form = QApplication::activeWindow();
  if (!form || form == dialog) form = MainWindow();
  QScreen* screen = form ? form->screen() : nullptr;
  if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
  return screen ? screen->geometry() : QRect();
}

class TPlacementHook final : public QObject {
public:
  explicit TPlacementHook(QWidget* form) : form_(form) { qApp->installEventFilter(this); }
  ~TPlacementHook() override { qApp->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override;
  bool Done() const { return done_; }

private:
  QPointer<QWidget> form_;  // the active window at installation, if any
  bool done_ = false;
};

thread_local std::unique_ptr<TPlacementHook> installedHook;

bool TPlacementHook::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
  auto* window = static_cast<QWidget*>(watched);
  if (!IsDialogWindow(window)) return false;
  // form_ turns null if the remembered window is destroyed meanwhile; the screen then takes over.
  const QRect area = form_ ? form_->frameGeometry() : ScreenArea(window);
  if (!area.isEmpty()) window->move(CentredPosition(area, window->frameGeometry().size()));
  // One window only; the object itself goes when the hook is removed or
  // replaced, never from inside its own filter.
  done_ = true;
  qApp->removeEventFilter(this);
  return false;
}

}  // namespace

void InstallDialogPlacementHook(int placement) {
  RemoveDialogPlacementHook();
  if (placement != dpActiveForm && placement != dpScreen) return;
  QWidget* form = placement == dpActiveForm ? QApplication::activeWindow() : nullptr;
  installedHook = std::make_unique<TPlacementHook>(form);
}

void RemoveDialogPlacementHook() { installedHook.reset(); }

bool DialogPlacementHookInstalled() { return installedHook && !installedHook->Done(); }

// Area left 100 and width 800 with window width 301 give 100 + 500 / 2 = 350. A window 100 wider
// than its area gets -99 / 2 = -49 and overhangs on both sides.
QPoint CentredPosition(const QRect& area, const QSize& window) {
  return {area.left() + (area.width() - window.width() + 1) / 2,
          area.top() + (area.height() - window.height() + 1) / 2};
}

}  // namespace rastova::win
