#pragma once
// The application's command line and the check that a display can be
// opened, both before the application object exists: Qt would abort the
// process without a display, and --help and --version need none.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What start-up does with the arguments (argv without the program name):
// --help and --version answer on `out` and end the run with status 0.
// Nothing: start the windows; every other argument is left to Qt, whose
// options (-platform, -display, ...) may come with one dash or two.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out);

// Why no window could be shown on the display Qt would use (the -platform
// and -display arguments, $QT_QPA_PLATFORM, $DISPLAY, $WAYLAND_DISPLAY), in
// plain words; nothing when a display answers or a platform without one
// (offscreen, vnc, ...) is asked for.
std::optional<std::string> NoDisplayReason(const std::vector<std::string>& arguments);
