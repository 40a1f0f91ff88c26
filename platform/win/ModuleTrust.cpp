/*
 * Decides whether a module file may be loaded and gives the reason when not. TrustedModulePath
 * resolves the links first, then checks the file, its folders and its ELF segments in that order,
 * all on the resolved path. Each check returns a refusal text, empty when it has no objection, and
 * the first objection ends the chain. Callers must load the returned path rather than the name
 * they passed in.
 */
#include "platform/win/ModuleTrust.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/ElfFile_p.h"

namespace rastova::win {
namespace {

// Mode 0664 & 022 leaves 020, so such a file is refused; 0644 leaves 0 and passes this test.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool OwnedByUs(const struct stat& info) { return info.st_uid == 0 || info.st_uid == geteuid(); }

std::string OwnerText(const struct stat& info) { return "it belongs to user id " + std::to_string(info.st_uid); }

std::string FileRefusal(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (!OwnedByUs(info)) return OwnerText(info) + ", neither root nor this user";
  if (info.st_mode & kWritableByOthers) return "it is writable by group or others";
  return {};
}

std::string FolderRefusal(const std::string& folder, const struct stat& info) {
  if (!OwnedByUs(info)) return "its folder " + folder + " belongs to user id " + std::to_string(info.st_uid);
  // The sticky bit excuses only the write bits, not the owner, which is tested before: a
  // root-owned folder of mode 1777 passes, one of mode 0775 is refused.
  if ((info.st_mode & kWritableByOthers) && !(info.st_mode & S_ISVTX)) {
    return "its folder " + folder + " is writable by others";
  }
  return {};
}

// The first folder from the file's own up to "/" that others could change.
std::string FoldersRefusal(const std::filesystem::path& resolved) {
  // For /usr/lib/x.so this examines /usr/lib, /usr and then /, where it stops. The root is checked
  // too, because the stop test comes last.
  for (std::filesystem::path folder = resolved.parent_path();; folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return "its folder " + folder.string() + " cannot be examined";
    if (std::string refusal = FolderRefusal(folder.string(), info); !refusal.empty()) return refusal;
    if (folder == folder.root_path() || folder.empty()) return {};
  }
}

std::string RealPath(const std::string& fileName) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(fileName.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The first segment that reaches past the end of the file, as a refusal.
std::string SegmentPastEnd(const TCheckedFile& file, const TElfHeader& header) {
  const TElfDecoder& elf = header.elf;
  const bool is64 = elf.Is64();
  const THeaderTable table = ProgramHeaderTable(header);
  const std::uint64_t minEntry = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  const std::string size = std::to_string(file.Size());
  if (table.count == 0) return {};
  // The count is bounded before it is multiplied by the entry size. Entries smaller than the ELF
  // structure are refused, since the field offsets read below would reach beyond them.
  if (table.count > kMaxElfHeaders || table.entrySize < minEntry ||
      !file.Fits(table.offset, table.entrySize * table.count)) {
    return "it is truncated: its program headers lie past its end (" + size + " bytes)";
  }
  using TRefusal = std::optional<std::string>;
  std::uint64_t index = 0;
  const TRefusal past = ScanTable<std::string>(file, table, minEntry, [&](const unsigned char* ph) -> TRefusal {
    const std::uint64_t offset = is64 ? elf.Word(ph + 8) : elf.Word(ph + 4);
    const std::uint64_t fileSize = is64 ? elf.Word(ph + 32) : elf.Word(ph + 16);
    ++index;
    // A segment with no bytes in the file passes whatever its offset. The segment type is not
    // looked at, so a segment that is never mapped can also cause a refusal.
    if (fileSize == 0 || file.Fits(offset, fileSize)) return std::nullopt;
    return "it is truncated: segment " + std::to_string(index) + " needs " + std::to_string(fileSize) +
           " bytes from byte " + std::to_string(offset) + ", the file has " + size;
  });
  return past.value_or(std::string());
}

// Why an ELF file could not be mapped whole, or empty. A file that is not
// ELF gives empty: the loader refuses it cleanly.
std::string ModuleTruncation(const std::string& fileName) {
  const TCheckedFile file(fileName);
  const std::optional<TElfHeader> header = ReadElfHeader(file);
  return header ? SegmentPastEnd(file, *header) : std::string();
}

}  // namespace

std::string TrustedModulePath(const std::string& fileName, std::string& refusal) {
  const std::string resolved = RealPath(fileName);
  struct stat info {};
  if (resolved.empty() || stat(resolved.c_str(), &info) != 0) {
    refusal = "it cannot be found or examined";
    return {};
  }
  refusal = FileRefusal(info);
  // Each later check runs only while refusal is still empty, so the earliest reason is kept; on
  // success the caller's text ends up empty.
  if (refusal.empty()) refusal = FoldersRefusal(resolved);
  if (refusal.empty()) refusal = ModuleTruncation(resolved);
  return refusal.empty() ? resolved : std::string();
}


}  // namespace rastova::win
