#include "platform/win/FileDescriptor.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace rastova::win {
namespace {

// Calls `transfer(done)` until `count` bytes have moved; a call that moves
// nothing or fails (other than by an interruption) ends it, with errno set.
template <typename Transfer>
bool TransferAll(std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t moved = transfer(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) return false;
    // The file ended first: say so through errno like every other failure.
    if (moved == 0) {
      errno = ENODATA;
      return false;
    }
    done += static_cast<std::size_t>(moved);
  }
  return true;
}

}  // namespace

TFileDescriptor::~TFileDescriptor() {
  if (Valid()) ::close(fd_);
}

TFileDescriptor::TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
  if (this != &other) {
    if (Valid()) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool TFileDescriptor::Close() {
  if (!Valid()) return false;
  return ::close(std::exchange(fd_, -1)) == 0;
}

bool TFileDescriptor::ReadAt(std::uint64_t offset, void* data, std::size_t count) const {
  auto* bytes = static_cast<char*>(data);
  return TransferAll(count, [&](std::size_t done) {
    return ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
  });
}

bool TFileDescriptor::WriteAt(std::uint64_t offset, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  return TransferAll(count, [&](std::size_t done) {
    return ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
  });
}

bool TFileDescriptor::Write(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  return TransferAll(count, [&](std::size_t done) { return ::write(fd_, bytes + done, count - done); });
}

}  // namespace rastova::win
