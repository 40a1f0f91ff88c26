#pragma once
// An up-down control: two small arrow buttons that step the whole number in
// an associated edit within a range, as the arrow keys do in that edit.

#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
public:
  TUpDown(QWidget* parent, QLineEdit* associate, int minimum, int maximum);

  int Minimum() const { return minimum_; }
  int Maximum() const { return maximum_; }
  QLineEdit* Associate() const { return associate_; }
  // Moves the edit's number by `steps` (a text that is no number counts as
  // the minimum), clamped to the range.
  void Step(int steps);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QLineEdit* associate_;
  QToolButton* up_;
  QToolButton* down_;
  int minimum_;
  int maximum_;
};
