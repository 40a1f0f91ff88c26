/*
 * Creates a scratch file under a random name, unlinks the name at once and then works through the
 * open descriptor alone. Create() is the way in; the object it returns keeps the old name only to
 * label log lines. Sizing and transfers report system failures to the log and return false, while
 * negative sizes and offsets are refused without a log line.
 */
#include "platform/win/TempFile.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Paths.h"
#include "platform/win/SystemLog.h"

namespace rastova::win {
namespace {

constexpr int kMaxNameDraws = 64;

std::string RandomName() {
  // One generator per thread, so drawing a name needs no lock.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> below(0, 2147483646u);
  // Eight digits and the NUL: the largest draw prints as 7FFFFFFE, and 255 gives
  // "IMG-000000FF.tmp".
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
    TFileDescriptor descriptor(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (descriptor.Valid()) {
      if (::unlink(name.c_str()) != 0) {
        const std::string reason = LogSystemError(name, "unlink", errno);
        if (error) *error = reason;
        return nullptr;
      }
      return std::make_unique<TTempFile>(TKey{}, std::move(descriptor), name);
    }
    // Only a taken name is worth another draw; a missing folder or a refused permission would fail
    // the same way each time. After 64 taken names the loop ends and the last one is reported.
    if (errno != EEXIST) break;
  }
  const std::string reason = LogSystemError(name, "open", errno);
  if (error) *error = reason;
  return nullptr;
}

TTempFile::TTempFile(TKey, TFileDescriptor descriptor, std::string name)
    : descriptor_(std::move(descriptor)), name_(std::move(name)) {}

// Releasing the descriptor is all the clean-up needed, since Create() has already removed the
// name.
TTempFile::~TTempFile() = default;

bool TTempFile::SetSize(std::int64_t size) {
  if (size < 0) return false;
  if (::ftruncate(descriptor_.Get(), static_cast<off_t>(size)) == 0) return true;
  LogSystemError(name_, "ftruncate", errno);
  return false;
}

// Nothing to move counts as done; a negative offset names no place in the file.
bool TTempFile::ReadAt(std::int64_t offset, void* data, std::int64_t count) const {
  if (count <= 0) return true;
  if (offset < 0) return false;
  if (descriptor_.ReadAt(std::uint64_t(offset), data, std::size_t(count))) return true;
  LogSystemError(name_, "pread", errno);
  return false;
}

bool TTempFile::WriteAt(std::int64_t offset, const void* data, std::int64_t count) {
  if (count <= 0) return true;
  // Tested before the cast, which would turn -1 into a huge unsigned offset.
  if (offset < 0) return false;
  if (descriptor_.WriteAt(std::uint64_t(offset), data, std::size_t(count))) return true;
  LogSystemError(name_, "pwrite", errno);
  return false;
}

}  // namespace rastova::win
