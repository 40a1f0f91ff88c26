#pragma once
// An owned POSIX file descriptor, closed when its owner goes.

#include <cstddef>
#include <cstdint>

namespace rastova::win {

class TFileDescriptor {
public:
  TFileDescriptor() = default;
  // Takes `fd` over; a negative number owns nothing.
  explicit TFileDescriptor(int fd) noexcept : fd_(fd) {}
  ~TFileDescriptor();
  TFileDescriptor(TFileDescriptor&& other) noexcept;
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // Closes now. False when there was nothing to close or close() failed,
  // which for a written file can mean its data did not reach the disk.
  bool Close();

  // Whole transfers: interrupted calls are retried, and the answer is false
  // unless every byte moved, with errno saying why (ENODATA: the file ended).
  // ReadAt and WriteAt leave the file position alone.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t count) const;
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t count);
  bool Write(const void* data, std::size_t count);

private:
  int fd_ = -1;
};

}  // namespace rastova::win
