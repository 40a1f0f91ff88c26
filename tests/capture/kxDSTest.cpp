// The engine's devices, the choice of a capture format, the format list and
// the subtype names.

#include <cfenv>
#include <cmath>

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "lib/core/kxException.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::Camera;
using test::Capability;
using test::CaptureTest;
using test::MessageOf;

// The bound device's current format.
TMediaType CurrentFormat(const TKXDirectShow& engine) {
  const auto config = dshow::testing::StreamConfigOf(engine.VideoInputFilter().Get());
  // No stream configuration gives an empty media type. The helpers below read through the result,
  // so tests using them need a bound device.
  if (!config) return {};
  AM_MEDIA_TYPE* type = nullptr;
  if (config->GetFormat(&type) != S_OK) return {};
  // Built before the block is freed, as the pointer may not be read after DeleteMediaType.
  TMediaType current(*type);
  // GetFormat allocates the block for its caller, who has to free both it and the format data it
  // points to.
  DeleteMediaType(type);
  return current;
}

GUID CurrentSubtype(const TKXDirectShow& engine) { return CurrentFormat(engine)->subtype; }

// The time is in units of 100 nanoseconds: 30 frames a second gives 10,000,000 / 30 = 333333.
REFERENCE_TIME CurrentFrameTime(const TKXDirectShow& engine) { return AvgTimePerFrameOf(CurrentFormat(engine).Get()); }

// ---------------------------------------------------------------- devices

using EngineDevicesTest = CaptureTest;

