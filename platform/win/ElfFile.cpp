/*
 * Opens an ELF file, checks its identification bytes and decodes the fields that locate its
 * program headers. The class and byte order found in the header set up the decoder, which travels
 * with the raw bytes for later reads. Table values are returned as stored; ScanTable checks them
 * against the file size.
 */
#include "platform/win/ElfFile_p.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/win/SystemLog.h"

namespace rastova::win {

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer. Anything but a regular file
// keeps size 0, so Fits refuses every non-empty read.
TCheckedFile::TCheckedFile(const std::string& fileName)
    : fd_(open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
  if (!fd_.Valid()) LogSystemError(fileName, "open", errno);
  struct stat info {};
  if (fd_.Valid() && fstat(fd_.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
    size_ = static_cast<std::uint64_t>(info.st_size);
  }
}

// Takes the most significant byte first: little-endian bytes 34 12 (hex) are read from index 1
// down, giving 0x1234.
std::uint64_t TElfDecoder::Unsigned(const unsigned char* p, int size) const {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int index = bigEndian_ ? i : size - 1 - i;
    value = (value << 8) | p[index];
  }
  return value;
}

std::optional<TElfHeader> ReadElfHeader(const TCheckedFile& file) {
  unsigned char bytes[sizeof(Elf64_Ehdr)] = {};
  // Capped at the file size because a 32-bit header is shorter than this buffer, and Read refuses
  // to pass the end.
  const std::uint64_t headerSize = std::min<std::uint64_t>(file.Size(), sizeof(bytes));
  if (headerSize < EI_NIDENT || !file.Read(0, bytes, headerSize)) return std::nullopt;
  if (std::memcmp(bytes, ELFMAG, SELFMAG) != 0) return std::nullopt;
  const unsigned char elfClass = bytes[EI_CLASS];
  const unsigned char byteOrder = bytes[EI_DATA];
  if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64) || (byteOrder != ELFDATA2LSB && byteOrder != ELFDATA2MSB)) {
    return std::nullopt;
  }
  TElfHeader header{{}, TElfDecoder(elfClass == ELFCLASS64, byteOrder == ELFDATA2MSB)};
  // The required length depends on the class, so it can only be checked now.
  if (headerSize < (header.elf.Is64() ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return std::nullopt;
  std::memcpy(header.bytes, bytes, sizeof(bytes));
  return header;
}

THeaderTable ProgramHeaderTable(const TElfHeader& header) {
  const bool is64 = header.elf.Is64();
  const unsigned char* ident = header.bytes;
  return {header.elf.Word(ident + (is64 ? 32 : 28)), header.elf.Unsigned(ident + (is64 ? 54 : 42), 2),
          header.elf.Unsigned(ident + (is64 ? 56 : 44), 2)};
}

}  // namespace rastova::win
