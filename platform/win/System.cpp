/*
 * Answers questions about the machine and the session from the environment, /proc, sysinfo and Qt.
 * Folder functions build on one another: the module folder derives from the executable's folder,
 * which a test override can replace. The Qt questions first check which kind of application object
 * exists and fall back to fixed answers without one. The two overrides are plain globals without a
 * lock, so they must be set while no other thread is asking.
 */
#include "platform/win/System.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <sys/sysinfo.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include "platform/win/Paths.h"
#include "platform/win/SystemLog.h"

namespace rastova::win {
namespace {

std::optional<std::string> exeFolderOverride;
std::optional<bool> shiftOverride;

std::string RealExecutableFolder() {
  std::error_code error;
  // The link names the binary itself, whatever the working directory or argv[0]. On failure the
  // folder is empty, which callers must check for.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

}  // namespace

std::string GetEnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  // Constructing a std::string from a null pointer is undefined, hence the test.
  return value ? value : std::string();
}

std::string ExecutableFolder() {
  return exeFolderOverride ? IncludeTrailingPathDelimiter(*exeFolderOverride) : RealExecutableFolder();
}

std::vector<std::string> AllUsersDataFolders() {
  // Empty and relative entries are not folders in the XDG rules: skipped.
  std::vector<std::string> folders;
  const std::string dirs = GetEnvironmentVariable("XDG_DATA_DIRS");
  std::string::size_type start = 0;
  // Using <= lets the last entry, and an empty variable, take one pass. With "/a::b:/c" the
  // entries are "/a", "", "b" and "/c", and only "/a/" and "/c/" are kept.
  while (start <= dirs.size()) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    const std::string entry = dirs.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') folders.push_back(IncludeTrailingPathDelimiter(entry));
    start = end + 1;
  }
  if (folders.empty()) folders = {"/usr/local/share/", "/usr/share/"};
  return folders;
}

std::string AllUsersDataFolder() { return AllUsersDataFolders().front(); }

std::string InstalledModuleFolder() {
  const std::string exeFolder = ExecutableFolder();
  // Without this test the join would start from an empty path and no longer be anchored at the
  // executable.
  if (exeFolder.empty()) return {};
  // Normalising works on the text alone: ".." steps are folded without touching the disk or
  // resolving links.
  const std::filesystem::path folder =
      (std::filesystem::path(exeFolder) / RASTOVA_MODULES_FROM_BINDIR).lexically_normal();
  return IncludeTrailingPathDelimiter(folder.string());
}

std::string TempFolder() {
  const std::string tmp = GetEnvironmentVariable("TMPDIR");
  return IncludeTrailingPathDelimiter(tmp.empty() ? "/tmp" : tmp);
}

std::uint64_t TotalPhysicalMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) {
    LogSystemError("memory status", "sysinfo", errno);
    return 0;
  }
  // sysinfo counts in units of mem_unit bytes; widening before the multiplication avoids overflow
  // where unsigned long has 32 bits.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

// Wraps after 2^32 ms, about 49.7 days. Take differences in unsigned 32-bit arithmetic: from
// 4294967290 to 5 gives 11 ms.
std::uint32_t GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::int32_t ScreenBitsPerPixel() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 32;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->depth() : 32;
}

bool IsRemoteSession() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
      QGuiApplication::platformName() == QLatin1String("vnc"))
    return true;
  const std::string text = GetEnvironmentVariable("DISPLAY");
  const auto colon = text.rfind(':');
  // "host:10.0" is remote; ":0" has its colon at 0 and is local, as are "unix:0" and a socket path
  // starting with "/". An unset variable has no colon and is local too.
  return colon != std::string::npos && colon > 0 && text.compare(0, 5, "unix:") != 0 &&
         text[0] != '/';
}

std::int32_t SystemMetric(TSystemMetric metric) {
  // Only a QApplication has a widget style; a plain QGuiApplication gets the defaults.
  const bool isWidgetApp = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  const QStyle* style = isWidgetApp ? QApplication::style() : nullptr;
  switch (metric) {
    case TSystemMetric::EdgeWidth:
    case TSystemMetric::EdgeHeight:
      return style ? style->pixelMetric(QStyle::PM_DefaultFrameWidth) : 2;
    case TSystemMetric::BorderWidth:
    case TSystemMetric::BorderHeight:
      return 1;
    case TSystemMetric::VScrollWidth:
    case TSystemMetric::HScrollHeight:
      return style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 17;
  }
  return 0;
}

bool KeyIsDown(TKey key) {
  switch (key) {
    case TKey::Shift:
      // Comes before the application check so that tests can set the key without a GUI.
      if (shiftOverride) return *shiftOverride;
      // Without a GUI application object there is no keyboard to ask.
      if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
      // Asks for the present state, whereas keyboardModifiers() would give the state as of the
      // last event received.
      return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  }
  return false;
}

void SetExecutableFolderForTesting(std::optional<std::string> folder) {
  exeFolderOverride = std::move(folder);
}

void SetShiftDownForTesting(std::optional<bool> down) { shiftOverride = down; }

}  // namespace rastova::win
