/*
 * Holds the behaviour shared by image views and leaves the refresh itself to the derived class's
 * Update. Setters ignore an unchanged value; otherwise they store the new one and call Update, as
 * do UnlockPaint and UnlockUpdate when their count reaches zero. The window handle is made on
 * first demand, and messages posted to it come back through event to WindowMessage. Apart from the
 * class, a process-wide cursor table is filled once and then only read.
 */
#include "lib/view/kxView.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPalette>
#include <QShowEvent>

#include "lib/settings/kxSettings.h"

namespace rastova {

namespace {

// The cursor images are ours to choose: the forty ids take the platform's
// shapes, the default view cursor the cross hair.
Qt::CursorShape CursorShapeOf(std::int32_t id) {
  static constexpr std::array shapes{
      Qt::ArrowCursor,     Qt::PointingHandCursor, Qt::OpenHandCursor,  Qt::ClosedHandCursor, Qt::SizeAllCursor,
      Qt::SizeHorCursor,   Qt::SizeVerCursor,      Qt::CrossCursor,     Qt::SizeFDiagCursor,   Qt::SizeBDiagCursor,
      Qt::IBeamCursor,     Qt::WaitCursor,         Qt::BusyCursor,      Qt::ForbiddenCursor,   Qt::UpArrowCursor,
      Qt::SplitHCursor,    Qt::SplitVCursor,       Qt::WhatsThisCursor, Qt::DragMoveCursor,    Qt::DragCopyCursor,
  };
  if (id == kxDefaultViewCursor) return Qt::CrossCursor;
  // Twenty shapes serve forty ids, so the remainder uses each shape twice: 1778 and 1798 both give
  // the arrow.
  return shapes[static_cast<std::size_t>(id - kxFirstViewCursor) % shapes.size()];
}

std::map<std::int32_t, QCursor>& CursorTable() {
  static std::map<std::int32_t, QCursor> table;
  return table;
}

TColor ToColor(const QColor& color) {
  return RGBColor(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                  static_cast<std::uint8_t>(color.blue()));
}

}  // namespace

void RegisterViewCursors() {
  auto& table = CursorTable();
  if (!table.empty()) return;
  for (std::int32_t id = kxFirstViewCursor; id <= kxLastViewCursor; ++id) table.emplace(id, QCursor(CursorShapeOf(id)));
}

bool ViewCursorsRegistered() { return !CursorTable().empty(); }

QCursor ScreenCursor(std::int32_t id) {
  const auto& table = CursorTable();
  const auto found = table.find(id);
  return found != table.end() ? found->second : QCursor(Qt::ArrowCursor);
}

TKXView::TKXView(QWidget* owner)
    : QWidget(owner),
      backBuffer_(std::make_unique<TKXBitmap>()),
      background_(ToColor(QApplication::palette().color(QPalette::Button))) {
  // The view paints every pixel of its client area itself, from the back buffer.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // The copy to the window reads the back buffer as one top-down block.
  backBuffer_->SetFileThreshold(std::numeric_limits<std::int64_t>::max());
  backBuffer_->SetRowOrder(kxTopDown);
  backBuffer_->Allocate(10, 10, kx24RGB);
}

// Derived parts are already gone here, so a listener hearing code 1 must not call a pure virtual
// member through the view pointer. The handle, if one was made, still exists during that call.
TKXView::~TKXView() {
  destroying_ = true;
  // Listeners hear a last call with code 1, then the records go.
  NotifyListeners(1);
  listeners_.clear();
}

win::HWND TKXView::Handle() {
  if (!handle_) {
    handle_ = std::make_unique<win::TWindowHandle>(this);
    // handle_ is set before the hook runs, so the hook can call Handle() or PostToSelf without
    // making a second handle.
    AfterWindowCreated();
  }
  return handle_->Handle();
}

win::HWND TKXView::HandleIfAllocated() const { return handle_ ? handle_->Handle() : 0; }

bool TKXView::IsPlaced() const { return parentWidget() != nullptr; }

// The fallback uses the full width, frame included: with off-screen painting on, an unplaced view
// 200 wide with a frame of 2 gives 200, not 196.
std::int32_t TKXView::ClientExtentX() const {
  if (IsPlaced() && HandleAllocated()) return ClientWidth();
  return paintWhenOffScreen_ ? width() : 50;
}

std::int32_t TKXView::ClientExtentY() const {
  if (IsPlaced() && HandleAllocated()) return ClientHeight();
  return paintWhenOffScreen_ ? height() : 50;
}

// A widget narrower than its two frame sides gives 0: width 3 with frame 2 is max(0, -1).
std::int32_t TKXView::ClientWidth() const { return std::max(0, width() - 2 * FrameWidth()); }
std::int32_t TKXView::ClientHeight() const { return std::max(0, height() - 2 * FrameHeight()); }

void TKXView::SetBorderStyle(TBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  updateReason_ = 4;
  Update();
}

void TKXView::SetCtl3D(bool value) {
  if (value == ctl3D_) return;
  ctl3D_ = value;
  updateReason_ = 4;
  Update();
}

std::int32_t TKXView::FrameWidth() const {
  if (borderStyle_ == bsNone) return 0;
  const TKXGlobalSettings* settings = SettingsInstance();
  if (!settings) return ctl3D_ ? 2 : 1;
  return ctl3D_ ? settings->EdgeWidth() : settings->BorderWidth();
}

std::int32_t TKXView::FrameHeight() const {
  if (borderStyle_ == bsNone) return 0;
  const TKXGlobalSettings* settings = SettingsInstance();
  if (!settings) return ctl3D_ ? 2 : 1;
  return ctl3D_ ? settings->EdgeHeight() : settings->BorderHeight();
}

void TKXView::SetBackground(TColor color) {
  if (color == background_) return;
  background_ = color;
  backgroundChanged_ = true;
  updateReason_ = 4;
  Update();
}

void TKXView::SetBackgroundStyle(TKXBackgroundStyle style) {
  if (style == backgroundStyle_) return;
  backgroundStyle_ = style;
  backgroundChanged_ = true;
  updateReason_ = 4;
  Update();
}

void TKXView::SetOuterMargin(std::int32_t margin) {
  if (margin == outerMargin_) return;
  outerMargin_ = std::max(0, margin);
  updateReason_ = 4;
  Update();
}

void TKXView::SetScrollBars(TScrollStyle style) {
  if (style == scrollBars_) return;
  scrollBars_ = style;
  Update();
}

void TKXView::ViewChange(std::int32_t kind) {
  if (OnViewChange) OnViewChange(this, kind);
  NotifyListeners(8);
}

void TKXView::Invalidate() { QWidget::update(); }

void TKXView::Paint() {
  // repaint draws before it returns, so Paint must not be called from inside a paint event, where
  // it would recurse.
  if (PaintingPossible() && isVisible()) repaint();
}

bool TKXView::PaintingPossible() const {
  if (paintWhenOffScreen_) return true;
  return HandleAllocated() && IsPlaced() && ClientExtentX() != 0 && ClientExtentY() != 0;
}

std::int32_t TKXView::LockPaint() { return ++paintLock_; }

std::int32_t TKXView::UnlockPaint() {
  // Only the step from 1 to 0 refreshes: after two locks the first unlock gives 1 and the second
  // calls Update. An unlock without a lock stays at 0 and does nothing.
  if (paintLock_ > 0 && --paintLock_ == 0) Update();
  return paintLock_;
}

std::int32_t TKXView::UnlockPaintSilent() {
  if (paintLock_ > 0) --paintLock_;
  return paintLock_;
}

std::int32_t TKXView::LockUpdate() { return ++updateLock_; }

std::int32_t TKXView::UnlockUpdate() {
  if (updateLock_ > 0 && --updateLock_ == 0) Update();
  return updateLock_;
}

void TKXView::AddListener(TKXViewListener listener, const void* context) {
  listeners_.push_back({std::move(listener), context});
}

void TKXView::RemoveListener(const void* context) {
  // Adding does not check for duplicates, so this drops every record that carries the context.
  std::erase_if(listeners_, [context](const TListenerRecord& record) { return record.context == context; });
}

// A listener removed during a walk can still be called in it, so its context must stay valid until
// the walk ends. One added during a walk waits for the next notification. A listener must not
// delete the view, because the walk writes to it on leaving.
void TKXView::NotifyListeners(std::int32_t code) {
  // A listener may remove itself (or others) while being called: walk a
  // copy. Views notify on every frame, so the outermost walk reuses one
  // buffer; a notification raised from inside a listener copies afresh.
  std::vector<TListenerRecord> nested;
  const bool outermost = !notifying_;
  std::vector<TListenerRecord>& records = outermost ? notified_ : nested;
  records.assign(listeners_.begin(), listeners_.end());
  // Cleans up on leaving, also when a listener throws. A nested walk leaves the flag and notified_
  // alone, since the outer walk is still using them. Clearing releases the copied callbacks but
  // keeps the capacity.
  struct TWalk {
    TKXView& view;
    bool outermost;
    ~TWalk() {
      if (!outermost) return;
      view.notified_.clear();
      view.notifying_ = false;
    }
  } walk{*this, outermost};
  notifying_ = true;
  for (const auto& record : records)
    if (record.callback) record.callback(this, code);
}

bool TKXView::event(QEvent* event) {
  if (const auto* message = win::WindowMessageOf(event)) {
    WindowMessage(*message);
    return true;
  }
  return QWidget::event(event);
}

void TKXView::showEvent(QShowEvent* event) {
  Handle();
  QWidget::showEvent(event);
}

void TKXView::PostToSelf(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
  // Without a handle the message is dropped; none is made for it.
  if (HandleAllocated()) win::PostMessage(HandleIfAllocated(), msg, wParam, lParam);
}

void TKXView::PaintFrame(QPainter& painter) const {
  const std::int32_t fw = FrameWidth();
  const std::int32_t fh = FrameHeight();
  if (fw <= 0 && fh <= 0) return;
  const QColor frame = palette().color(QPalette::Dark);
  const QRect all = rect();
  // The strips overlap at the corners, all in one colour. A widget of 100 by 60 with a frame of 2
  // keeps 96 by 56 inside.
  painter.fillRect(QRect(0, 0, all.width(), fh), frame);
  painter.fillRect(QRect(0, all.height() - fh, all.width(), fh), frame);
  painter.fillRect(QRect(0, 0, fw, all.height()), frame);
  painter.fillRect(QRect(all.width() - fw, 0, fw, all.height()), frame);
}

}  // namespace rastova
