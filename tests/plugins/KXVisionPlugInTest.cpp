// Every operation the library calls, reached the way a caller of another
// compiler reaches it: by its position in the object's call table.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/vision/KXVisionInterfaces.h"
#include "tests/plugins/support/VisionPlugInFixture.h"

namespace rastova {
namespace {

// Calls the operation at `position` of `object`'s table (the object itself
// goes first, as the platform's calling convention passes it).
template <typename R = TKXVisionStatus, typename... Args>
R CallAt(void* object, int position, Args... args) {
  using TOperation = R (*)(void*, Args...);
  // The first word of the object is the address of its call table, and positions count its entries
  // from 0.
  void** table = *static_cast<void***>(object);
  // The signature is built from the argument types exactly as passed, with no conversion to the
  // operation's real parameters. Callers must therefore pass matching types, hence the casts to
  // void pointers further down.
  return reinterpret_cast<TOperation>(table[position])(object, args...);
}

template <typename T>
void ReleaseAt(T* object) {
  // Release sits at position 2, after QueryInterface and AddRef, and returns a count rather than a
  // status, so the result type is given explicitly.
  CallAt<std::uint32_t>(object, 2);
}

std::string TextAt(TKXVisionText* text) {
  const char* chars = nullptr;
  EXPECT_EQ(CallAt(text, 12, &chars), kxvsOk);
  // The characters are copied before the text is released, because the pointer may not outlast the
  // object.
  std::string result = chars ? chars : "";
  ReleaseAt(text);
  return result;
}

using PlugInTableTest = test::VisionPlugInTest;

// Holds raw pointers throughout, so each object handed out is released by hand once. Creating
// calls use ASSERT where the pointer is used next.
TEST_F(PlugInTableTest, EveryListedOperationAnswersAtItsTablePosition) {
  TKXVisionLibrary* library = &Library();

  TKXVisionText* info = nullptr;
  ASSERT_EQ(CallAt(library, 67, 1, &info), kxvsOk);
  EXPECT_EQ(TextAt(info), "10.0.0.0");

  // Images: 10 createImage and the getters.
  TKXVisionImage* image = nullptr;
  ASSERT_EQ(CallAt(library, 10, 4, 3, kxvDepth8U, 3, &image), kxvsOk);
  std::int32_t value = 0;
  EXPECT_EQ(CallAt(image, 10, &value), kxvsOk);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(CallAt(image, 11, &value), kxvsOk);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(CallAt(image, 12, &value), kxvsOk);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(CallAt(image, 13, &value), kxvsOk);
  EXPECT_EQ(value, kxvDepth8U);
  std::int32_t rowLength = 0;
  EXPECT_EQ(CallAt(image, 14, &rowLength), kxvsOk);
  // Four pixels of 3 channels need 12 bytes; padding may make the row longer.
  EXPECT_GE(rowLength, 12);
  EXPECT_EQ(CallAt(image, 16, 300), kxvsOk);

  // 85 copyFromMemory, read back through 17 getRowPointer.
  std::vector<std::uint8_t> samples(12 * 3);
  // The largest value is 35 * 7 = 245, so no byte wraps, all 36 differ and a mixed-up row would
  // show.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  // The final -1 asks for top-down order, which puts row 2 at byte 24 of the samples.
  EXPECT_EQ(CallAt(image, 85, kxvDepth8U, 3, 12, static_cast<const void*>(samples.data()), -1), kxvsOk);
  std::uint8_t* row2 = nullptr;
  ASSERT_EQ(CallAt(image, 17, 2, &row2), kxvsOk);
  EXPECT_EQ(std::memcmp(row2, samples.data() + 24, 12), 0);

  // 32 hasAlphaChannel, 30 getAlphaChannel.
  EXPECT_EQ(CallAt(image, 32, &value), kxvsOk);
  EXPECT_EQ(value, 0);
  TKXVisionImage* alpha = nullptr;
  ASSERT_EQ(CallAt(image, 30, &alpha), kxvsOk);
  EXPECT_EQ(CallAt(alpha, 12, &value), kxvsOk);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(CallAt(image, 32, &value), kxvsOk);
  EXPECT_EQ(value, 1);
  ReleaseAt(alpha);

  // 41 convert.
  TKXVisionImage* converted = nullptr;
  ASSERT_EQ(CallAt(image, 41, 2, &converted), kxvsOk);
  EXPECT_EQ(CallAt(converted, 12, &value), kxvsOk);
  EXPECT_EQ(value, 1);
  // Released here because the same variable receives another image for the tracker below.
  ReleaseAt(converted);

  // 13 createImageOverBuffer: row 0 is the caller's memory.
  TKXVisionImage* over = nullptr;
  ASSERT_EQ(CallAt(library, 13, 4, 3, kxvDepth8U, 3, 12, static_cast<void*>(samples.data()), &over), kxvsOk);
  std::uint8_t* row0 = nullptr;
  ASSERT_EQ(CallAt(over, 17, 0, &row0), kxvsOk);
  EXPECT_EQ(row0, samples.data());
  ReleaseAt(over);

  // 59 createObjectTracker, 6 initialize, 7 track.
  TKXVisionObjectTracker* tracker = nullptr;
  ASSERT_EQ(CallAt(library, 59, &tracker), kxvsOk);
  const TKXVisionRect rect{1, 1, 2, 2};
  // The tracker starts on the unconverted image but tracks on one converted with kind 1.
  EXPECT_EQ(CallAt(tracker, 6, image, &rect), kxvsOk);
  TKXVisionImage* projection = nullptr;
  TKXVisionRotatedRect box;
  ASSERT_EQ(CallAt(image, 41, 1, &converted), kxvsOk);
  EXPECT_EQ(CallAt(tracker, 7, converted, &projection, &box), kxvsOk);
  ASSERT_NE(projection, nullptr);
  EXPECT_EQ(CallAt(projection, 12, &value), kxvsOk);
  EXPECT_EQ(value, 1);
  ReleaseAt(projection);
  ReleaseAt(converted);
  ReleaseAt(tracker);

  // 17 loadClassifier, 60 createObjectsFinder, 6 addClassifier, 8
  // findObjects, 9 getCount, 10 getRect.
  TKXVisionClassifier* classifier = nullptr;
  ASSERT_EQ(CallAt(library, 17, ":FRONTALFACEDEFAULT", &classifier), kxvsOk);
  TKXVisionObjectsFinder* finder = nullptr;
  ASSERT_EQ(CallAt(library, 60, &finder), kxvsOk);
  EXPECT_EQ(CallAt(finder, 6, "face", classifier), kxvsOk);
  EXPECT_EQ(CallAt(finder, 8, image), kxvsOk);
  // Preset to -1, so a 0 afterwards must have been written by the call.
  value = -1;
  EXPECT_EQ(CallAt(finder, 9, "face", &value), kxvsOk);
  EXPECT_EQ(value, 0);
  TKXVisionRect found{1, 2, 3, 4};
  EXPECT_LT(CallAt(finder, 10, "face", 0, &found), 0) << "no rectangle 0 among none";
  ReleaseAt(finder);
  ReleaseAt(classifier);
  ReleaseAt(image);
}

// Probes positions just beside the listed operations and between them. A table that was too short
// or shifted by one entry would give something other than the not-implemented status.
TEST_F(PlugInTableTest, UnlistedPositionsAreRealSlotsThatAnswerNotImplemented) {
  TKXVisionImage* image = nullptr;
  ASSERT_EQ(Library().createImage(2, 2, kxvDepth8U, 1, &image), kxvsOk);
  for (int position : {6, 15, 18, 40, 84}) EXPECT_EQ(CallAt(image, position), kxvsNotImplemented) << position;
  for (int position : {6, 11, 58, 61, 66}) EXPECT_EQ(CallAt(&Library(), position), kxvsNotImplemented) << position;
  image->Release();
}

}  // namespace
}  // namespace rastova
