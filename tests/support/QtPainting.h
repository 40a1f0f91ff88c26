#pragma once
// The Qt functions inside which Qt's own painting machinery allocates: a
// program that marks a widget for repainting, paints it with a QPainter and
// lets the event loop run the paint cycle (repaint manager, backing store)
// allocates there whatever it does. For TAllocationTrace's MadeInside.

#include <string_view>

namespace rastova::test {

// The event loop's entries stand for the paint cycle it runs: the program's
// own event handlers are its own frames and end the search before them.
inline constexpr std::string_view kQtPaintingEntries[] = {
    "QWidget::update",
    "QWidget::repaint",
    "QPainter::begin",
    "QPainter::end",
    "QPainter::~QPainter",
    "QCoreApplication::sendPostedEvents",
    "QCoreApplicationPrivate::sendPostedEvents",
    "QCoreApplication::processEvents",
    "QEventLoop::exec",
};

}  // namespace rastova::test
