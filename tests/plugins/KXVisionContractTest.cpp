// The rules every caller of the plug-in relies on, checked through the
// interface and the library's call wrappers.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/core/kxException.h"
#include "lib/vision/KXVisionCalls.h"
#include "tests/plugins/support/VisionPlugInFixture.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using ::testing::HasSubstr;

// Exercises the plug-in's contract from both sides: the kxv wrappers, which turn a failure status
// into an exception, and the raw interface calls, whose status and out parameters are checked
// directly. A table of failing calls pins the text of each failure, and the remaining tests cover
// out parameters, reference counts, memory layout, conversions and classifiers. Objects come from
// the fixture's Library() and are mostly held in TKXVisionRef, so only references taken through
// raw calls are released by hand.
class PlugInContractTest : public test::VisionPlugInTest {
protected:
  TKXVisionRef<TKXVisionImage> Image(std::int32_t width, std::int32_t height, std::int32_t channels) {
    return kxv::CreateImage(Library(), width, height, kxvDepth8U, channels);
  }

  // A one-row image of blue-green-red pixels.
  TKXVisionRef<TKXVisionImage> Pixels(const std::vector<std::uint8_t>& bgr) {
    // The width is the byte count over 3, so the list must hold whole pixels: 9 bytes make a row
    // of 3 pixels, with 9 also passed as the row length.
    auto image = Image(static_cast<std::int32_t>(bgr.size() / 3), 1, 3);
    kxv::CopyFromMemory(*image, kxvDepth8U, 3, static_cast<std::int32_t>(bgr.size()), bgr.data(), true);
    return image;
  }
};

// A failing call: what it is, and the text its failure must carry.
struct FailureCase {
  const char* name;
  std::function<void(TKXVisionLibrary&)> call;
  const char* text;
};

// WithParamInterface adds only the parameter, because the fixture already brings the test base
// class that TestWithParam would bring a second time.
class PlugInFailureTest : public test::VisionPlugInTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs the stored call against the fixture's library and looks for the expected text anywhere in
// the exception's message, so text around it does not matter. A call that returns normally reaches
// FAIL.
TEST_P(PlugInFailureTest, FailureStatusBecomesAnExceptionWithTheReason) {
  try {
    GetParam().call(Library());
    FAIL() << "no exception";
  } catch (const EKXException& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().text));
  }
}

// Lives at namespace scope so that the lambdas in the table can use it without capturing anything.
std::vector<std::uint8_t> gMemory(640 * 480 * 3);

// The small image many cases share. Its 8 pixels of 3 channels need 24 bytes a row, so a row
// length of 23 is one byte short, and with 4 rows, row 4 is the first one outside.
TKXVisionRef<TKXVisionImage> Owned(TKXVisionLibrary& library) {
  return kxv::CreateImage(library, 8, 4, kxvDepth8U, 3);
}

