#pragma once
// Bounds-checked reading of ELF files on disk, shared by the version-note
// reader and the module trust checks. Nothing here maps or loads the file:
// every read is checked against the file's size first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <elf.h>

#include "platform/win/FileDescriptor.h"

namespace rastova::win {

// A read-only file whose every read is checked against its size.
class TCheckedFile {
public:
  explicit TCheckedFile(const std::string& fileName);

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
  std::uint64_t Unsigned(const unsigned char* p, int size) const;
  // An address-sized field (Elf32_Off/Elf64_Off and the like).
  std::uint64_t Word(const unsigned char* p) const { return Unsigned(p, is64_ ? 8 : 4); }

private:
  bool is64_;
  bool bigEndian_;
};

// The file header of an ELF file, with the decoder for the rest of it.
struct TElfHeader {
  unsigned char bytes[sizeof(Elf64_Ehdr)];
  TElfDecoder elf;
};

// The header, or std::nullopt when the file is no ELF file of a known class
// and byte order, or too short for its header.
std::optional<TElfHeader> ReadElfHeader(const TCheckedFile& file);

// A table of equal entries in the file (program or section headers).
struct THeaderTable {
  std::uint64_t offset;
  std::uint64_t entrySize;
  std::uint64_t count;
};

inline constexpr std::uint64_t kMaxElfHeaders = 1 << 16;

THeaderTable ProgramHeaderTable(const TElfHeader& header);

// Reads the table's entries one by one (the first `minEntrySize` bytes of
// each) and hands each to `visit` until it returns a value. Nothing when the
// table is empty, implausibly large or does not lie within the file.
template <typename Result, typename Visit>
std::optional<Result> ScanTable(const TCheckedFile& file, const THeaderTable& table, std::uint64_t minEntrySize,
                                Visit visit) {
  if (table.count == 0 || table.count > kMaxElfHeaders || table.entrySize < minEntrySize) return std::nullopt;
  if (!file.Fits(table.offset, table.entrySize * table.count)) return std::nullopt;
  std::vector<unsigned char> entry(minEntrySize);
  for (std::uint64_t i = 0; i < table.count; ++i) {
    if (!file.Read(table.offset + i * table.entrySize, entry.data(), minEntrySize)) return std::nullopt;
    if (std::optional<Result> result = visit(entry.data())) return result;
  }
  return std::nullopt;
}

}  // namespace rastova::win
