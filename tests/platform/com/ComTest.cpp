/*
 * Checks the COM layer: GUIDs and their text, reference counting and interface queries, class
 * registration, and media types with their format blocks. TSparrow implements two small interface
 * families and serves both the object tests and the class factory. Its optional flag shows when
 * the last reference has gone. The media type tests build a format block, then read it back
 * through helpers that judge it by format type and size.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/ComBase.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/MediaType.h"

namespace rastova::com {
namespace {

struct IAnimal : IUnknown {
  static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-555555555555");
  virtual int Legs() = 0;
};
// Base names the parent interface. TSparrow lists IBird but not IAnimal, and the query for IAnimal
// has to succeed through this link.
struct IBird : IAnimal {
  static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-666666666666");
  using Base = IAnimal;
  virtual bool Flies() = 0;
};
struct INamed : IUnknown {
  static constexpr IID iid = MakeGuid("11111111-2222-3333-4444-777777777777");
  virtual const char* Name() = 0;
};
constexpr IID kUnanswered = MakeGuid("11111111-2222-3333-4444-888888888888");

class TSparrow final : public TComObject<IBird, INamed> {
public:
  explicit TSparrow(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  int Legs() override { return 2; }
  bool Flies() override { return true; }
  const char* Name() override { return "sparrow"; }

private:
  // Private, so the object cannot be put on the stack or deleted from outside; it ends through its
  // reference count.
  ~TSparrow() override {
    if (destroyed_) *destroyed_ = true;
  }
  bool* destroyed_;
};

TEST(GuidTest, ParsesAndPrintsTheTextForm) {
  constexpr GUID g = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
  EXPECT_EQ(g.Data1, 0xE436EB7Du);
  EXPECT_EQ(g.Data2, 0x524Fu);
  EXPECT_EQ(g.Data3, 0x11CEu);
  // The first three fields are numbers, while Data4 holds the last two groups as bytes in the
  // order they are printed.
  EXPECT_EQ(g.Data4[0], 0x9F);
  EXPECT_EQ(g.Data4[7], 0x70);
  EXPECT_EQ(GuidToString(g), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
}

struct GuidTextCase {
  const char* name;
  std::string_view text;
  bool valid;
};

class GuidFromTextTest : public ::testing::TestWithParam<GuidTextCase> {};

TEST_P(GuidFromTextTest, TakesExactlyTheTextForm) {
  const std::optional<GUID> guid = GuidFromText(GetParam().text);
  ASSERT_EQ(guid.has_value(), GetParam().valid);
  if (guid) {
    EXPECT_EQ(*guid, MEDIASUBTYPE_RGB24);
  }
}

// A moved dash keeps the length at 36 and still has four dashes, so positions must be checked. A
// leading sign or blank is refused although common number parsers accept both. Braces are refused
// too, so the output of GuidToString() cannot be passed back as it is.
INSTANTIATE_TEST_SUITE_P(Texts, GuidFromTextTest,
                         ::testing::ValuesIn(std::vector<GuidTextCase>{
                             {"UpperCase", "E436EB7D-524F-11CE-9F53-0020AF0BA770", true},
                             {"LowerCase", "e436eb7d-524f-11ce-9f53-0020af0ba770", true},
                             {"WithBraces", "{E436EB7D-524F-11CE-9F53-0020AF0BA770}", false},
                             {"DashMoved", "E436EB7D5-24F-11CE-9F53-0020AF0BA770", false},
                             {"NotADigit", "E436EB7D-524F-11CE-9F53-0020AF0BA77G", false},
                             {"SignedField", "+436EB7D-524F-11CE-9F53-0020AF0BA770", false},
                             {"BlankInAField", " 436EB7D-524F-11CE-9F53-0020AF0BA770", false},
                             {"TooShort", "E436EB7D-524F-11CE-9F53-0020AF0BA77", false},
                             {"Empty", "", false},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuidTest, FourCCSubtypeHoldsTheFirstCharacterInTheLowestByte) {
  // Y, U, Y, 2 are 59 55 59 32 in hex; with the first in the lowest byte they read as 32595559.
  EXPECT_EQ(GuidToString(FourCCSubtype("YUY2")), "{32595559-0000-0010-8000-00AA00389B71}");
  EXPECT_TRUE(IsFourCCSubtype(MEDIASUBTYPE_MJPG));
  EXPECT_FALSE(IsFourCCSubtype(MEDIASUBTYPE_RGB24));
}

TEST(ComObjectTest, QueryInterfaceAnswersListedInterfacesAndTheirBases) {
  TComPtr<TSparrow> sparrow = MakeCom<TSparrow>();
  TComPtr<IAnimal> animal = sparrow.As<IAnimal>();
  ASSERT_TRUE(animal);
  EXPECT_EQ(animal->Legs(), 2);
  // INamed is no relative of IAnimal, so this crosses from one family to the other inside the same
  // object.
  TComPtr<INamed> named = animal.As<INamed>();
  ASSERT_TRUE(named);
  EXPECT_STREQ(named->Name(), "sparrow");
  // Starts out non-null, so the null found afterwards proves that a failed query clears the
  // result.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(sparrow->QueryInterface(kUnanswered, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(sparrow->QueryInterface(IUnknown::iid, nullptr), E_POINTER);
}

// IBird and INamed each bring their own IUnknown base, at different addresses. COM compares
// objects by their IUnknown pointer, so a query must give the same one whichever interface it
// starts from.
TEST(ComObjectTest, IUnknownIsTheSameObjectFromEveryInterface) {
  TComPtr<TSparrow> sparrow = MakeCom<TSparrow>();
  TComPtr<IUnknown> fromBird = sparrow.As<IBird>().As<IUnknown>();
  TComPtr<IUnknown> fromNamed = sparrow.As<INamed>().As<IUnknown>();
  EXPECT_EQ(fromBird.Get(), fromNamed.Get());
}

TEST(ComObjectTest, DiesWithTheLastReference) {
  bool destroyed = false;
  // Declared outside the block so that it outlives the first pointer and holds the object alone.
  TComPtr<INamed> named;
  {
    TComPtr<TSparrow> sparrow = MakeCom<TSparrow>(&destroyed);
    named = sparrow.As<INamed>();
  }
  EXPECT_FALSE(destroyed);
  TComPtr<INamed> copy = named;
  named.Reset();
  EXPECT_FALSE(destroyed);
  // Detach() gives up the pointer without releasing it, so raw carries a reference that nothing
  // counts down until it is attached again.
  IBird* raw = copy.As<IBird>().Detach();
  copy.Reset();
  EXPECT_FALSE(destroyed);
  TComPtr<IBird>::Attach(raw);  // the attached reference dies with the temporary
  EXPECT_TRUE(destroyed);
}

constexpr CLSID kTestClass = MakeGuid("ABCDEF01-2222-3333-4444-555555555555");

TEST(CoCreateInstanceTest, AnUnregisteredClassFailsWithAFailureCode) {
  // Set to success first, so the failure code below must have been written by the call; the next
  // test starts from E_FAIL for the same reason.
  HRESULT hr = S_OK;
  TComPtr<IAnimal> animal = CreateInstance<IAnimal>(kTestClass, &hr);
  EXPECT_FALSE(animal);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(FAILED(hr));
}

TEST(CoCreateInstanceTest, CreatesARegisteredClassAndAnswersTheInterface) {
  RegisterClassFactory(kTestClass, FactoryOf<TSparrow>());
  HRESULT hr = E_FAIL;
  TComPtr<IBird> bird = CreateInstance<IBird>(kTestClass, &hr);
  EXPECT_EQ(hr, S_OK);
  ASSERT_TRUE(bird);
  EXPECT_TRUE(bird->Flies());
  TComPtr<IUnknown> unanswered;
  // The class is known here, so the error is about the interface and differs from the one for an
  // unregistered class.
  EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kUnanswered,
                             unanswered.PutVoid()),
            E_NOINTERFACE);
  // The registration outlives the test, so it is removed, and creation has to fail again
  // afterwards.
  UnregisterClassFactory(kTestClass);
  EXPECT_FALSE(CreateInstance<IBird>(kTestClass));
}

TEST(CoInitializeTest, FirstCallOnAThreadIsOkLaterOnesFalse) {
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
  OleUninitialize();
  // S_FALSE is a success code and counts as well, so two calls need two releases. The S_OK that
  // follows shows that the count went back to zero.
  OleUninitialize();
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  OleUninitialize();
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlock) {
  VIDEOINFOHEADER info;
  info.bmiHeader.biWidth = 640;
  info.bmiHeader.biHeight = 480;
  // In units of 100 ns: 33.3333 ms a frame, about 30 frames a second.
  info.AvgTimePerFrame = 333333;
  TMediaType type = TMediaType::Video(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, info);
  AM_MEDIA_TYPE* copy = type.NewCopy();
  ASSERT_NE(copy, nullptr);
  // A shared block would be freed twice, once by type and once by DeleteMediaType().
  EXPECT_NE(copy->pbFormat, type->pbFormat);
  ASSERT_NE(VideoInfoOf(*copy), nullptr);
  EXPECT_EQ(VideoInfoOf(*copy)->bmiHeader.biWidth, 640);
  // The fields before the bitmap header take 48 bytes and the header itself 40.
  EXPECT_EQ(copy->cbFormat, 88u);
  DeleteMediaType(copy);
}

TEST(MediaTypeTest, VideoInfo2IsNotAVideoInfoHeaderButHasABitmapHeader) {
  VIDEOINFOHEADER info;
  info.bmiHeader.biWidth = 320;
  info.bmiHeader.biHeight = 240;
  info.AvgTimePerFrame = 400000;
  // The second header format has its bitmap header at byte 72 instead of 48, so a reader that
  // ignored the format type would take the width from the wrong place.
  TMediaType type = TMediaType::Video(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, info);
  EXPECT_EQ(VideoInfoOf(type.Get()), nullptr);
  ASSERT_NE(BitmapHeaderOf(type.Get()), nullptr);
  EXPECT_EQ(BitmapHeaderOf(type.Get())->biWidth, 320);
  EXPECT_EQ(AvgTimePerFrameOf(type.Get()), 400000);
}

TEST(MediaTypeTest, AShortFormatBlockIsNoVideoInfoHeader) {
  TMediaType type;
  type->formattype = FORMAT_VideoInfo;
  VIDEOINFOHEADER info;
  // 87 bytes of the 88 needed: the format type alone is not enough to treat the block as a header.
  type.SetFormat(FORMAT_VideoInfo, &info, sizeof info - 1);
  EXPECT_EQ(VideoInfoOf(type.Get()), nullptr);
}

}  // namespace
}  // namespace rastova::com
