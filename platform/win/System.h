#pragma once
// System facts: folders, memory, time and key state.
//
// Tests redirect the executable's folder and the key state through the
// ...ForTesting hooks; the data and temporary folders follow the environment
// ($XDG_DATA_DIRS, $TMPDIR), so tests set those instead.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rastova::win {

// The value of an environment variable; empty when it is unset.
std::string GetEnvironmentVariable(const char* name);

// Folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

// All-users application data folders: the absolute entries of
// $XDG_DATA_DIRS in order (default /usr/local/share and /usr/share), each
// with a trailing "/". Never empty.
std::vector<std::string> AllUsersDataFolders();

// The first of them.
std::string AllUsersDataFolder();

// Where the installation puts the run-time modules (the vision plug-in and
// the drawing module): their install folder taken relative to the
// executable's, so that a relocated installation finds its own. Trailing "/".
std::string InstalledModuleFolder();

// Folder for temporary files: $TMPDIR when set, else /tmp; trailing "/".
std::string TempFolder();

// Total physical memory in bytes.
std::uint64_t TotalPhysicalMemory();

// Milliseconds of a monotonic clock; wraps like a 32-bit tick count.
std::uint32_t GetTickCount();

// Colour depth of the primary screen in bits per pixel; 32 when there is
// no GUI application object to ask.
std::int32_t ScreenBitsPerPixel();

// Whether the process draws on a display of another machine: an X display
// reached over the network (a host before the ':' of $DISPLAY, which is how
// forwarded sessions appear) or Qt's VNC platform.
bool IsRemoteSession();

enum class TSystemMetric {
  EdgeWidth, EdgeHeight,      // 3-D edge of a sunken frame
  BorderWidth, BorderHeight,  // thin window border
  VScrollWidth, HScrollHeight // scroll bars
};

// Size in pixels from the application's widget style; classic defaults
// (2, 1 and 17) without a widget application object.
std::int32_t SystemMetric(TSystemMetric metric);

enum class TKey { Shift };

// Whether the key is held down at this moment.
bool KeyIsDown(TKey key);

// Test hooks; std::nullopt restores the real answer.
void SetExecutableFolderForTesting(std::optional<std::string> folder);
void SetShiftDownForTesting(std::optional<bool> down);

}  // namespace rastova::win
