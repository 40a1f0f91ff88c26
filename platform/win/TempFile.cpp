#include "platform/win/TempFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Paths.h"

namespace rastova::win {
namespace {

constexpr int kMaxNameDraws = 64;

std::string RandomName() {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> below(0, 2147483646u);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", below(random));
  return std::string("IMG-") + digits + ".tmp";
}

}  // namespace

std::unique_ptr<TTempFile> TTempFile::Create(const std::string& folder, std::string* error) {
  const std::string prefix = IncludeTrailingPathDelimiter(folder);
  std::string name;
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    name = prefix + RandomName();
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_unique<TTempFile>(TKey{}, fd, name);
    if (errno != EEXIST) break;
  }
  if (error) *error = name + ": " + std::strerror(errno);
  return nullptr;
}

TTempFile::TTempFile(TKey, int descriptor, std::string name) : descriptor_(descriptor), name_(std::move(name)) {}

TTempFile::~TTempFile() {
  ::close(descriptor_);
  ::unlink(name_.c_str());
}

bool TTempFile::SetSize(std::int64_t size) {
  return size >= 0 && ::ftruncate(descriptor_, static_cast<off_t>(size)) == 0;
}

bool TTempFile::ReadAt(std::int64_t offset, void* data, std::int64_t count) const {
  auto* bytes = static_cast<char*>(data);
  while (count > 0) {
    const ssize_t n = ::pread(descriptor_, bytes, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += n;
    count -= n;
  }
  return true;
}

bool TTempFile::WriteAt(std::int64_t offset, const void* data, std::int64_t count) {
  const auto* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = ::pwrite(descriptor_, bytes, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    offset += n;
    count -= n;
  }
  return true;
}

}  // namespace rastova::win