// Each case aims at one broken rule and keeps its other arguments acceptable, so that the expected
// text can only come from that rule. The name becomes part of the test's name and must therefore
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlugInFailureTest,
    ::testing::Values(
        FailureCase{"ShortRows",
                    [](TKXVisionLibrary& l) { kxv::CreateImageOverBuffer(l, 640, 480, 0, 3, 100, gMemory.data()); },
                    "createImageOverBuffer: row length 100 is shorter than 640 pixels of 3 channels"},
        FailureCase{"NullMemory",
                    [](TKXVisionLibrary& l) { kxv::CreateImageOverBuffer(l, 640, 480, 0, 3, 1920, nullptr); },
                    "createImageOverBuffer: address of row 0 is null"},
        FailureCase{"ZeroWidth", [](TKXVisionLibrary& l) { kxv::CreateImage(l, 0, 480, 0, 3); },
                    "createImage: size 0 x 480 is not above 0"},
        FailureCase{"NegativeHeight", [](TKXVisionLibrary& l) { kxv::CreateImage(l, 10, -1, 0, 3); },
                    "createImage: size 10 x -1 is not above 0"},
        FailureCase{"UnknownDepth", [](TKXVisionLibrary& l) { kxv::CreateImage(l, 10, 10, 7, 3); },
                    "createImage: unknown depth code 7"},
        FailureCase{"TooManyChannels", [](TKXVisionLibrary& l) { kxv::CreateImage(l, 10, 10, 0, 5); },
                    "createImage: channel count 5 is not 1 to 4"},
        FailureCase{"RowOutside", [](TKXVisionLibrary& l) { kxv::RowPointer(*Owned(l), 4); },
                    "getRowPointer: row 4 is outside 0 to 3"},
        FailureCase{"UnknownKind", [](TKXVisionLibrary& l) { kxv::Convert(*Owned(l), 9); }, "convert: unknown kind 9"},
        FailureCase{"ConvertNotEightBit",
                    [](TKXVisionLibrary& l) { kxv::Convert(*kxv::CreateImage(l, 4, 4, kxvDepth16U, 1), 2); },
                    "convert: only 8-bit images convert"},
        FailureCase{"CopyOtherDepth",
                    [](TKXVisionLibrary& l) { kxv::CopyFromMemory(*Owned(l), kxvDepth16U, 3, 48, gMemory.data(), true); },
                    "copyFromMemory: depth 2 with 3 channels does not match"},
        FailureCase{"CopyShortRows",
                    [](TKXVisionLibrary& l) { kxv::CopyFromMemory(*Owned(l), 0, 3, 23, gMemory.data(), true); },
                    "copyFromMemory: row length 23 is shorter than 8 pixels of 3 channels"},
        FailureCase{"ZeroResolution", [](TKXVisionLibrary& l) { kxv::SetResolution(*Owned(l), 0); },
                    "setResolution: resolution 0 is not above 0"},
        FailureCase{"UnknownInfo", [](TKXVisionLibrary& l) { kxv::GetInfo(l, 4); }, "getInfo: unknown kind 4"},
        FailureCase{"UnknownBuiltIn", [](TKXVisionLibrary& l) { kxv::LoadClassifier(l, ":PROFILEFACE"); },
                    "loadClassifier: no built-in classifier ':PROFILEFACE'"},
        FailureCase{"MissingCascade", [](TKXVisionLibrary& l) { kxv::LoadClassifier(l, "/nonexistent/face.xml"); },
                    "loadClassifier: cascade file '/nonexistent/face.xml' not found"},
        FailureCase{"RectOutside",
                    [](TKXVisionLibrary& l) {
                      // Columns run from 0 to 7, so a rect starting at 8 lies just past the right
                      // edge. The temporary references live until the end of the full expression,
                      // which keeps both objects alive during the call.
                      kxv::Initialize(*kxv::CreateObjectTracker(l), *Owned(l), TKXVisionRect{8, 0, 4, 4});
                    },
                    "initialize: rect lies outside the image"},
        FailureCase{"EmptyRect",
                    [](TKXVisionLibrary& l) {
                      // The rect starts inside the image, so its zero width is the only thing to
                      // object to.
                      kxv::Initialize(*kxv::CreateObjectTracker(l), *Owned(l), TKXVisionRect{0, 0, 0, 4});
                    },
                    "initialize: rect size 0 x 4 is not above 0"},
        FailureCase{"InitializeOnGray",
                    [](TKXVisionLibrary& l) {
                      // The 4 x 4 rect fits in the 8 x 8 image, which leaves the single channel as
                      // the reason to fail.
                      kxv::Initialize(*kxv::CreateObjectTracker(l), *kxv::CreateImage(l, 8, 8, 0, 1),
                                      TKXVisionRect{0, 0, 4, 4});
                    },
                    "initialize: image is not 8-bit blue-green-red"},
        FailureCase{"UnknownFinderName",
                    [](TKXVisionLibrary& l) { kxv::Count(*kxv::CreateObjectsFinder(l), "face"); },
                    "getCount: no classifier named 'face'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the raw interface, because the wrappers return their results and leave no out pointer to
// pass as null.
TEST_F(PlugInContractTest, NullOutPointersFail) {
  auto image = Image(4, 4, 3);
  EXPECT_EQ(Library().createImage(4, 4, 0, 3, nullptr), kxvsInvalidArgument);
  EXPECT_EQ(Library().getInfo(1, nullptr), kxvsInvalidArgument);
  EXPECT_EQ(Library().loadClassifier(":FRONTALFACEDEFAULT", nullptr), kxvsInvalidArgument);
  EXPECT_EQ(Library().createObjectTracker(nullptr), kxvsInvalidArgument);
  EXPECT_EQ(image->getWidth(nullptr), kxvsInvalidArgument);
  EXPECT_EQ(image->getRowPointer(0, nullptr), kxvsInvalidArgument);
  EXPECT_EQ(image->convert(1, nullptr), kxvsInvalidArgument);
  EXPECT_EQ(image->QueryInterface(kxvIID_Image, nullptr), kxvsInvalidArgument);
  auto tracker = kxv::CreateObjectTracker(Library());
  TKXVisionRotatedRect box;
  TKXVisionRef<TKXVisionImage> projection;
  // Each of the three calls has exactly one null argument: first the projection, then the box,
  // then the image.
  EXPECT_EQ(tracker->track(image.Get(), nullptr, &box), kxvsInvalidArgument);
  EXPECT_EQ(tracker->track(image.Get(), projection.Receive(), nullptr), kxvsInvalidArgument);
  EXPECT_EQ(tracker->track(nullptr, projection.Receive(), &box), kxvsInvalidArgument);
}

// Every out parameter starts with a value other than the cleared one, since a variable that was
// already null or zero would pass even if the call never wrote to it.
TEST_F(PlugInContractTest, FailedCallLeavesEveryOutParameterCleared) {
  auto image = Image(4, 4, 3);
  // A borrowed pointer that merely serves as a non-null value. It holds no reference of its own,
  // and the copies of it cast to other types are never dereferenced.
  TKXVisionImage* poison = image.Get();
  TKXVisionImage* made = poison;
  EXPECT_LT(Library().createImage(0, 4, 0, 3, &made), 0);
  EXPECT_EQ(made, nullptr);
  made = poison;
  EXPECT_LT(image->convert(9, &made), 0);
  EXPECT_EQ(made, nullptr);
  // Any non-null address will do here; nothing is read through it.
  std::uint8_t* row = reinterpret_cast<std::uint8_t*>(&made);
  EXPECT_LT(image->getRowPointer(-1, &row), 0);
  EXPECT_EQ(row, nullptr);
  TKXVisionText* text = reinterpret_cast<TKXVisionText*>(poison);
  EXPECT_LT(Library().getInfo(0, &text), 0);
  EXPECT_EQ(text, nullptr);
  TKXVisionClassifier* classifier = reinterpret_cast<TKXVisionClassifier*>(poison);
  EXPECT_LT(Library().loadClassifier(":NOPE", &classifier), 0);
  EXPECT_EQ(classifier, nullptr);
  auto finder = kxv::CreateObjectsFinder(Library());
  std::int32_t count = 5;
  EXPECT_LT(finder->getCount("none", &count), 0);
  EXPECT_EQ(count, 0);
  TKXVisionRect rect{1, 2, 3, 4};
  EXPECT_LT(finder->getRect("none", 0, &rect), 0);
  EXPECT_EQ(rect.width, 0);
  EXPECT_EQ(rect.x, 0);
  auto tracker = kxv::CreateObjectTracker(Library());
  // One channel is what makes track fail: without initialize it still succeeds on a converted
  // colour frame, as the tracker's tests show.
  auto gray = Image(4, 4, 1);
  made = poison;
  TKXVisionRotatedRect box{1, 2, 3, 4, 5};
  EXPECT_LT(tracker->track(gray.Get(), &made, &box), 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(box.width, 0);
  EXPECT_EQ(box.angle, 0);
}

TEST_F(PlugInContractTest, QueryInterfaceAnswersTheInterfaceAndItsBasesOnly) {
  auto image = Image(2, 2, 1);
  for (const TKXVisionGuid& id : {kxvIID_Unknown, kxvIID_Base, kxvIID_Image}) {
    void* object = nullptr;
    ASSERT_EQ(image->QueryInterface(id, &object), kxvsOk);
    // The same address must come back for all three ids, so a caller may treat the pointer as any
    // of these interfaces.
    EXPECT_EQ(object, image.Get());
    // Release returns the count that is left. The 1 is the reference held by image, which proves
    // that the query added exactly one and that it is now given back.
    EXPECT_EQ(image->Release(), 1u) << "QueryInterface added one reference";
  }
  // Starts non-null so that the refused query can be seen to clear it.
  void* object = image.Get();
  EXPECT_EQ(image->QueryInterface(kxvIID_ObjectTracker, &object), kxvsNoInterface);
  EXPECT_EQ(object, nullptr);
  auto tracker = kxv::CreateObjectTracker(Library());
  EXPECT_EQ(tracker->QueryInterface(kxvIID_ObjectTracker, &object), kxvsOk);
  // The raw pointer does not release itself, so each successful query needs its own Release;
  // without it the object would outlive its last TKXVisionRef.
  tracker->Release();
  EXPECT_EQ(Library().QueryInterface(kxvIID_Library, &object), kxvsOk);
  Library().Release();
  EXPECT_EQ(Library().QueryInterface(kxvIID_Image, &object), kxvsNoInterface);
}

TEST_F(PlugInContractTest, InfoKindsAndLastErrorText) {
  EXPECT_EQ(kxv::GetInfo(Library(), 1), "10.0.0.0");
  EXPECT_FALSE(kxv::GetInfo(Library(), 2).empty());
  EXPECT_THAT(kxv::GetInfo(Library(), 3), ::testing::StartsWith("4."));
  TKXVisionRef<TKXVisionImage> image;
  // Called raw, because the wrapper would throw. The text is fetched straight after, before
  // another failing call could replace it.
  ASSERT_LT(Library().createImage(-3, 1, 0, 1, image.Receive()), 0);
  TKXVisionRef<TKXVisionText> text;
  ASSERT_EQ(Library().getLastError(text.Receive()), kxvsOk);
  EXPECT_EQ(kxv::Text(*text), "createImage: size -3 x 1 is not above 0");
}

TEST_F(PlugInContractTest, ImageOverBufferUsesTheCallersMemoryInPlace) {
  std::vector<std::uint8_t> frame(640 * 480 * 3 + 64);
  // A row of 640 pixels takes 640 * 3 = 1920 bytes, so the rows follow each other without padding
  // and row 479 starts at byte 479 * 1920.
  auto image = kxv::CreateImageOverBuffer(Library(), 640, 480, 0, 3, 1920, frame.data());
  EXPECT_EQ(kxv::RowLength(*image), 1920);
  EXPECT_EQ(kxv::RowPointer(*image, 0), frame.data());
  EXPECT_EQ(kxv::RowPointer(*image, 479), frame.data() + 479 * 1920);
  // Written after the image was made: byte 1925 is row 1, byte 5, so reading 77 there shows that
  // the image did not copy the buffer.
  frame[1920 + 5] = 77;
  EXPECT_EQ(kxv::RowPointer(*image, 1)[5], 77);
}

TEST_F(PlugInContractTest, CopyFromMemoryHonoursTheRowOrder) {
  // Three rows of 2 gray pixels, padded to 4 bytes, lowest address first.
  const std::uint8_t memory[] = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0};
  auto image = Image(2, 3, 1);
  // The row length 4 counts the padding of the source. Top-down, row 2 starts at byte 8, so its
  // second pixel is memory[9], which is 6.
  kxv::CopyFromMemory(*image, 0, 1, 4, memory, true);
  EXPECT_EQ(kxv::RowPointer(*image, 0)[0], 1);
  EXPECT_EQ(kxv::RowPointer(*image, 2)[1], 6);
  // Bottom-up, row 0 is read from byte 8 and gets 5, while row 2 is read from byte 0 and gets 2 as
  // its second pixel. The middle row is the same in both orders and would prove nothing.
  kxv::CopyFromMemory(*image, 0, 1, 4, memory, false);
  EXPECT_EQ(kxv::RowPointer(*image, 0)[0], 5) << "bottom-up: the last row lies at the lowest address";
  EXPECT_EQ(kxv::RowPointer(*image, 2)[1], 2);
  // The raw flag is not a C++ bool: 1 is refused, whereas the call table test passes -1 for
  // top-down rows.
  EXPECT_EQ(image->copyFromMemory(0, 1, 4, memory, 1), kxvsInvalidArgument);
}

TEST_F(PlugInContractTest, ConvertKindsGiveTheDocumentedSpaces) {
  // Pure red, pure green, white.
  auto image = Pixels({0, 0, 255, 0, 255, 0, 255, 255, 255});
  auto tracker = kxv::Convert(*image, 1);
  ASSERT_EQ(kxv::Channels(*tracker), 3);
  ASSERT_EQ(kxv::Width(*tracker), 3);
  const std::uint8_t* hsv = kxv::RowPointer(*tracker, 0);
  EXPECT_EQ((std::vector<int>{hsv[0], hsv[1], hsv[2]}), (std::vector<int>{0, 255, 255}));
  // Hue is stored in steps of two degrees so that it fits a byte: green, at 120 degrees, becomes
  // 60.
  EXPECT_EQ((std::vector<int>{hsv[3], hsv[4], hsv[5]}), (std::vector<int>{60, 255, 255}));
  EXPECT_EQ((std::vector<int>{hsv[6], hsv[7], hsv[8]}), (std::vector<int>{0, 0, 255}));

  auto gray = kxv::Convert(*image, 2);
  ASSERT_EQ(kxv::Channels(*gray), 1);
  EXPECT_EQ(kxv::RowPointer(*gray, 0)[2], 255);

  // Kind 3 accepts both the three-channel image made by kind 1 and the gray one made by kind 2.
  // Pure colours and white survive the way there and back without rounding, which allows an exact
  // comparison of all 9 bytes.
  auto back = kxv::Convert(*tracker, 3);
  ASSERT_EQ(kxv::Channels(*back), 3);
  EXPECT_EQ(std::memcmp(kxv::RowPointer(*back, 0), kxv::RowPointer(*image, 0), 9), 0);
  auto fromGray = kxv::Convert(*gray, 3);
  EXPECT_EQ(kxv::RowPointer(*fromGray, 0)[6], 255);
}

TEST_F(PlugInContractTest, AlphaImageIsMadeOpaqueOnFirstRequestAndKept) {
  auto image = Image(5, 2, 4);
  // Four channels alone do not count as having an alpha image; the answer changes only after the
  // first request.
  EXPECT_FALSE(kxv::HasAlphaChannel(*image));
  auto alpha = kxv::AlphaChannel(*image);
  EXPECT_TRUE(kxv::HasAlphaChannel(*image));
  EXPECT_EQ(kxv::Width(*alpha), 5);
  EXPECT_EQ(kxv::Channels(*alpha), 1);
  EXPECT_EQ(kxv::RowPointer(*alpha, 1)[4], 255);
  kxv::RowPointer(*alpha, 0)[0] = 9;
  // The 9 written through the first reference is read through a second request, so both must reach
  // the same pixels.
  EXPECT_EQ(kxv::RowPointer(*kxv::AlphaChannel(*image), 0)[0], 9);
}

TEST_F(PlugInContractTest, OneBitImagesPackEightPixelsToAByte) {
  auto image = kxv::CreateImage(Library(), 17, 2, kxvDepth1Bit, 1);
  EXPECT_EQ(kxv::Width(*image), 17);
  // 17 pixels fill two bytes and one bit of a third. A longer row is accepted, since rows may be
  // padded.
  EXPECT_GE(kxv::RowLength(*image), 3);
  EXPECT_THROW(kxv::CreateImage(Library(), 17, 2, kxvDepth1Bit, 3), EKXException);
}

TEST_F(PlugInContractTest, MalformedCascadeFileFailsClearly) {
  test::TTempFolder folder;
  const std::string path = (folder.Path() / "broken.xml").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded. The content is well-formed XML, so the failure is about the missing
  // cascade.
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<opencv_storage><nothing/></opencv_storage>\n";
  try {
    kxv::LoadClassifier(Library(), path);
    FAIL() << "no exception";
  } catch (const EKXException& error) {
    EXPECT_THAT(error.what(), HasSubstr("loadClassifier: '" + path + "' is not a cascade file"));
  }
}

TEST_F(PlugInContractTest, FinderKeepsItsOwnReferenceToTheClassifier) {
  auto finder = kxv::CreateObjectsFinder(Library());
  {
    auto classifier = kxv::LoadClassifier(Library(), ":FRONTALFACEDEFAULT");
    kxv::AddClassifier(*finder, "face", *classifier);
    // AddRef returns the new count. The Release that follows undoes it, so that at the end of the
    // block only the finder's reference keeps the classifier alive for the search below.
    EXPECT_EQ(classifier->AddRef(), 3u) << "the caller's, the finder's and this one";
    classifier->Release();
  }
  kxv::FindObjects(*finder, *Image(64, 64, 3));
  EXPECT_EQ(kxv::Count(*finder, "face"), 0);
}

}  // namespace
}  // namespace rastova
