/*
 * Checks TFileDescriptor on real files in a temporary folder: who owns the descriptor, what Close
 * reports, and when a transfer counts as done. Ownership is tested from outside, by keeping the
 * plain number and asking the system whether it is still open. Each test makes its own folder and
 * file.
 */
#include "platform/win/FileDescriptor.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/TempFolder.h"

namespace rastova::win {
namespace {

// F_GETFD fails with EBADF only when the number is not an open descriptor, so another error still
// counts as open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TFileDescriptor OpenForReadWrite(const std::string& fileName) {
  return TFileDescriptor(::open(fileName.c_str(), O_RDWR | O_CLOEXEC));
}

TEST(FileDescriptorTest, OwnershipFollowsMovesAndEndsWithTheLastOwner) {
  const test::TTempFolder folder;
  const std::string fileName = folder.Write("a.bin", "0123456789").string();
  TFileDescriptor first = OpenForReadWrite(fileName);
  ASSERT_TRUE(first.Valid());
  const int fd = first.Get();

  TFileDescriptor second(std::move(first));
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(second.Get(), fd);
  EXPECT_TRUE(IsOpen(fd));

  // The new file is opened while second still holds fd, so it gets a different number. Otherwise
  // fd would be in use again and look as if it had never been closed.
  second = OpenForReadWrite(fileName);
  EXPECT_FALSE(IsOpen(fd)) << "the replaced descriptor is closed";
  const int other = second.Get();
  { const TFileDescriptor last(std::move(second)); }
  EXPECT_FALSE(IsOpen(other)) << "the last owner closes it";
}

TEST(FileDescriptorTest, CloseSaysWhetherThereWasSomethingToClose) {
  const test::TTempFolder folder;
  TFileDescriptor file = OpenForReadWrite(folder.Write("a.bin", "x").string());
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Valid());
  EXPECT_FALSE(file.Close());
  EXPECT_FALSE(TFileDescriptor(-1).Close());
}

TEST(FileDescriptorTest, TransfersAreWholeOrFail) {
  const test::TTempFolder folder;
  TFileDescriptor file = OpenForReadWrite(folder.Write("a.bin", "0123456789").string());
  ASSERT_TRUE(file.WriteAt(2, "ab", 2));
  ASSERT_TRUE(file.Write("XY", 2));  // at the start: WriteAt left the position alone
  char back[10] = {};
  // The text goes from 0123456789 to 01ab456789 with WriteAt, then to XYab456789 with Write.
  ASSERT_TRUE(file.ReadAt(0, back, sizeof back));
  EXPECT_EQ(std::string(back, sizeof back), "XYab456789");
  // Only two of the ten bytes remain from offset 8, so a request for four cannot be met.
  EXPECT_FALSE(file.ReadAt(8, back, 4)) << "a short read is a failure";
  EXPECT_FALSE(TFileDescriptor(-1).ReadAt(0, back, 1));
}

}  // namespace
}  // namespace rastova::win
