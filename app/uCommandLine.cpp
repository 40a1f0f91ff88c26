/*
 * Settles what can be settled before Qt starts: help and version requests, and whether some
 * display would accept a window. The display check first looks at the requested platforms, because
 * one that needs no display server makes every later probe pointless. It then tries the Wayland
 * socket and finally the X server, stopping at the first answer. When none answers, the same
 * settings are read again to word the reason, which the caller prints before ending. Every probe
 * opens a real connection and drops it at once.
 */
#include "uCommandLine.h"

#include <algorithm>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtGlobal>

#include "platform/win/FileDescriptor.h"
#include "platform/win/System.h"

namespace {

using rastova::win::GetEnvironmentVariable;

constexpr char kHelpText[] = R"(Usage: rastova [OPTION]... [QT OPTION]... [FILE]

Live object tracking: open a camera or a video file in the window, drag a
rectangle over an object (or press "Auto detect face"), and a red rotated
rectangle follows it from frame to frame; the right-hand view shows the
tracker's back projection. A FILE (any video FFmpeg reads) is opened and
played at once, as with Ctrl+O.

  -h, --help     shows this text and ends
  --version      shows the version and ends

Qt's own options (-platform NAME, -display DISPLAY, ...) are understood too.
The window needs a display (X11 or Wayland); for tracking without one, use
kxtrack. Settings are read from ~/.config/Quillfen/Rastova.conf; see
rastova(1) and kxtrack(1).
)";

// The value following `option` in the arguments ("-display :1"), or empty.
std::string OptionValue(const std::vector<std::string>& arguments, const std::string& option) {
  // The bound i + 1 keeps an option standing last, with no value after it, from reading past the
  // end; it counts as not given. Since `option` carries one dash, the second comparison accepts
  // the two-dash form, so "-platform" also matches "--platform".
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == option || arguments[i] == "-" + option) return arguments[i + 1];
  return {};
}

// Whether an X server answers on `display` (empty: $DISPLAY), through the
// same client library Qt's xcb platform uses, loaded only for this question.
bool XServerAnswers(const std::string& display) {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!xcb) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool answers = false;
  if (connect && hasError && disconnect) {
    // xcb_connect reports failure through an error state rather than a null pointer, so the
    // connection must be asked, and a failed one must still be disconnected to free it.
    void* connection = connect(display.empty() ? nullptr : display.c_str(), nullptr);
    answers = connection && hasError(connection) == 0;
    if (connection) disconnect(connection);
  }
  dlclose(xcb);
  return answers;
}

// Whether a Wayland compositor listens on $WAYLAND_DISPLAY.
bool WaylandAnswers() {
  const std::string name = GetEnvironmentVariable("WAYLAND_DISPLAY");
  if (name.empty()) return false;
  const std::string path = name.front() == '/' ? name : GetEnvironmentVariable("XDG_RUNTIME_DIR") + "/" + name;
  sockaddr_un address{};
  // A socket path has to fit the fixed array together with its closing zero, which the zeroed
  // structure supplies; a path that fills the array or exceeds it counts as no answer.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const rastova::win::TFileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return socket.Valid() && ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Whether every platform asked for is one that needs a display server.
bool OnlyDisplayPlatforms(const std::string& platforms) {
  std::size_t start = 0;
  while (start <= platforms.size()) {
    // For "xcb;offscreen" the first round ends at 3 and passes "xcb"; the next starts at 4, finds
    // no semicolon, is clamped to the length 13 and fails on "offscreen". After a last entry,
    // start becomes length + 1, which ends the loop.
    const std::size_t end = std::min(platforms.find(';', start), platforms.size());
    const std::string entry = platforms.substr(start, end - start);
    // Anything after a colon is a parameter of the platform, so "xcb:name" is judged as "xcb".
    const std::string name = entry.substr(0, entry.find(':'));
    if (name != "xcb" && name.rfind("wayland", 0) != 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<int> AnswerCommandLine(const std::vector<std::string>& arguments, std::ostream& out) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      out << kHelpText;
      return 0;
    }
    if (argument == "--version") {
      out << "rastova " << RASTOVA_VERSION << " (Qt " << qVersion() << ")\n";
      return 0;
    }
    // Arguments after a bare "--" are operands, so a file named "--help" can still be opened.
    if (argument == "--") break;
  }
  return std::nullopt;
}

std::optional<std::string> NoDisplayReason(const std::vector<std::string>& arguments) {
  std::string platforms = OptionValue(arguments, "-platform");
  if (platforms.empty()) platforms = GetEnvironmentVariable("QT_QPA_PLATFORM");
  if (!platforms.empty() && !OnlyDisplayPlatforms(platforms)) return std::nullopt;
  if (WaylandAnswers()) return std::nullopt;
  std::string display = OptionValue(arguments, "-display");
  if (display.empty()) display = GetEnvironmentVariable("DISPLAY");
  if (!display.empty() && XServerAnswers(display)) return std::nullopt;

  std::string reason = "cannot open a display: ";
  if (display.empty())
    reason += "DISPLAY is not set";
  else
    reason += "no X server answers on DISPLAY " + display;
  const std::string wayland = GetEnvironmentVariable("WAYLAND_DISPLAY");
  reason += wayland.empty() ? " and WAYLAND_DISPLAY is not set" : ", nor a Wayland compositor on " + wayland;
  return reason;
}