// The list is filled on the first read that finds a device. "Late" is therefore picked up after an
// empty read, while "Later" stays out because the list already has an entry.
TEST_F(EngineDevicesTest, AnEmptyListIsEnumeratedAgainOnEveryReadAFullOneNever) {
  TKXDirectShow engine;
  EXPECT_TRUE(engine.VideoInputs().empty());
  AddVirtualCamera(Camera("Late", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  EXPECT_EQ(engine.VideoInputs(), std::vector<std::string>{"Late"});
  AddVirtualCamera(Camera("Later", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  EXPECT_EQ(engine.VideoInputs(), std::vector<std::string>{"Late"});
}

struct TBindCase {
  const char* name;
  std::int32_t deviceIndex;
  std::int32_t instance;
  GUID boundSubtype;  // GUID_NULL: nothing bound
};
void PrintTo(const TBindCase& c, std::ostream* out) { *out << c.name; }

class EngineBindTest : public CaptureTest, public ::testing::WithParamInterface<TBindCase> {};

// Two cameras named alike: the device index only chooses the name, the
// instance chooses the camera.
TEST_P(EngineBindTest, BindsByNameAndInstance) {
  // The twins differ in subtype, YUY2 against RGB24, so the format read back tells which of them
  // was bound.
  AddVirtualCamera(Camera("Twin", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  AddVirtualCamera(Camera("Twin", {Capability(MEDIASUBTYPE_RGB24, 32, 24)}));
  TKXDirectShow engine;
  ASSERT_EQ(engine.VideoInputs(), (std::vector<std::string>{"Twin", "Twin"}));
  const TBindCase& c = GetParam();
  engine.SetVideoInput(c.deviceIndex, c.instance, 0, 0, "", 0);
  if (c.boundSubtype == GUID_NULL) {
    EXPECT_FALSE(engine.VideoInputFilter());
  } else {
    ASSERT_TRUE(engine.VideoInputFilter());
    EXPECT_EQ(CurrentSubtype(engine), c.boundSubtype);
  }
}

// Index 1 with instance 0 yields the first camera: index 1 supplies the name "Twin", and instance
// 0 is the first device of that name. Instance 2 would be a third twin, so nothing is bound.
INSTANTIATE_TEST_SUITE_P(Twins, EngineBindTest,
                         ::testing::Values(TBindCase{"Index1Instance0", 1, 0, MEDIASUBTYPE_YUY2},
                                           TBindCase{"Index0Instance1", 0, 1, MEDIASUBTYPE_RGB24},
                                           TBindCase{"Index1Instance1", 1, 1, MEDIASUBTYPE_RGB24},
                                           TBindCase{"NoThirdInstance", 0, 2, GUID_NULL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineDevicesTest, ANegativeIndexUnbindsAnIndexPastTheListChangesNothing) {
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  const auto bound = engine.VideoInputFilter();
  ASSERT_TRUE(bound);
  // The list has one entry, so index 1 lies just past its end. The call returns with the same
  // filter still bound, whereas -1 below removes it.
  engine.SetVideoInput(1, 0, 0, 0, "", 0);
  EXPECT_EQ(engine.VideoInputFilter(), bound);
  engine.SetVideoInput(-1, 0, 0, 0, "", 0);
  EXPECT_FALSE(engine.VideoInputFilter());
}

// The same missing instance, the fourth "Cam", is asked for twice: first without effect beyond an
// empty binding, then with an exception.
TEST_F(EngineDevicesTest, AMissingInstanceRaisesOnlyWhenAsked) {
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 3, 0, 0, "", 0);
  EXPECT_FALSE(engine.VideoInputFilter());
  engine.SetRaiseOnMissingDevice(true);
  EXPECT_EQ(MessageOf([&] { engine.SetVideoInput(0, 3, 0, 0, "", 0); }), "Unable to connect to: Cam");
  // With raising still on, a device that exists binds normally, so the earlier exception left the
  // engine usable.
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  EXPECT_TRUE(engine.VideoInputFilter());
}

// ---------------------------------------------------------------- format choice

TEST_F(EngineDevicesTest, AZeroHeightBindsTheDeviceAndLeavesItsFormat) {
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 640, 480), Capability(MEDIASUBTYPE_RGB24, 640, 480)}));
  TKXDirectShow engine;
  // RGB24 at 640 wide is on offer, but a size counts as given only when both sides are. With
  // height 0 the named format is ignored too, and the device stays at its first capability, YUY2.
  engine.SetVideoInput(0, 0, 640, 0, "RGB24", 0);
  ASSERT_TRUE(engine.VideoInputFilter());
  EXPECT_EQ(CurrentSubtype(engine), MEDIASUBTYPE_YUY2);
}

struct TPixelFormatCase {
  const char* name;
  const char* pixelFormat;
  GUID chosen;
};
void PrintTo(const TPixelFormatCase& c, std::ostream* out) { *out << c.name; }

class EnginePixelFormatTest : public CaptureTest, public ::testing::WithParamInterface<TPixelFormatCase> {};

TEST_P(EnginePixelFormatTest, ChoosesTheNamedSubtype) {
  const GUID hdyc = FourCCSubtype("HDYC");
  // The device starts at its first capability, RGB24, which also has the highest bit rate.
  // Choosing YUY2 or HDYC can therefore only come from the name, while the empty name stays with
  // RGB24.
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_RGB24, 640, 480, 30, 900),
                                  Capability(MEDIASUBTYPE_YUY2, 640, 480, 30, 100),
                                  Capability(hdyc, 640, 480, 30, 100)}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 640, 480, GetParam().pixelFormat, 0);
  EXPECT_EQ(CurrentSubtype(engine), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(Names, EnginePixelFormatTest,
                         ::testing::Values(TPixelFormatCase{"LowerCaseTableName", "yuy2", MEDIASUBTYPE_YUY2},
                                           TPixelFormatCase{"UnlistedFourCC", "HDYC", FourCCSubtype("HDYC")},
                                           TPixelFormatCase{"EmptyTakesTheCurrentSubtype", "", MEDIASUBTYPE_RGB24}),
                         [](const auto& info) { return std::string(info.param.name); });

// "RGB" is neither a name in the table nor four characters long, so it cannot be read as a FourCC.
// The device is bound before the name is looked up, which is why the binding remains.
TEST_F(EngineDevicesTest, AnUnknownPixelFormatRaisesWithItsName) {
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 640, 480)}));
  TKXDirectShow engine;
  EXPECT_EQ(MessageOf([&] { engine.SetVideoInput(0, 0, 640, 480, "RGB", 0); }), "Unknown video format: \"RGB\"");
  EXPECT_TRUE(engine.VideoInputFilter()) << "the binding survives";
}

struct TBitRateCase {
  const char* name;
  std::uint32_t bitRate;
  // Identifies the chosen row: 25, 30, 15 and 20 frames a second give 400000, 333333, 666666 and
  // 500000.
  REFERENCE_TIME chosenFrameTime;
};
void PrintTo(const TBitRateCase& c, std::ostream* out) { *out << c.name; }

class EngineBitRateTest : public CaptureTest, public ::testing::WithParamInterface<TBitRateCase> {};

