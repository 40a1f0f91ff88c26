#include "platform/win/VersionNote.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/win/FileDescriptor.h"
#include "platform/win/SystemLog.h"

namespace rastova::win {
namespace {

// Note regions larger than this are not ours; they are skipped unread.
constexpr std::uint64_t kMaxNoteRegion = 1 << 20;
constexpr std::uint64_t kMaxHeaders = 1 << 16;

// A read-only file whose every read is checked against its size.
class TCheckedFile {
public:
  explicit TCheckedFile(const std::string& fileName)
      : fd_(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (!fd_.Valid()) LogSystemError(fileName, "open", errno);
    struct stat info {};
    if (fd_.Valid() && fstat(fd_.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
      size_ = static_cast<std::uint64_t>(info.st_size);
    }
  }

  std::uint64_t Size() const { return size_; }

  bool Fits(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  bool Read(std::uint64_t offset, void* out, std::uint64_t length) const {
    return Fits(offset, length) && fd_.ReadAt(offset, out, length);
  }

private:
  TFileDescriptor fd_;
  std::uint64_t size_ = 0;
};

// Decodes the integers of one ELF file: its class and byte order.
class TElfDecoder {
public:
  TElfDecoder(bool is64, bool bigEndian) : is64_(is64), bigEndian_(bigEndian) {}

  bool Is64() const { return is64_; }

  std::uint64_t Unsigned(const unsigned char* p, int size) const {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      const int index = bigEndian_ ? i : size - 1 - i;
      value = (value << 8) | p[index];
    }
    return value;
  }
  // An address-sized field (Elf32_Off/Elf64_Off and the like).
  std::uint64_t Word(const unsigned char* p) const { return Unsigned(p, is64_ ? 8 : 4); }

private:
  bool is64_;
  bool bigEndian_;
};

struct TRegion {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t align;
};

std::uint64_t PaddedTo(std::uint64_t value, std::uint64_t align) {
  return (value + align - 1) / align * align;
}

std::optional<TFileVersion> VersionInNotes(const std::vector<unsigned char>& notes, std::uint64_t align,
                                           const TElfDecoder& elf) {
  constexpr std::string_view owner(kVersionNoteOwner, sizeof(kVersionNoteOwner));  // with its NUL
  const std::uint64_t size = notes.size();
  std::uint64_t pos = 0;
  while (size - pos >= 12) {
    const unsigned char* header = notes.data() + pos;
    const std::uint64_t nameSize = elf.Unsigned(header, 4);
    const std::uint64_t descSize = elf.Unsigned(header + 4, 4);
    const std::uint64_t type = elf.Unsigned(header + 8, 4);
    const std::uint64_t nameStart = pos + 12;
    if (nameSize > size - nameStart) return std::nullopt;
    const std::uint64_t descStart = nameStart + PaddedTo(nameSize, align);
    if (descStart > size || descSize > size - descStart) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(notes.data() + nameStart), nameSize);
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
  if (region.size > kMaxNoteRegion || !file.Fits(region.offset, region.size)) return std::nullopt;
  std::vector<unsigned char> notes(region.size);
  if (!file.Read(region.offset, notes.data(), region.size)) return std::nullopt;
  return VersionInNotes(notes, region.align == 8 ? 8 : 4, elf);
}

struct THeaderTable {
  std::uint64_t offset;
  std::uint64_t entrySize;
  std::uint64_t count;
};

// Reads the table's entries one by one and hands each to `visit` until it
// returns a version.
template <typename Visit>
std::optional<TFileVersion> ScanTable(const TCheckedFile& file, const THeaderTable& table,
                                      std::uint64_t minEntrySize, Visit visit) {
  if (table.count == 0 || table.count > kMaxHeaders || table.entrySize < minEntrySize) return std::nullopt;
  if (!file.Fits(table.offset, table.entrySize * table.count)) return std::nullopt;
  std::vector<unsigned char> entry(minEntrySize);
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (!file.Read(table.offset + i * table.entrySize, entry.data(), minEntrySize)) return std::nullopt;
    if (auto version = visit(entry.data())) return version;
  }
  return std::nullopt;
}

std::optional<TFileVersion> VersionInSections(const TCheckedFile& file, const unsigned char* ident,
                                              const TElfDecoder& elf) {
  const bool is64 = elf.Is64();
  THeaderTable table{elf.Word(ident + (is64 ? 40 : 32)), elf.Unsigned(ident + (is64 ? 58 : 46), 2),
                     elf.Unsigned(ident + (is64 ? 60 : 48), 2)};
  const std::uint64_t minEntry = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  if (table.offset == 0) return std::nullopt;
  if (table.count == 0 && table.entrySize >= minEntry) {
    // Many sections: the real count stands in the size of section 0.
    std::vector<unsigned char> first(minEntry);
    if (!file.Read(table.offset, first.data(), minEntry)) return std::nullopt;
    table.count = elf.Word(first.data() + (is64 ? 32 : 20));
  }
  return ScanTable(file, table, minEntry, [&](const unsigned char* sh) -> std::optional<TFileVersion> {
    if (elf.Unsigned(sh + 4, 4) != SHT_NOTE) return std::nullopt;
    const TRegion region = is64 ? TRegion{elf.Word(sh + 24), elf.Word(sh + 32), elf.Word(sh + 48)}
                                : TRegion{elf.Word(sh + 16), elf.Word(sh + 20), elf.Word(sh + 32)};
    return VersionInRegion(file, region, elf);
  });
}

std::optional<TFileVersion> VersionInSegments(const TCheckedFile& file, const unsigned char* ident,
                                              const TElfDecoder& elf) {
  const bool is64 = elf.Is64();
  const THeaderTable table{elf.Word(ident + (is64 ? 32 : 28)), elf.Unsigned(ident + (is64 ? 54 : 42), 2),
                           elf.Unsigned(ident + (is64 ? 56 : 44), 2)};
  const std::uint64_t minEntry = is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
  return ScanTable(file, table, minEntry, [&](const unsigned char* ph) -> std::optional<TFileVersion> {
    if (elf.Unsigned(ph, 4) != PT_NOTE) return std::nullopt;
    const TRegion region = is64 ? TRegion{elf.Word(ph + 8), elf.Word(ph + 32), elf.Word(ph + 48)}
                                : TRegion{elf.Word(ph + 4), elf.Word(ph + 16), elf.Word(ph + 28)};
    return VersionInRegion(file, region, elf);
  });
}

}  // namespace

std::optional<TFileVersion> ReadFileVersion(const std::string& fileName) {
  const TCheckedFile file(fileName);
  unsigned char header[sizeof(Elf64_Ehdr)] = {};
  const std::uint64_t headerSize = std::min<std::uint64_t>(file.Size(), sizeof(header));
  if (headerSize < EI_NIDENT || !file.Read(0, header, headerSize)) return std::nullopt;
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return std::nullopt;
  const unsigned char elfClass = header[EI_CLASS];
  const unsigned char byteOrder = header[EI_DATA];
  if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) || (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB)) {
    return std::nullopt;
  }
  const TElfDecoder elf(elfClass == ELFCLASS64, byteOrder == ELFDATA2MSB);
  if (headerSize < (elf.Is64() ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return std::nullopt;
  if (auto version = VersionInSections(file, header, elf)) return version;
  return VersionInSegments(file, header, elf);
}

std::string FileVersionText(const TFileVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) +
         "." + std::to_string(version[3]);
}

}  // namespace rastova::win
