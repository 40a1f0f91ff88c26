#pragma once
// System facts: folders, memory, time and key state.
//
// Tests redirect the executable's folder and the key state through the
// ...ForTesting hooks; the data and temporary folders follow the environment
// ($XDG_DATA_DIRS, $TMPDIR), so tests set those instead.

#include <cstdint>
#include <optional>
#include <string>

namespace rastova::win {

// Folder of the running executable, with a trailing "/".
std::string ExecutableFolder();

// All-users application data folder: the first entry of $XDG_DATA_DIRS
// (default /usr/local/share), with a trailing "/".
std::string AllUsersDataFolder();

// Folder for temporary files: $TMPDIR when set, else /tmp; trailing "/".
std::string TempFolder();

// Total physical memory in bytes.
std::uint64_t TotalPhysicalMemory();

// Milliseconds of a monotonic clock; wraps like a 32-bit tick count.
std::uint32_t GetTickCount();

enum class TKey { Shift };

// Whether the key is held down at this moment.
bool KeyIsDown(TKey key);

// Test hooks; std::nullopt restores the real answer.
void SetExecutableFolderForTesting(std::optional<std::string> folder);
void SetShiftDownForTesting(std::optional<bool> down);

}  // namespace rastova::win
