#pragma once
// Version notes: the four-part file version ("10.0.0.0") that our modules
// carry, read from the file on disk.
//
// A module is stamped at build time by the CMake function
// rastova_version_note(<target> <a.b.c.d>), which adds an ELF note to it:
// owner "KXVersion", type 1, description four 16-bit numbers a, b, c, d in
// the file's byte order. The reader looks for the note in the note sections
// and, when none of them holds it (or the file has no section headers), in
// the PT_NOTE program headers.
// It reads the file with bounds checks on every access: a file that is not
// ELF, or is truncated or corrupt, has no version.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace rastova::win {

using TFileVersion = std::array<std::uint16_t, 4>;

inline constexpr char kVersionNoteOwner[] = "KXVersion";
inline constexpr std::uint32_t kVersionNoteType = 1;

// The version note of the file, or std::nullopt for "no version".
std::optional<TFileVersion> ReadFileVersion(const std::string& fileName);

// "a.b.c.d" in decimal.
std::string FileVersionText(const TFileVersion& version);

}  // namespace rastova::win
