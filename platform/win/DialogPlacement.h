#pragma once
// Where the next dialog of a thread opens: a one-shot hook that centres it.
//
// Installing the hook removes an earlier one and, for placement 1,
// remembers the window that is active at that moment. The first dialog or
// popup window the thread then shows is moved, keeping its size: centred
// over the remembered window's frame, or else over the screen that shows
// the active window (else the main window, else the first screen). The hook
// removes itself once it has placed a window.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace rastova::win {

enum TDialogPlacement : int { dpActiveForm = 1, dpScreen = 2 };

// Any other placement removes the hook and installs none.
void InstallDialogPlacementHook(int placement);
void RemoveDialogPlacementHook();
bool DialogPlacementHookInstalled();

// The top-left corner that centres `window` over `area`:
// left + (area width - window width + 1) / 2, rounding toward zero; the
// same for the top.
QPoint CentredPosition(const QRect& area, const QSize& window);

}  // namespace rastova::win
