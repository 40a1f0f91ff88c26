/*
 * Finds a four-part version number stored as a note inside an ELF file. ReadFileVersion() checks
 * the ELF header, then walks the section table and, if that yields nothing, the program header
 * table. Both walks turn each note entry into a TRegion, which VersionInRegion() loads and
 * VersionInNotes() searches. Sizes and offsets come from the file, so they are checked against the
 * bytes available before use, and a failed check means no version rather than an error.
 */
#include "platform/win/VersionNote.h"

#include <string_view>
#include <vector>

#include "platform/win/ElfFile_p.h"

namespace rastova::win {
namespace {

// Note regions larger than this are not ours; they are skipped unread.
constexpr std::uint64_t kMaxNoteRegion = 1 << 20;

struct TRegion {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t align;
};

// Rounds up to a multiple of align, which must not be 0: with align 4, 5 becomes 8 and 8 stays 8.
std::uint64_t PaddedTo(std::uint64_t value, std::uint64_t align) {
  return (value + align - 1) / align * align;
}

std::optional<TFileVersion> VersionInNotes(const std::vector<unsigned char>& notes, std::uint64_t align,
                                           const TElfDecoder& elf) {
  constexpr std::string_view owner(kVersionNoteOwner, sizeof(kVersionNoteOwner));  // with its NUL
  const std::uint64_t size = notes.size();
  std::uint64_t pos = 0;
  // A note starts with three 4-byte fields: name size, descriptor size and type. pos never passes
  // size, so the subtraction cannot wrap.
  while (size - pos >= 12) {
    const unsigned char* header = notes.data() + pos;
    const std::uint64_t nameSize = elf.Unsigned(header, 4);
    const std::uint64_t descSize = elf.Unsigned(header + 4, 4);
    const std::uint64_t type = elf.Unsigned(header + 8, 4);
    const std::uint64_t nameStart = pos + 12;
    // Comparing with the bytes left, instead of adding first, keeps a huge size from the file from
    // overflowing the sum.
    if (nameSize > size - nameStart) return std::nullopt;
    // With align 4, a note at 0 with a 5-byte name and an 8-byte descriptor has its name at 12,
    // its descriptor at 20 and the next note at 28.
    const std::uint64_t descStart = nameStart + PaddedTo(nameSize, align);
    if (descStart > size || descSize > size - descStart) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(notes.data() + nameStart), nameSize);
    // Name, type and length must all match, since other tools' notes can share the region and use
    // the same type number.
    if (name == owner && type == kVersionNoteType && descSize == 8) {
      const unsigned char* desc = notes.data() + descStart;
      TFileVersion version{};
      for (int i = 0; i < 4; ++i) version[i] = static_cast<std::uint16_t>(elf.Unsigned(desc + 2 * i, 2));
      return version;
    }
    const std::uint64_t next = descStart + PaddedTo(descSize, align);
    if (next > size) return std::nullopt;
    pos = next;
  }
  return std::nullopt;
}

std::optional<TFileVersion> VersionInRegion(const TCheckedFile& file, const TRegion& region,
                                            const TElfDecoder& elf) {
  // Both limits are tested before the buffer is allocated, so a damaged header cannot demand a
  // huge one.
  if (region.size > kMaxNoteRegion || !file.Fits(region.offset, region.size)) return std::nullopt;
  std::vector<unsigned char> notes(region.size);
  if (!file.Read(region.offset, notes.data(), region.size)) return std::nullopt;
  // Any alignment but 8 counts as 4, including 0, which PaddedTo() could not divide by.
  return VersionInNotes(notes, region.align == 8 ? 8 : 4, elf);
}

std::optional<TFileVersion> VersionInSections(const TCheckedFile& file, const TElfHeader& header) {
  const TElfDecoder& elf = header.elf;
  const unsigned char* ident = header.bytes;
  const bool is64 = elf.Is64();
  // The fields are the ELF header's e_shoff, e_shentsize and e_shnum, whose positions differ
  // between the 64-bit and 32-bit layouts.
  THeaderTable table{elf.Word(ident + (is64 ? 40 : 32)), elf.Unsigned(ident + (is64 ? 58 : 46), 2),
                     elf.Unsigned(ident + (is64 ? 60 : 48), 2)};
  const std::uint64_t minEntry = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  // Offset 0 means the file has no section table; the caller then tries the segments.
  if (table.offset == 0) return std::nullopt;
  // The entry size is checked too, because a shorter entry would not hold the size field read
  // below.
  if (table.count == 0 && table.entrySize >= minEntry) {
    // Many sections: the real count stands in the size of section 0.
    std::vector<unsigned char> first(minEntry);
    if (!file.Read(table.offset, first.data(), minEntry)) return std::nullopt;
    table.count = elf.Word(first.data() + (is64 ? 32 : 20));
  }
  return ScanTable<TFileVersion>(file, table, minEntry, [&](const unsigned char* sh) -> std::optional<TFileVersion> {
    if (elf.Unsigned(sh + 4, 4) != SHT_NOTE) return std::nullopt;
    // Offset, size and alignment of the section, again at positions that depend on the file's
    // class.
    const TRegion region = is64 ? TRegion{elf.Word(sh + 24), elf.Word(sh + 32), elf.Word(sh + 48)}
                                : TRegion{elf.Word(sh + 16), elf.Word(sh + 20), elf.Word(sh + 32)};
    return VersionInRegion(file, region, elf);
  });
}

// Serves files whose section table was stripped: the loader needs the program headers, so they
// remain.
std::optional<TFileVersion> VersionInSegments(const TCheckedFile& file, const TElfHeader& header) {
  const TElfDecoder& elf = header.elf;
  const bool is64 = elf.Is64();
  const THeaderTable table = ProgramHeaderTable(header);
  const std::uint64_t minEntry = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  return ScanTable<TFileVersion>(file, table, minEntry, [&](const unsigned char* ph) -> std::optional<TFileVersion> {
    if (elf.Unsigned(ph, 4) != PT_NOTE) return std::nullopt;
    // The size taken is the one in the file (p_filesz), not the one in memory, because the region
    // is read from disk.
    const TRegion region = is64 ? TRegion{elf.Word(ph + 8), elf.Word(ph + 32), elf.Word(ph + 48)}
                                : TRegion{elf.Word(ph + 4), elf.Word(ph + 16), elf.Word(ph + 28)};
    return VersionInRegion(file, region, elf);
  });
}

}  // namespace

std::optional<TFileVersion> ReadFileVersion(const std::string& fileName) {
  const TCheckedFile file(fileName);
  const std::optional<TElfHeader> header = ReadElfHeader(file);
  if (!header) return std::nullopt;
  if (auto version = VersionInSections(file, *header)) return version;
  return VersionInSegments(file, *header);
}

std::string FileVersionText(const TFileVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
         "." + std::to_string(version[3]);
}

}  // namespace rastova::win