// Four 640 x 480 capabilities of bit rates 100, 300, 300 and 200, told apart
// by their frame times; the device starts at the first.
TEST_P(EngineBitRateTest, ChoosesByBitRate) {
  std::vector<TVirtualCapability> capabilities;
  const std::pair<DWORD, int> rows[] = {{100, 25}, {300, 30}, {300, 15}, {200, 20}};
  for (auto [bitRate, fps] : rows) capabilities.push_back(Capability(MEDIASUBTYPE_YUY2, 640, 480, fps, bitRate));
  AddVirtualCamera(Camera("Cam", capabilities));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 640, 480, "", GetParam().bitRate);
  EXPECT_EQ(CurrentFrameTime(engine), GetParam().chosenFrameTime);
}

// Rate 0 means the highest, and of the two rows at 300 the earlier one wins, giving 333333 and not
// 666666. Rate 50 matches no row, so the device keeps its first format at 400000.
INSTANTIATE_TEST_SUITE_P(Rates, EngineBitRateTest,
                         ::testing::Values(TBitRateCase{"AnyTakesTheFirstHighest", 0, 333333},
                                           TBitRateCase{"ExactTakesThatOne", 200, 500000},
                                           TBitRateCase{"NoMatchKeepsTheFormat", 50, 400000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineDevicesTest, TheCurrentSubtypeWinsOverAHigherBitRate) {
  // The device starts at the small YUY2 capability. At 640 x 480 the MJPG row offers 900 and the
  // YUY2 row 200, and YUY2 is chosen because the current subtype is compared before the bit rate.
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 320, 240, 30, 100),
                                  Capability(MEDIASUBTYPE_MJPG, 640, 480, 30, 900),
                                  Capability(MEDIASUBTYPE_YUY2, 640, 480, 30, 200)}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 640, 480, "", 0);
  const TMediaType current = CurrentFormat(engine);
  EXPECT_EQ(current->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(BitmapHeaderOf(current.Get())->biWidth, 640);
}

// A camera at YUY2 160 x 120 whose RGB24 capability states no size
// (0 x 0) and takes any from 160 x 120 to 1280 x 960 in steps of 8.
struct TUnstatedSizeCase {
  const char* name;
  std::int32_t width, height;
  // The message expected, or "(nothing raised)", which MessageOf returns when the call goes
  // through.
  const char* raised;
  GUID subtype;        // the format afterwards
  std::int32_t currentWidth, currentHeight;
};
void PrintTo(const TUnstatedSizeCase& c, std::ostream* out) { *out << c.name; }

class EngineUnstatedSizeTest : public CaptureTest, public ::testing::WithParamInterface<TUnstatedSizeCase> {};

TEST_P(EngineUnstatedSizeTest, TheAskedSizeIsAppliedWithinTheRange) {
  const TUnstatedSizeCase& c = GetParam();
  // The stated size is 0 x 0, so it cannot equal the one asked for, and the range set below has to
  // decide.
  TVirtualCapability anySize = Capability(MEDIASUBTYPE_RGB24, 0, 0);
  anySize.minSize = {160, 120};
  anySize.maxSize = {1280, 960};
  anySize.granularity = {8, 8};
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 160, 120), anySize}));
  TKXDirectShow engine;
  EXPECT_EQ(MessageOf([&] { engine.SetVideoInput(0, 0, c.width, c.height, "RGB24", 0); }), c.raised);
  const TMediaType current = CurrentFormat(engine);
  EXPECT_EQ(current->subtype, c.subtype);
  EXPECT_EQ(BitmapHeaderOf(current.Get())->biWidth, c.currentWidth);
  // The sign of biHeight gives the row order and not the size: a negative height means the top row
  // comes first.
  EXPECT_EQ(std::abs(BitmapHeaderOf(current.Get())->biHeight), c.currentHeight);
}

// Steps count from the smallest size: 640 - 160 = 480 is 60 steps of 8, but 642 - 160 = 482 leaves
// 2 over and raises. A size outside the range, 2000 x 1500, does not select the capability at all,
// so nothing is raised. In both of these cases the device stays at YUY2 160 x 120.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EngineUnstatedSizeTest,
    ::testing::Values(TUnstatedSizeCase{"InsideTheRange", 640, 480, "(nothing raised)", MEDIASUBTYPE_RGB24, 640, 480},
                      TUnstatedSizeCase{"ItsSmallest", 160, 120, "(nothing raised)", MEDIASUBTYPE_RGB24, 160, 120},
                      TUnstatedSizeCase{"ItsLargest", 1280, 960, "(nothing raised)", MEDIASUBTYPE_RGB24, 1280, 960},
                      TUnstatedSizeCase{"OffItsSteps", 642, 480, "Invalid Size", MEDIASUBTYPE_YUY2, 160, 120},
                      TUnstatedSizeCase{"OutsideTheRangeIsNoChoice", 2000, 1500, "(nothing raised)",
                                        MEDIASUBTYPE_YUY2, 160, 120}),
    [](const auto& info) { return std::string(info.param.name); });

