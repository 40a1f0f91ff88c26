#include "uFormStyle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QWidget>

// Tahoma where it is installed, else the face closest to its width:
// Liberation Sans keeps the texts within the places laid out for Tahoma,
// DejaVu Sans (wider) is the last resort.
QFont FormFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QFont BoldFormFont() {
  QFont font = FormFont();
  font.setBold(true);
  return font;
}

void FitToText(QLabel* label) { label->resize(label->sizeHint()); }

void SetTextColor(QLabel* label, std::uint32_t color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
  label->setPalette(palette);
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}
