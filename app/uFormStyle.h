#pragma once
// The look both windows share: their text face, label colours in the
// platform's colour values, and placement in the middle of the screen.

#include <cstdint>

#include <QFont>

class QLabel;
class QWidget;

// The closest sans face to the forms' 8-point text face.
QFont FormFont();
// A form's text face, made bold.
QFont BoldFormFont();
// Sizes a label to its text from its top-left corner, as an auto-sized
// label does: the laid-out size fits the original face, not every face.
void FitToText(QLabel* label);
// Colours a label's text; `color` is a platform colour value (red in the
// low byte, then green, then blue).
void SetTextColor(QLabel* label, std::uint32_t color);
// Moves a top-level window to the middle of its screen.
void CentreOnScreen(QWidget* window);