// The larger capability has exactly the size asked for, yet the device keeps 320 because of its
// format type. The list stays empty for the same reason, even after Connect.
TEST_F(EngineDevicesTest, VideoInfo2CapabilitiesAreNeitherChosenNorListed) {
  TVirtualCapability small = Capability(MEDIASUBTYPE_YUY2, 320, 240);
  TVirtualCapability large = Capability(MEDIASUBTYPE_YUY2, 640, 480);
  small.formatType = large.formatType = FORMAT_VideoInfo2;
  AddVirtualCamera(Camera("Cam", {small, large}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 640, 480, "", 0);
  EXPECT_EQ(BitmapHeaderOf(CurrentFormat(engine).Get())->biWidth, 320);
  engine.Connect();
  EXPECT_EQ(engine.VideoFormatsCount(), 0);
}

// ---------------------------------------------------------------- format list

TEST_F(EngineDevicesTest, ConnectListsTheFormatsAndTheyOutliveDisconnect) {
  TVirtualCapability ranged = Capability(MEDIASUBTYPE_YUY2, 640, 480, 30, 1234);
  ranged.minSize = {160, 120};
  ranged.granularity = {8, 4};
  // Two bits, 0x01 and 0x10, which become "NTSC_M PAL_B" in rising order with a space between
  // them.
  ranged.videoStandard = 0x11;
  TVirtualCapability only40 = Capability(MEDIASUBTYPE_RGB24, 32, 24);
  // A bit that has no name, so the text for it is empty and no error is raised.
  only40.videoStandard = 0x40;
  only40.defaultSize = {0, 0};
  AddVirtualCamera(Camera("Cam", {ranged, only40}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  EXPECT_EQ(engine.VideoFormatsCount(), 0) << "empty before the first Connect";
  engine.Connect();
  // Disconnecting before the list is read shows that the entries do not depend on the graph.
  engine.Disconnect();
  ASSERT_EQ(engine.VideoFormatsCount(), 2);
  const TKXVideoFormat& first = engine.VideoFormat(0);
  EXPECT_EQ(first.Format, "YUY2");
  EXPECT_EQ(first.BitRate, 1234u);
  EXPECT_EQ(first.VideoStandard, "NTSC_M PAL_B");
  EXPECT_EQ(first.MinWidth, 160);
  EXPECT_EQ(first.MinHeight, 120);
  // The largest size was not set on this capability, so it is the 640 x 480 given at its creation.
  EXPECT_EQ(first.MaxWidth, 640);
  EXPECT_EQ(first.MaxHeight, 480);
  EXPECT_EQ(first.GranularityX, 8);
  EXPECT_EQ(first.GranularityY, 4);
  EXPECT_EQ(first.DefaultWidth, 640);
  EXPECT_EQ(first.DefaultHeight, 480);
  const TKXVideoFormat& second = engine.VideoFormat(1);
  EXPECT_EQ(second.Format, "RGB24");
  EXPECT_EQ(second.VideoStandard, "");
  EXPECT_EQ(second.DefaultWidth, 0);
  // With two entries the valid indexes are 0 and 1, so 2 is the first one past the end; a negative
  // index is refused with the same text.
  EXPECT_EQ(MessageOf([&] { engine.VideoFormat(2); }), "Index out of bounds (2)");
  EXPECT_EQ(MessageOf([&] { engine.VideoFormat(-1); }), "Index out of bounds (-1)");
}

// ---------------------------------------------------------------- names

struct TNameCase {
  const char* name;
  GUID subtype;
  std::string text;
};
void PrintTo(const TNameCase& c, std::ostream* out) { *out << c.name; }

// Needs neither devices nor an engine, because the name is worked out by a static function from
// the GUID alone.
class SubtypeNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(SubtypeNameTest, NamesTheSubtype) { EXPECT_EQ(TKXDirectShow::SubtypeName(GetParam().subtype), GetParam().text); }

GUID FourCCWithControlByte() {
  GUID g = FourCCSubtype("AB C");
  // A FourCC keeps its first character in the lowest byte, so the mask clears the third, the space
  // in "AB C". In its place goes 0x1F, the code just below the space and so the highest control
  // character there.
  g.Data1 = (g.Data1 & 0xFF00FFFF) | 0x001F0000;
  return g;
}

// The rows cover the table's different kinds of name and then its fallbacks. An unlisted FourCC is
// spelled out from its bytes, while a control byte or a GUID not built from a FourCC gives an
// empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, SubtypeNameTest,
    ::testing::Values(TNameCase{"FourCCRow", MEDIASUBTYPE_YUY2, "YUY2"},
                      TNameCase{"MixedCaseRow", FourCCSubtype("Plum"), "Plum"},
                      TNameCase{"RgbRow", MEDIASUBTYPE_RGB565, "RGB565"},
                      TNameCase{"ArgbRow", MEDIASUBTYPE_ARGB32, "ARGB32"},
                      TNameCase{"LastRow", FourCCSubtype("IA44"), "IA44"},
                      TNameCase{"UnlistedFourCC", FourCCSubtype("HDYC"), "HDYC"},
                      TNameCase{"ControlByte", FourCCWithControlByte(), ""},
                      TNameCase{"NotFourCC", MEDIASUBTYPE_Avi, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubtypeFromNameTest, ReadsTableNamesInAnyCaseAndFourCharactersAsWritten) {
  GUID subtype;
  ASSERT_TRUE(TKXDirectShow::SubtypeFromName("yuy2", subtype));
  EXPECT_EQ(subtype, MEDIASUBTYPE_YUY2);
  ASSERT_TRUE(TKXDirectShow::SubtypeFromName("argb4444", subtype));
  EXPECT_EQ(subtype, MEDIASUBTYPE_ARGB4444);
  // Four characters outside the table are taken as they stand, so "hdyc" gives a different GUID
  // from "HDYC". Table names are matched without regard to case.
  ASSERT_TRUE(TKXDirectShow::SubtypeFromName("hdyc", subtype));
  EXPECT_EQ(subtype, FourCCSubtype("hdyc"));
  EXPECT_FALSE(TKXDirectShow::SubtypeFromName("RGB", subtype));
  EXPECT_FALSE(TKXDirectShow::SubtypeFromName("", subtype));
  // Begins with a table name but has six characters, so a match on the beginning is not enough.
  EXPECT_FALSE(TKXDirectShow::SubtypeFromName("RGB242", subtype));
}

// ---------------------------------------------------------------- helpers

// A filter whose pin enumeration fails with an exception.
class TThrowingFilter final : public TComObject<IBaseFilter> {
public:
  HRESULT Stop() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT GetState(DWORD, FILTER_STATE*) override { return S_OK; }
  HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  // COM methods report errors through their HRESULT; this one lets a C++ exception out, as a
  // faulty driver might. The other methods do nothing or report that they are not implemented.
  HRESULT EnumPins(IEnumPins**) override { throw std::runtime_error("driver fault"); }
  HRESULT FindPin(const char*, IPin**) override { return E_NOTIMPL; }
  HRESULT QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
  HRESULT JoinFilterGraph(IFilterGraph*, const char*) override { return S_OK; }
};

TEST(OutputPinSearchTest, ReportsAMissingFilterAndAFailingEnumeration) {
  EXPECT_EQ(MessageOf([] { kxds::FirstOutputPin(nullptr); }), "Filter unspecified");
  const auto filter = MakeCom<TThrowingFilter>();
  // The exception's own text, "driver fault", does not come through; the search replaces it with a
  // fixed message.
  EXPECT_EQ(MessageOf([&] { kxds::FirstOutputPin(filter.Get()); }), "Unexpected error accessing output");
}

TEST(FPExceptionsDisablerTest, MasksEveryExceptionAndRestoresTheMask) {
  // Clears whatever was enabled before, so that the mask compared at the end is exactly the one
  // set on the next line.
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  {
    TKXFPExceptionsDisabler guard;
    EXPECT_EQ(fegetexcept(), 0);
    // Volatile keeps the compiler from working out the division in advance; it has to happen at
    // run time, under the guard.
    volatile double zero = 0.0;
    volatile double infinite = 1.0 / zero;  // would trap without the guard
    EXPECT_TRUE(std::isinf(infinite));
  }
  EXPECT_EQ(fegetexcept(), FE_DIVBYZERO | FE_INVALID);
  // The mask applies to the thread and outlives the test, so traps left on could stop a later test
  // at a harmless division.
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace rastova
