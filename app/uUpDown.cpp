/*
 * Steps the whole number in a line edit by two routes, clicks on the stacked arrows and Up or Down
 * keys caught by an event filter, which both end in Step. The edit's text is the only store of the
 * value, so each step parses it afresh.
 */
#include "uUpDown.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace {

QToolButton* ArrowButton(QWidget* parent, Qt::ArrowType arrow) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  button->setAutoRepeat(true);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

}  // namespace

TUpDown::TUpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum)
    : QWidget(parent),
      associate_(associate),
      up_(ArrowButton(this, Qt::UpArrow)),
      down_(ArrowButton(this, Qt::DownArrow)),
      minimum_(minimum),
      maximum_(maximum) {
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
  associate_->installEventFilter(this);
}

void TUpDown::Step(int steps) {
  bool isNumber = false;
  const int current = associate_->text().toInt(&isNumber, 10);
  // Widened before adding, so a number near the int limit cannot overflow; in a range of 1 to 10,
  // the text "abc" stepped by 1 gives 2.
  const long long wanted = static_cast<long long>(isNumber ? current : minimum_) + steps;
  const int next = static_cast<int>(std::clamp<long long>(wanted, minimum_, maximum_));
  const QString text = QString::number(next);
  if (text != associate_->text()) associate_->setText(text);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == associate_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      // Returning true keeps the key from reaching the edit as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent* event) {
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // The lower button takes the odd pixel: a height of 25 splits into 12 and 13.
  down_->setGeometry(0, half, width(), height() - half);
  QWidget::resizeEvent(event);
}
