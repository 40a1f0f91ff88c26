// The memory stream: reads in pieces up to its end, seeks from any origin,
// refuses positions before its start.

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/com/Stream.h"

namespace rastova::com {
namespace {

TEST(MemoryStreamTest, ReadsInPiecesAndSaysWhenTheEndCutsARead) {
  const TComPtr<IStream> stream = CreateMemoryStream({1, 2, 3, 4, 5});
  std::array<std::uint8_t, 3> buffer{};
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer.data(), 3, &read), S_OK);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 3>{1, 2, 3}));
  // Only 4 and 5 are left of the five bytes; a short read still delivers them, and S_FALSE with a
  // count of 2 tells it from a full one.
  EXPECT_EQ(stream->Read(buffer.data(), 3, &read), S_FALSE);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[1], 5);
  EXPECT_EQ(stream->Read(buffer.data(), 3, &read), S_FALSE);
  EXPECT_EQ(read, 0u);
  // A null buffer is refused even here at the end, where there would be nothing to copy.
  EXPECT_EQ(stream->Read(nullptr, 3, &read), E_POINTER);
}

TEST(MemoryStreamTest, SeeksFromEachOriginAndNeverBeforeTheStart) {
  const TComPtr<IStream> stream = CreateMemoryStream({10, 11, 12, 13});
  std::uint64_t position = 99;
  // The end is position 4, so -1 lands on 3; reading that byte moves to 4, and -3 from there gives
  // 1.
  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 3u);
  std::uint8_t byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), S_OK);
  EXPECT_EQ(byte, 13);
  EXPECT_EQ(stream->Seek(-3, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 1u);
  EXPECT_EQ(stream->Seek(-2, STREAM_SEEK_CUR, &position), E_INVALIDARG);
  EXPECT_EQ(stream->Seek(0, 7, &position), E_INVALIDARG);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 1u) << "a refused seek leaves the position";
  // A position past the end is accepted, 8 in a stream of 4 bytes, and only the read that follows
  // comes up empty.
  EXPECT_EQ(stream->Seek(8, STREAM_SEEK_SET, &position), S_OK);
  ULONG read = 5;
  EXPECT_EQ(stream->Read(&byte, 1, &read), S_FALSE);
  EXPECT_EQ(read, 0u) << "past the end reads nothing";
}

TEST(MemoryStreamTest, AnswersAsAStream) {
  const TComPtr<IStream> stream = CreateMemoryStream({});
  void* asked = nullptr;
  ASSERT_EQ(stream->QueryInterface(IStream::iid, &asked), S_OK);
  EXPECT_EQ(asked, static_cast<void*>(stream.Get()));
  // QueryInterface added a reference for the raw pointer, which no TComPtr will give back.
  static_cast<IStream*>(asked)->Release();
}

}  // namespace
}  // namespace rastova::com
