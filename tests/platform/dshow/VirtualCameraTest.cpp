/*
 * Declares virtual cameras as configuration text and checks what comes out at each stage: the
 * parsed capabilities and sections, the media types a bound device reports, and the frames a
 * running graph delivers. Fixture tests write the text with Declare, and only then look the device
 * up by its friendly name, because the lookup reads that file. Parsing tests need no device and
 * hand their strings straight to the parser. The stream-time arithmetic and the scene renderer are
 * likewise called directly, with numbers small enough to check by hand or chosen at the ends of
 * the range.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <limits>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "FakeV4l2.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/IniFile.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::TStreamCap;
using testing::TCaptureGraph;
using testing::WaitFor;

std::vector<TComPtr<IPin>> PinsOfFilter(IBaseFilter* filter) {
  std::vector<TComPtr<IPin>> pins;
  TComPtr<IEnumPins> all;
  filter->EnumPins(all.Put());
  // Next hands over a reference with each pin; Attach adopts it without adding another, so the
  // vector's pointers release it. The loop ends at the first result other than S_OK.
  IPin* pin = nullptr;
  while (all->Next(1, &pin, nullptr) == S_OK) pins.push_back(TComPtr<IPin>::Attach(pin));
  return pins;
}

// One row of the table: the text and what it must parse into. Where parses is false the later
// fields are not compared, so those rows leave them empty. Intervals are in units of 100 ns.
struct TCapabilityText {
  const char* name;
  const char* text;
  bool parses;
  GUID subtype;
  SIZE min, max, step, byDefault;
  REFERENCE_TIME interval;
  DWORD bitRate;
  GUID formatType;
  DWORD standard;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const TCapabilityText& c, std::ostream* out) { *out << c.name; }

class CapabilityTextTest : public ::testing::TestWithParam<TCapabilityText> {};

TEST_P(CapabilityTextTest, ParsesIntoTheDeclaredFields) {
  const TCapabilityText& c = GetParam();
  TVirtualCapability capability;
  ASSERT_EQ(ParseCapability(c.text, capability), c.parses);
  // After a refusal the contents of capability are not checked, so callers should not count on
  // them.
  if (!c.parses) return;
  EXPECT_EQ(capability.subtype, c.subtype);
  EXPECT_EQ(capability.minSize.cx, c.min.cx);
  EXPECT_EQ(capability.minSize.cy, c.min.cy);
  EXPECT_EQ(capability.maxSize.cx, c.max.cx);
  EXPECT_EQ(capability.maxSize.cy, c.max.cy);
  EXPECT_EQ(capability.granularity.cx, c.step.cx);
  EXPECT_EQ(capability.defaultSize.cx, c.byDefault.cx);
  EXPECT_EQ(capability.defaultSize.cy, c.byDefault.cy);
  EXPECT_EQ(capability.frameInterval, c.interval);
  EXPECT_EQ(capability.bitRate, c.bitRate);
  EXPECT_EQ(capability.formatType, c.formatType);
  EXPECT_EQ(capability.videoStandard, c.standard);
}

// 30 fps is 10,000,000 / 30 = 333333, which is also the interval when none is given. "010" must
// read as 10 fps (1000000); taken as octal it would be 8 fps. A single size serves as minimum,
// maximum and default alike. 7680x4320 (33,177,600 pixels) passes, while 8192x8192 (67,108,864) is
// refused even as the upper end of a range. The longest interval listed as valid is one second.
// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, CapabilityTextTest,
    ::testing::Values(
        TCapabilityText{"plain", "YUY2 640x480 30fps", true, MEDIASUBTYPE_YUY2, {640, 480}, {640, 480}, {0, 0}, {640, 480}, 333333, 0, FORMAT_VideoInfo, 0},
        TCapabilityText{"range", "MJPG 160x120-1280x720 step=8x4 default=0x0 bitrate=300", true, MEDIASUBTYPE_MJPG, {160, 120}, {1280, 720}, {8, 4}, {0, 0}, 333333, 300, FORMAT_VideoInfo, 0},
        TCapabilityText{"rgb_name", "rgb24 320x240 interval=400000 format=VideoInfo2", true, MEDIASUBTYPE_RGB24, {320, 240}, {320, 240}, {0, 0}, {320, 240}, 400000, 0, FORMAT_VideoInfo2, 0},
        TCapabilityText{"standard", "UYVY 720x576 fps=25 standard=0x11", true, MEDIASUBTYPE_UYVY, {720, 576}, {720, 576}, {0, 0}, {720, 576}, 400000, 0, FORMAT_VideoInfo, 0x11},
        TCapabilityText{"guid", "{01020304-0000-0010-8000-00AA00389B71} 64x48", true, FourCCSubtype(0x01020304u), {64, 48}, {64, 48}, {0, 0}, {64, 48}, 333333, 0, FORMAT_VideoInfo, 0},
        TCapabilityText{"leading_zeros_are_decimal", "YUY2 64x48 bitrate=0100 fps=010", true, MEDIASUBTYPE_YUY2, {64, 48}, {64, 48}, {0, 0}, {64, 48}, 1000000, 100, FORMAT_VideoInfo, 0},
        TCapabilityText{"no_size", "YUY2", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"bad_size", "YUY2 640by480", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"reversed_range", "YUY2 640x480-320x240", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"unknown_option", "YUY2 64x48 colour=red", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"bad_name", "RGB 64x48", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"zero_fps", "YUY2 64x48 0fps", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"largest_area", "YUY2 7680x4320", true, MEDIASUBTYPE_YUY2, {7680, 4320}, {7680, 4320}, {0, 0}, {7680, 4320}, 333333, 0, FORMAT_VideoInfo, 0},
        TCapabilityText{"area_too_large", "YUY2 16384x16384", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"range_too_large", "RGB32 64x64-8192x8192", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"interval_too_short", "YUY2 64x48 interval=1", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"interval_too_long", "YUY2 64x48 interval=9223372036854775807", false, {}, {}, {}, {}, {}, 0, 0, {}, 0},
        TCapabilityText{"longest_interval", "YUY2 64x48 interval=10000000", true, MEDIASUBTYPE_YUY2, {64, 48}, {64, 48}, {0, 0}, {64, 48}, 10000000, 0, FORMAT_VideoInfo, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VirtualCameraConfigTest, ReadsEveryCameraSectionWithItsInputsAndChannels) {
  const auto file = win::TIniFile::Parse(R"(
[SOFTWARE\Quillfen\Rastova]
KXVisionPath=/opt/kxvision

[VirtualCamera Lab]
FriendlyName=Lab Scene
Noise=12
Capability1=YUY2 640x480 30fps
Capability2=broken
Capability3=MJPG 1280x720 fps=15
CrossbarInput1=1 Video Tuner
CrossbarInput2=2 Video Composite
CrossbarInput3=4096 Audio Tuner
TunerChannel1=4
TunerChannel2=7 nosignal

[virtualcamera.file]
Source=file
File=/tmp/clip.avi
)");
  // Only two of the three sections are cameras: the first has another name, and the last counts
  // although its header is in lower case.
  const auto cameras = ParseVirtualCameras(file);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].friendlyName, "Lab Scene");
  EXPECT_EQ(cameras[0].source, TVirtualSource::Scene);
  EXPECT_EQ(cameras[0].noise, 12);
  // The broken Capability2 is dropped without losing the camera, and the list closes up, so index
  // 1 is Capability3.
  ASSERT_EQ(cameras[0].capabilities.size(), 2u);
  EXPECT_EQ(cameras[0].capabilities[1].subtype, MEDIASUBTYPE_MJPG);
  ASSERT_EQ(cameras[0].crossbarInputs.size(), 3u);
  EXPECT_EQ(cameras[0].crossbarInputs[1].name, "Video Composite");
  // The file gives the connector type in decimal: 4096 is 0x1000.
  EXPECT_EQ(cameras[0].crossbarInputs[2].physicalType, 0x1000);
  ASSERT_EQ(cameras[0].tunerChannels.size(), 2u);
  EXPECT_TRUE(cameras[0].tunerChannels[0].signal);
  EXPECT_EQ(cameras[0].tunerChannels[1].channel, 7);
  EXPECT_FALSE(cameras[0].tunerChannels[1].signal);
  // Without a FriendlyName the section name stands in, in the case it was written.
  EXPECT_EQ(cameras[1].friendlyName, "virtualcamera.file");
  EXPECT_EQ(cameras[1].source, TVirtualSource::File);
  EXPECT_EQ(cameras[1].file, "/tmp/clip.avi");
}

// Reading stays linear in the number of sections: 10,000 took 9.5 s when
// every value line searched all sections before it.
TEST(VirtualCameraConfigTest, TenThousandCamerasAreReadInFileOrder) {
  std::string text;
  for (int i = 0; i < 10'000; ++i) {
    text += "[VirtualCamera " + std::to_string(i) + "]\nFriendlyName=Camera " + std::to_string(i) +
            "\nCapability1=YUY2 320x240 30fps\n";
  }
  // This header differs from "VirtualCamera 42" only in case, so it adds no camera. Noise is new
  // to that section and is taken; the second friendly name loses to the first.
  text += "[virtualcamera 42]\nNoise=3\nfriendlyname=ignored, the first value counts\n";
  const auto cameras = ParseVirtualCameras(win::TIniFile::Parse(text));
  ASSERT_EQ(cameras.size(), 10'000u);
  EXPECT_EQ(cameras.front().friendlyName, "Camera 0");
  EXPECT_EQ(cameras.back().friendlyName, "Camera 9999");
  EXPECT_EQ(cameras[42].friendlyName, "Camera 42");
  EXPECT_EQ(cameras[42].noise, 3) << "a repeated header, in any case, continues its section";
}

// Cameras come from the file the environment names; tests declare no others.
class VirtualCameraTest : public ::testing::Test {
protected:
  // Each call truncates the file, so it replaces the earlier declarations rather than adding to
  // them. The temporary stream closes at the end of the statement, so the next lookup sees the
  // whole text.
  void Declare(const std::string& text) { std::ofstream(configFile_) << text; }

  // Yields an empty list when the device offers no stream configuration, so tests assert the size
  // before they index. The bound device is a temporary; only config is held while the capabilities
  // are read.
  static std::vector<TStreamCap> Caps(const std::string& name) {
    const auto config = testing::StreamConfigOf(BindDevice(name).Get());
    return config ? testing::StreamCaps(config.Get()) : std::vector<TStreamCap>{};
  }

  // Declaration order counts: configFile_ is built from folder_, and devices_ from configFile_.
  rastova::test::TTempFolder folder_;
  std::string configFile_ = (folder_.Path() / "cameras.conf").string();
  testing::TDeclaredDevicesOnly devices_{configFile_};
};

TEST_F(VirtualCameraTest, TheNamedFileDeclaresTheDevices) {
  // Two cameras may share a friendly name and both are listed. [Other] is passed over by its
  // section name, although it has a FriendlyName too.
  Declare("[VirtualCamera1]\nFriendlyName=Twin\n[VirtualCamera2]\nFriendlyName=Twin\n"
          "[Other]\nFriendlyName=Not a camera\n");
  EXPECT_EQ(testing::VideoInputNames(), (std::vector<std::string>{"Twin", "Twin"}));
  Declare("");
  EXPECT_TRUE(testing::VideoInputNames().empty());  // read anew on every enumeration
}

TEST_F(VirtualCameraTest, BitRatesAreThoseDeclared) {
  Declare("[VirtualCamera]\nFriendlyName=Rates\n"
          "Capability1=YUY2 640x480 bitrate=100\nCapability2=YUY2 640x480 bitrate=300\n"
          "Capability3=YUY2 640x480 bitrate=300\nCapability4=YUY2 640x480 bitrate=200\n");
  const auto caps = Caps("Rates");
  ASSERT_EQ(caps.size(), 4u);
  // Declared order is kept, and the equal second and third entries are neither merged nor sorted.
  const DWORD expected[] = {100, 300, 300, 200};
  for (std::size_t i = 0; i < caps.size(); ++i) {
    // VideoInfoOf can return null, so this must stop the test before the next line dereferences
    // the result.
    ASSERT_NE(VideoInfoOf(caps[i].type.Get()), nullptr);
    EXPECT_EQ(VideoInfoOf(caps[i].type.Get())->dwBitRate, expected[i]);
  }
}

// Sample times come from declared intervals and drivers' timestamps, both
// outside input: they saturate at the ends of the range, never wrap.
TEST(StreamTimeTest, SumsProductsAndDifferencesSaturate) {
  constexpr REFERENCE_TIME kMax = std::numeric_limits<REFERENCE_TIME>::max();
  constexpr REFERENCE_TIME kMin = std::numeric_limits<REFERENCE_TIME>::min();
  EXPECT_EQ(AddTimes(400, 333333), 333733);
  EXPECT_EQ(AddTimes(kMax - 5, 10), kMax);
  EXPECT_EQ(AddTimes(kMin + 5, -10), kMin);
  // 30 * 333333 is 10 units short of a full second: the rounded interval is multiplied as it
  // stands, with no correction.
  EXPECT_EQ(FrameTimeAt(30, 333333), 9999990);
  EXPECT_EQ(FrameTimeAt(std::int64_t(1) << 40, kMax / 2), kMax);
  // -(2^40) * 10^7 is about -1.1e19, past the lower limit of about -9.2e18, so the sign of the
  // product decides which end it stops at.
  EXPECT_EQ(FrameTimeAt(-(std::int64_t(1) << 40), 10'000'000), kMin);
  // The first argument is the earlier time: 350 - 100 = 250.
  EXPECT_EQ(TimeSince(100, 350), 250);
  EXPECT_EQ(TimeSince(kMin, 1), kMax);
  // -1 - kMax is exactly kMin, so this result still fits, whereas 1 - kMin above exceeds kMax and
  // is held there.
  EXPECT_EQ(TimeSince(kMax, -1), kMin);
}

TEST_F(VirtualCameraTest, ABitRateBeyondTheSignedFieldReadsAsItsLargest) {
  // 4096 x 2160 RGB32 at 60 frames a second: about 17 Gbit/s.
  Declare("[VirtualCamera]\nFriendlyName=Fast\nCapability1=RGB32 4096x2160 60fps\n");
  const auto caps = Caps("Fast");
  ASSERT_EQ(caps.size(), 1u);
  // 4096 * 2160 * 32 * 60 = 16,986,931,200, while the field ends at 2,147,483,647. Cut to 32 bits
  // the product would read as a negative rate.
  EXPECT_EQ(caps[0].caps.MaxBitsPerSecond, std::numeric_limits<LONG>::max());
  EXPECT_EQ(caps[0].caps.MinBitsPerSecond, std::numeric_limits<LONG>::max());
}

TEST_F(VirtualCameraTest, AnEmptyFriendlyNameFallsBackToTheSectionName) {
  // Covers both ways of having no name: a key with an empty value and no key at all.
  Declare("[VirtualCamera Lab]\nFriendlyName=\n[VirtualCamera Desk]\n");
  EXPECT_EQ(testing::VideoInputNames(), (std::vector<std::string>{"VirtualCamera Lab", "VirtualCamera Desk"}));
}

TEST_F(VirtualCameraTest, AnOversizedCapabilityIsLeftOutAndTheRestServes) {
  Declare("[VirtualCamera]\nFriendlyName=Huge\nCapability1=YUY2 16384x16384\nCapability2=YUY2 320x240\n");
  const auto caps = Caps("Huge");
  // The refused entry takes no slot, so Capability2 is found at index 0.
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].caps.MaxOutputSize.cx, 320);
}

// Run must not wait for the frame buffers of a large camera, and Stop right
// after it must interrupt their preparation.
TEST_F(VirtualCameraTest, TheLargestCameraRunsAndStopsAtOnce) {
  Declare("[VirtualCamera]\nFriendlyName=Largest\nCapability1=RGB32 7680x4320 1fps\n");
  auto graph = TCaptureGraph::Build(BindDevice("Largest"), GUID_NULL);
  ASSERT_TRUE(SUCCEEDED(graph.rendered));
  // One frame is 7680 * 4320 * 4 bytes, about 133 MB. Repeating the pair also checks that a
  // stopped camera can be started again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(SUCCEEDED(graph.control->Run()));
    graph.control->Stop();
  }
  // At one frame a second, a run stopped at once has time for its first frame at most, hence three
  // for three runs.
  EXPECT_LE(graph.Delivered(), 3);
}

TEST_F(VirtualCameraTest, TheCameraStartsInItsFirstCapability) {
  Declare("[VirtualCamera]\nFriendlyName=Mixed\n"
          "Capability1=YUY2 640x480 bitrate=100\nCapability2=MJPG 640x480 bitrate=900\n");
  // The format is read without any SetFormat before it. The second entry has the higher bit rate,
  // so the result shows that position decides, not rate.
  auto device = BindDevice("Mixed");
  const auto config = testing::StreamConfigOf(device.Get());
  ASSERT_TRUE(config);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  EXPECT_EQ(current->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(VideoInfoOf(*current)->dwBitRate, 100u);
  // GetFormat allocates the media type for the caller, who has to free it together with its format
  // block.
  DeleteMediaType(current);
}

TEST_F(VirtualCameraTest, VideoInfo2CapabilitiesCarryNoVideoInfoHeader) {
  Declare("[VirtualCamera]\nFriendlyName=Two\nCapability1=YUY2 640x480 format=VideoInfo2\n"
          "Capability2=MJPG 1280x720 format=VideoInfo2\n");
  const auto caps = Caps("Two");
  ASSERT_EQ(caps.size(), 2u);
  for (const TStreamCap& cap : caps) {
    EXPECT_EQ(cap.type->formattype, FORMAT_VideoInfo2);
    // VideoInfoOf answers only for FORMAT_VideoInfo and gives null here, so code reading a header
    // through it must be ready for null.
    EXPECT_EQ(VideoInfoOf(cap.type.Get()), nullptr);
    EXPECT_EQ(cap.caps.guid, FORMAT_VideoInfo2);
  }
}

TEST_F(VirtualCameraTest, StandardsSizesAndOddSubtypesAreReportedAsDeclared) {
  Declare("[VirtualCamera]\nFriendlyName=Odd\n"
          "Capability1=UYVY 720x576 standard=0x11\n"
          "Capability2=UYVY 720x576 standard=0x40\n"
          "Capability3=YUY2 160x120-1280x960 step=16x8 default=0x0\n"
          "Capability4={01020304-0000-0010-8000-00AA00389B71} 64x48\n"
          "Capability5=HDYC 1920x1080\n");
  const auto caps = Caps("Odd");
  ASSERT_EQ(caps.size(), 5u);
  EXPECT_EQ(caps[0].caps.VideoStandard, 0x11u);
  EXPECT_EQ(caps[1].caps.VideoStandard, 0x40u);
  EXPECT_EQ(caps[2].caps.MinOutputSize.cx, 160);
  EXPECT_EQ(caps[2].caps.MaxOutputSize.cy, 960);
  EXPECT_EQ(caps[2].caps.OutputGranularityX, 16);
  // default=0x0 reaches the header as it is; the range is then known only from the capability's
  // size limits. The bit rate below must still be positive, so it cannot be computed from this
  // zero size.
  EXPECT_EQ(VideoInfoOf(caps[2].type.Get())->bmiHeader.biWidth, 0);
  EXPECT_EQ(VideoInfoOf(caps[2].type.Get())->bmiHeader.biHeight, 0);
  EXPECT_GT(VideoInfoOf(caps[2].type.Get())->dwBitRate, 0u);
  EXPECT_EQ(caps[3].type->subtype, FourCCSubtype(0x01020304u));  // first character 0x04
  EXPECT_EQ(caps[4].type->subtype, FourCCSubtype("HDYC"));
}

TEST_F(VirtualCameraTest, ASizeWithinARangeIsAppliedAndStreamed) {
  Declare("[VirtualCamera]\nFriendlyName=Range\n"
          "Capability1=YUY2 160x120-640x480 step=16x8 fps=100\n");
  auto filter = BindDevice("Range");
  const auto config = testing::StreamConfigOf(filter.Get());
  ASSERT_TRUE(config);
  // Widths go in steps of 16 from 160, so 170 is refused though it lies within the range. 176 =
  // 160 + 16 and 128 = 120 + 8 are both one step up.
  TMediaType offStep = MakeVideoType(MEDIASUBTYPE_YUY2, 170, 120, 100000);
  EXPECT_EQ(config->SetFormat(&offStep.Get()), VFW_E_INVALIDMEDIATYPE);
  TMediaType onStep = MakeVideoType(MEDIASUBTYPE_YUY2, 176, 128, 100000);
  ASSERT_EQ(config->SetFormat(&onStep.Get()), S_OK);
  // The graph is built after SetFormat so that the pins connect at the chosen size.
  TCaptureGraph g = TCaptureGraph::Build(filter, MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.rendered, S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !g.CurrentFrame().empty(); }));
  // A row is 176 * 3 = 528 bytes, already a multiple of four, so no padding is added: 528 * 128 =
  // 67,584 bytes.
  EXPECT_EQ(g.CurrentFrame().size(), std::size_t(176 * 3) * 128);
}

TEST_F(VirtualCameraTest, AnUnproducibleSubtypeFailsToRun) {
  Declare("[VirtualCamera]\nFriendlyName=Odd\nCapability1=HDYC 64x48\n");
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Odd"), GUID_NULL);
  EXPECT_TRUE(FAILED(g.rendered));  // nothing converts HDYC
  // A renderer that takes anything connects, but the camera cannot make the frames.
  auto renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  g.graph->AddFilter(renderer.Get(), "Direct");
  // Naming the renderer as the target lets the connection succeed, so the unproducible subtype
  // comes to light only when the graph is run.
  ASSERT_EQ(g.builder->RenderStream(nullptr, nullptr, g.capture.Get(), nullptr, renderer.Get()), S_OK);
  EXPECT_EQ(g.control->Run(), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(VirtualCameraTest, ACardsCrossbarListsItsInputsAndRoutesVideoOnly) {
  Declare("[VirtualCamera]\nFriendlyName=Card\n"
          "CrossbarInput1=1 Video Tuner\nCrossbarInput2=2 Video Composite\n"
          "CrossbarInput3=3 Video SVideo\nCrossbarInput4=4096 Audio Tuner\n");
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Card"), MEDIASUBTYPE_RGB24);
  TComPtr<IAMCrossbar> crossbar;
  // The search starts at the capture filter, yet the crossbar is a filter of its own, whose pins
  // are listed below.
  ASSERT_EQ(g.builder->FindInterface(nullptr, nullptr, g.capture.Get(), IAMCrossbar::iid,
                                     crossbar.PutVoid()),
            S_OK);
  LONG outputs = 0, inputs = 0;
  ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
  // There are two outputs however many inputs are declared: 0 carries video to the decoder and 1
  // carries audio.
  EXPECT_EQ(outputs, 2);
  EXPECT_EQ(inputs, 4);

  std::vector<std::string> inputNames;
  for (auto& pin : PinsOfFilter(crossbar.As<IBaseFilter>().Get())) {
    PIN_INFO info;
    pin->QueryPinInfo(&info);
    // QueryPinInfo returns the owning filter with a reference added; unless it is released here,
    // each pin visited leaks one.
    info.pFilter->Release();
    if (info.dir == PINDIR_INPUT) inputNames.push_back(info.achName);
  }
  EXPECT_EQ(inputNames, (std::vector<std::string>{"Video Tuner", "Video Composite", "Video SVideo",
                                                  "Audio Tuner"}));

  LONG related = 0, type = 0;
  // The first argument picks the side: 0 asks about an output pin, 1 about an input pin.
  ASSERT_EQ(crossbar->get_CrossbarPinInfo(0, 0, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Video_VideoDecoder);
  ASSERT_EQ(crossbar->get_CrossbarPinInfo(1, 3, &related, &type), S_OK);
  EXPECT_EQ(type, PhysConn_Audio_Tuner);
  EXPECT_EQ(related, 0);  // the video tuner input

  LONG routed = -1;
  // Before any Route call, the video output already takes input 0.
  EXPECT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 0);
  EXPECT_EQ(crossbar->Route(0, 1), S_OK);
  crossbar->get_IsRoutedTo(0, &routed);
  EXPECT_EQ(routed, 1);
  EXPECT_TRUE(FAILED(crossbar->Route(0, 3)));  // audio cannot feed the video decoder
  EXPECT_EQ(crossbar->Route(1, 3), S_OK);
  crossbar->get_IsRoutedTo(1, &routed);
  EXPECT_EQ(routed, 3);
  // Input 7 is beyond the four declared, which gives its own error code; the mismatch of kinds
  // above is only required to fail.
  EXPECT_EQ(crossbar->Route(0, 7), E_INVALIDARG);
}

TEST_F(VirtualCameraTest, ATunerTunesItsChannelsAndTellsWhereTheSignalIs) {
  Declare("[VirtualCamera]\nFriendlyName=TV\nCrossbarInput1=1 Video Tuner\n"
          "TunerChannel1=4\nTunerChannel2=7 nosignal\n");
  auto device = BindDevice("TV");
  TComPtr<IAMTVTuner> tuner;
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  ASSERT_EQ(builder->FindInterface(nullptr, nullptr, device.Get(), IAMTVTuner::iid, tuner.PutVoid()),
            S_OK);
  LONG channel = 0, video = 0, audio = 0;
  // The tuner starts on the first channel declared.
  ASSERT_EQ(tuner->get_Channel(&channel, &video, &audio), S_OK);
  EXPECT_EQ(channel, 4);
  EXPECT_EQ(tuner->put_Channel(7, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT), S_OK);
  tuner->get_Channel(&channel, &video, &audio);
  EXPECT_EQ(channel, 7);
  LONG found = -1;
  // AutoTune succeeds even where there is no signal; the finding comes back in the second
  // argument, so the return value alone does not tell.
  EXPECT_EQ(tuner->AutoTune(7, &found), S_OK);
  EXPECT_EQ(found, AMTUNER_NOSIGNAL);
  EXPECT_EQ(tuner->AutoTune(4, &found), S_OK);
  EXPECT_EQ(found, AMTUNER_SIGNALPRESENT);
  // Channel 99 was not declared, and only declared channels can be tuned.
  EXPECT_EQ(tuner->put_Channel(99, -1, -1), E_INVALIDARG);
  EXPECT_TRUE(tuner.As<IBaseFilter>());
}

TEST_F(VirtualCameraTest, ACameraWithoutAFrontEndHasNoCrossbarOrTuner) {
  // The section declares neither CrossbarInput nor TunerChannel entries, so both searches must
  // come back empty.
  Declare("[VirtualCamera]\nFriendlyName=Webcam\n");
  auto device = BindDevice("Webcam");
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<IUnknown> none;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, device.Get(), IAMCrossbar::iid, none.PutVoid()),
            E_NOINTERFACE);
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, device.Get(), IAMTVTuner::iid, none.PutVoid()),
            E_NOINTERFACE);
}

TEST(SceneTest, ObjectsMoveAndShowTheirColourAtTheirCentres) {
  constexpr int kWidth = 320, kHeight = 240;
  std::vector<std::uint8_t> picture(kWidth * kHeight * 3);
  // Noise is 0 in these renders, so the colours can be compared exactly.
  for (std::int64_t frame : {0, 37, 150}) {
    RenderScene(kWidth, kHeight, frame, 0, picture.data());
    const TSceneObject last = SceneGroundTruth(kWidth, kHeight, frame).back();
    // Rows are packed without padding, three bytes a pixel, with blue at offset 0 and red at 2.
    // Only the last object is probed, and the check holds only while nothing is drawn over its
    // centre.
    const std::uint8_t* centre = &picture[(int(last.centreY) * kWidth + int(last.centreX)) * 3];
    EXPECT_EQ(centre[0], last.blue) << "frame " << frame;
    EXPECT_EQ(centre[2], last.red) << "frame " << frame;
  }
  const auto before = SceneGroundTruth(kWidth, kHeight, 0);
  const auto after = SceneGroundTruth(kWidth, kHeight, 30);
  // Index i must mean the same object in both frames. An object that turns on the spot counts as
  // moving, so either a shift of more than 2 pixels or a new angle will do.
  for (std::size_t i = 0; i < before.size(); ++i) {
    const double moved = std::hypot(after[i].centreX - before[i].centreX, after[i].centreY - before[i].centreY);
    EXPECT_TRUE(moved > 2 || after[i].angle != before[i].angle) << "object " << i;
  }
}

TEST(SceneTest, NoiseChangesPixelsByAtMostItsAmplitude) {
  constexpr int kWidth = 64, kHeight = 48;
  std::vector<std::uint8_t> clean(kWidth * kHeight * 3), noisy(clean.size());
  RenderScene(kWidth, kHeight, 5, 0, clean.data());
  // Same size and same frame number as the clean picture, so noise is the only difference between
  // them.
  RenderScene(kWidth, kHeight, 5, 8, noisy.data());
  int changed = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    EXPECT_LE(std::abs(clean[i] - noisy[i]), 8);
    changed += clean[i] != noisy[i];
  }
  // The picture has 64 * 48 * 3 = 9216 bytes, so more than 4608 must differ. Without this, a
  // renderer that ignored the amplitude would pass the limit above.
  EXPECT_GT(changed, int(clean.size()) / 2);
}

}  // namespace
}  // namespace rastova::dshow
