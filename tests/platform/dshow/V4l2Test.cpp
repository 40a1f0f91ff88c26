/*
 * Tests the capture devices built on V4L2 against a fake V4L2 system. A test describes its nodes
 * as data, plugs them in, binds a device by its card name and then drives it through DirectShow
 * interfaces. Results are read on both sides: what the interfaces answer, and what the fake
 * records about format, input, streaming, mapped buffers and open descriptors. The fake has to be
 * plugged in before a device is bound, and faults are scripted on it before the graph runs.
 * Descriptors are counted only after the graph or the pointers that hold the device are gone.
 */
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "FakeV4l2.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VirtualCamera.h"
#include "lib/settings/kxSettings.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::StreamCaps;
using testing::TCaptureGraph;
using testing::TFakeFormat;
using testing::TFakeNode;
using testing::TFakeV4l2;
using testing::WaitFor;

// A format with a list of fixed sizes, each offered at each interval. An interval is the length of
// a frame in seconds, so {1, 30} is 30 frames a second.
TFakeFormat Discrete(std::uint32_t pixelFormat, std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes,
                     std::vector<v4l2_fract> intervals = {{1, 30}}) {
  TFakeFormat format;
  format.pixelFormat = pixelFormat;
  format.sizes = std::move(sizes);
  format.intervals = std::move(intervals);
  return format;
}

// Each test plugs in its own fake cameras and no virtual ones.
class V4l2Test : public ::testing::Test {
protected:
  testing::TDeclaredDevicesOnly devices_;

  // The fake is shared with the library, so a test can go on scripting and inspecting it while
  // devices are in use. Call this before BindDevice, which finds only nodes that are already
  // plugged in.
  std::shared_ptr<TFakeV4l2> Plug(std::vector<TFakeNode> nodes) {
    auto fake = std::make_shared<TFakeV4l2>(std::move(nodes));
    SetV4l2SystemForTesting(fake);
    return fake;
  }
  // Leaves the path and the capabilities at the defaults of TFakeNode; the log tests below expect
  // that path to be /dev/video0.
  static TFakeNode Camera(std::vector<TFakeFormat> formats, const std::string& card = "USB Camera") {
    TFakeNode node;
    node.card = card;
    node.formats = std::move(formats);
    return node;
  }
  static TComPtr<IAMStreamConfig> StreamConfig(IBaseFilter* filter) {
    return testing::StreamConfigOf(filter, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video);
  }
};

TEST_F(V4l2Test, ListsOnlyNodesThatCaptureVideoAndStream) {
  TFakeNode camera = Camera({Discrete(V4L2_PIX_FMT_YUYV, {{64, 48}})}, "HD Webcam");
  // The other two nodes are copies of the camera, formats included, so only the capability flags
  // can keep them off the list.
  TFakeNode metadata = camera;
  metadata.path = "/dev/video1";
  metadata.card = "HD Webcam metadata";
  metadata.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  TFakeNode output = camera;
  output.path = "/dev/video2";
  output.card = "Loopback output";
  output.capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  auto fake = Plug({camera, metadata, output});
  EXPECT_EQ(testing::VideoInputNames(), std::vector<std::string>{"HD Webcam"});
  // Listing has to open nodes to query them; none may stay open afterwards.
  EXPECT_EQ(fake->OpenDescriptors(), 0);
}

TEST_F(V4l2Test, ARealCameraIsListedBeforeVirtualOnes) {
  Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{64, 48}})})});
  TVirtualCameraConfig scene;
  scene.friendlyName = "Scene";
  AddVirtualCamera(scene);
  EXPECT_EQ(testing::VideoInputNames(), (std::vector<std::string>{"USB Camera", "Scene"}));
  ClearVirtualCameras();
}

TEST_F(V4l2Test, DiscreteSizesAndIntervalsBecomeOneCapabilityEach) {
  Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, {{1, 30}, {1, 15}}),
                Discrete(V4L2_PIX_FMT_MJPEG, {{1280, 720}}, {{1, 30}})})});
  auto filter = BindDevice("USB Camera");
  ASSERT_TRUE(filter);
  const auto caps = StreamCaps(StreamConfig(filter.Get()).Get());
  // Two YUYV sizes at two intervals each, plus one MJPEG size at one: 2 x 2 + 1 = 5.
  ASSERT_EQ(caps.size(), 5u);
  struct TExpected {
    GUID subtype;
    LONG width, height;
    REFERENCE_TIME interval;
  };
  // The order is by format, then size, then interval. Intervals are in units of 100 ns, rounded to
  // the nearest: 10,000,000 / 30 gives 333333 and 10,000,000 / 15 gives 666667.
  const TExpected expected[] = {{MEDIASUBTYPE_YUY2, 640, 480, 333333},
                                {MEDIASUBTYPE_YUY2, 640, 480, 666667},
                                {MEDIASUBTYPE_YUY2, 320, 240, 333333},
                                {MEDIASUBTYPE_YUY2, 320, 240, 666667},
                                {MEDIASUBTYPE_MJPG, 1280, 720, 333333}};
  for (std::size_t i = 0; i < caps.size(); ++i) {
    SCOPED_TRACE(i);
    const VIDEOINFOHEADER* info = VideoInfoOf(caps[i].type.Get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(caps[i].type->subtype, expected[i].subtype);
    EXPECT_EQ(info->bmiHeader.biWidth, expected[i].width);
    EXPECT_EQ(info->bmiHeader.biHeight, expected[i].height);
    EXPECT_EQ(info->AvgTimePerFrame, expected[i].interval);
    // A discrete size has nothing to choose from, so its smallest and largest output are the same.
    EXPECT_EQ(caps[i].caps.MinOutputSize.cx, expected[i].width);
    EXPECT_EQ(caps[i].caps.MaxOutputSize.cx, expected[i].width);
    EXPECT_EQ(caps[i].caps.MinOutputSize.cy, expected[i].height);
    EXPECT_EQ(caps[i].caps.MaxOutputSize.cy, expected[i].height);
    EXPECT_EQ(caps[i].caps.MinFrameInterval, expected[i].interval);
  }
  // 640 x 480 x 16 bits at 30 frames a second.
  EXPECT_EQ(VideoInfoOf(caps[0].type.Get())->dwBitRate, 147456000u);
}

TEST_F(V4l2Test, AStepwiseRangeBecomesOneCapabilityWithItsBoundsAndStep) {
  TFakeFormat range;
  range.pixelFormat = V4L2_PIX_FMT_NV12;
  range.stepwise = true;
  // Smallest, largest and step of the width, then the same of the height.
  range.range = {160, 1920, 16, 120, 1080, 8};
  range.intervals = {{1, 60}, {1, 30}};
  Plug({Camera({range})});
  const auto caps = StreamCaps(StreamConfig(BindDevice("USB Camera").Get()).Get());
  // The range counts as one size, so the two intervals give two capabilities.
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].type->subtype, MEDIASUBTYPE_NV12);
  EXPECT_EQ(caps[0].caps.MinOutputSize.cx, 160);
  EXPECT_EQ(caps[0].caps.MinOutputSize.cy, 120);
  EXPECT_EQ(caps[0].caps.MaxOutputSize.cx, 1920);
  EXPECT_EQ(caps[0].caps.MaxOutputSize.cy, 1080);
  EXPECT_EQ(caps[0].caps.OutputGranularityX, 16);
  EXPECT_EQ(caps[0].caps.OutputGranularityY, 8);
  // The format offered for a range carries its largest size.
  EXPECT_EQ(VideoInfoOf(caps[0].type.Get())->bmiHeader.biWidth, 1920);
  EXPECT_EQ(VideoInfoOf(caps[1].type.Get())->AvgTimePerFrame, 333333);
}

TEST_F(V4l2Test, SetFormatAppliesSizePixelFormatAndFrameRate) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, {{1, 30}, {1, 15}}),
                            Discrete(V4L2_PIX_FMT_GREY, {{320, 240}})})});
  auto config = StreamConfig(BindDevice("USB Camera").Get());
  const auto caps = StreamCaps(config.Get());
  TMediaType wanted = caps[3].type;  // YUY2 320 x 240 at 15
  ASSERT_EQ(config->SetFormat(&wanted.Get()), S_OK);
  EXPECT_EQ(fake->Format().pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(fake->Format().width, 320u);
  // V4L2 takes the interval as a fraction of a second: 666667 / 10,000,000 is about 1/15. The
  // filter passes its 100 ns units on unreduced.
  EXPECT_EQ(fake->Interval().denominator * 1u, 10'000'000u);
  EXPECT_EQ(fake->Interval().numerator * 1u, 666667u);
  // GetFormat allocates the media type it returns, and the caller has to delete it.
  AM_MEDIA_TYPE* now = nullptr;
  ASSERT_EQ(config->GetFormat(&now), S_OK);
  EXPECT_EQ(VideoInfoOf(*now)->bmiHeader.biWidth, 320);
  EXPECT_EQ(VideoInfoOf(*now)->AvgTimePerFrame, 666667);
  DeleteMediaType(now);

  // Index 4 follows the four YUY2 entries. Setting it shows that the format can be changed again
  // while nothing is streaming.
  TMediaType grey = caps[4].type;
  ASSERT_EQ(config->SetFormat(&grey.Get()), S_OK);
  EXPECT_EQ(fake->Format().pixelformat, V4L2_PIX_FMT_GREY);
}

TEST_F(V4l2Test, SetFormatRefusesWhatNoCapabilityAllows) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}})})});
  auto config = StreamConfig(BindDevice("USB Camera").Get());
  // A known subtype at a size the camera does not list.
  TMediaType odd = MakeVideoType(MEDIASUBTYPE_YUY2, 800, 600, 333333);
  EXPECT_EQ(config->SetFormat(&odd.Get()), VFW_E_INVALIDMEDIATYPE);
  // The listed size and rate, but in a subtype the camera does not have.
  TMediaType other = MakeVideoType(MEDIASUBTYPE_UYVY, 640, 480, 333333);
  EXPECT_EQ(config->SetFormat(&other.Get()), VFW_E_INVALIDMEDIATYPE);
  // The refused width of 800 must not have reached the device.
  EXPECT_EQ(fake->Format().width, 640u);
}

// The pixelFormat is what the camera sends, grabberSubtype what the graph has to convert it to.
struct TStreamCase {
  const char* name;
  std::uint32_t pixelFormat;
  GUID grabberSubtype;
};
// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const TStreamCase& c, std::ostream* out) { *out << c.name; }

class V4l2StreamTest : public V4l2Test, public ::testing::WithParamInterface<TStreamCase> {};

// The fake's rows brighten downwards; a bottom-up frame starts with the
// brightest row.
TEST_P(V4l2StreamTest, StreamsBottomUpFramesAndReleasesItsBuffersOnStop) {
  constexpr int kWidth = 32, kHeight = 24;
  auto fake = Plug({Camera({Discrete(GetParam().pixelFormat, {{kWidth, kHeight}})})});
  {
    // The graph lives in a block of its own, so that it is destroyed before the descriptors are
    // counted.
    TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), GetParam().grabberSubtype);
    ASSERT_EQ(g.rendered, S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(fake->Streaming());
    // Waits for the grabbed frame as well as for the count, since the frame is read right
    // afterwards.
    ASSERT_TRUE(WaitFor([&] { return g.Delivered() >= 3 && !g.CurrentFrame().empty(); }));
    const int bytes = GetParam().grabberSubtype == MEDIASUBTYPE_RGB32 ? 4 : 3;
    const std::vector<BYTE> frame = g.CurrentFrame();
    // DIB rows are padded to 4 bytes. At 24 bits a row takes 32 x 3 = 96 bytes and the frame 96 x
    // 24 = 2304; at 32 bits it is 128 and 3072.
    ASSERT_EQ(frame.size(), std::size_t(DibStride(kWidth, bytes * 8)) * kHeight);
    const int firstRowInMemory = frame[2];  // red of the bottom row
    // The start of the last row in memory plus 2, the offset of red: 2304 - 96 + 2 = 2210 at 24
    // bits.
    const int lastRowInMemory = frame[frame.size() - std::size_t(DibStride(kWidth, bytes * 8)) + 2];
    // The margin of 50 leaves room for rounding in the colour conversions while still telling the
    // top row from the bottom one.
    EXPECT_GT(firstRowInMemory, lastRowInMemory + 50);
    g.control->Stop();
    EXPECT_FALSE(fake->Streaming());
    // Stop has to unmap the buffers itself; the graph and the device are still alive here.
    EXPECT_EQ(fake->MappedBuffers(), 0);
    EXPECT_EQ(g.Dropped(), 0);
  }
  EXPECT_EQ(fake->OpenDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, V4l2StreamTest,
    ::testing::Values(TStreamCase{"YUYV", V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_RGB24},
                      TStreamCase{"UYVY", V4L2_PIX_FMT_UYVY, MEDIASUBTYPE_RGB32},
                      TStreamCase{"NV12", V4L2_PIX_FMT_NV12, MEDIASUBTYPE_RGB24},
                      TStreamCase{"YU12", V4L2_PIX_FMT_YUV420, MEDIASUBTYPE_RGB24},
                      TStreamCase{"GREY", V4L2_PIX_FMT_GREY, MEDIASUBTYPE_RGB24},
                      TStreamCase{"RGB24", V4L2_PIX_FMT_RGB24, MEDIASUBTYPE_RGB24}),
    [](const auto& info) { return std::string(info.param.name); });

// V4L2's RGB24 puts red first in memory, DirectShow's puts blue first, so the bytes have to be
// swapped on the way. Only red is nonzero in the fake's picture: 16 + 4 x 7 = 44 in the last of 8
// rows. Unswapped, that value would turn up at byte 0.
TEST_F(V4l2Test, RedFirstPixelsArriveBlueFirst) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_RGB24, {{16, 8}})})});
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !g.CurrentFrame().empty(); }));
  const std::vector<BYTE> frame = g.CurrentFrame();
  EXPECT_EQ(frame[0], 0);  // blue
  EXPECT_EQ(frame[1], 0);  // green
  EXPECT_EQ(frame[2], 16 + 4 * 7);  // red of the bottom picture row
}

TEST_F(V4l2Test, SequenceGapsCountAsDroppedFrames) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})})});
  fake->SkipSequenceAfter(3, 5);
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.control->Run(), S_OK);
  // Six frames take the stream past the gap, which comes after the third.
  ASSERT_TRUE(WaitFor([&] { return g.Delivered() >= 6; }));
  g.control->Stop();
  // The missing sequence numbers are counted, not the gaps: one jump over five numbers is five
  // drops.
  EXPECT_EQ(g.Dropped(), 5);
}

TEST_F(V4l2Test, InterruptedCallsAreRetried) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})})});
  // A system call interrupted by a signal fails with EINTR although nothing is wrong with the
  // device, so it has to be repeated and not taken for a loss.
  fake->InterruptCalls(3, 3);
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return g.Delivered() >= 3; }));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(g.events->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // no device-lost event
}

// Switches the library's debug log on for one test and empties it.
class TDebugLogOn {
public:
  TDebugLogOn() {
    // Emptied before logging starts, so the text holds only what this test causes.
    SettingsInstance()->SetDebugLogText("");
    SettingsInstance()->SetDebugLogEnabled(true);
  }
  ~TDebugLogOn() {
    // Switched off before the text is cleared, so that clearing leaves nothing for the next test.
    SettingsInstance()->SetDebugLogEnabled(false);
    SettingsInstance()->SetDebugLogText("");
  }
  TDebugLogOn(const TDebugLogOn&) = delete;
  TDebugLogOn& operator=(const TDebugLogOn&) = delete;
  std::string Text() const { return SettingsInstance()->DebugLogText(); }
};

// The parameter is the errno value with which the fake's calls fail once the device is lost.
class V4l2LossTest : public V4l2Test, public ::testing::WithParamInterface<int> {};

TEST_P(V4l2LossTest, ALostDeviceLeavesTheNodeTheCallAndTheErrorInTheDebugLog) {
  // Declared before the graph and so destroyed after it: logging stays on for as long as the graph
  // lives.
  TDebugLogOn log;
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})})});
  fake->LoseDeviceAfter(2, GetParam());
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.control->Run(), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // Waits up to 3000 ms, since the loss is noticed while streaming, after Run has returned.
  ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 3000), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  // Streaming is ended before the log is read.
  g.control->Stop();
  // The stream notices the loss when it takes a buffer or gives one back.
  const std::string text = log.Text();
  const std::string error = std::string(" failed: ") + std::strerror(GetParam());
  EXPECT_NE(text.find("/dev/video0: device lost"), std::string::npos) << text;
  EXPECT_TRUE(text.find("/dev/video0: VIDIOC_DQBUF" + error) != std::string::npos ||
              text.find("/dev/video0: VIDIOC_QBUF" + error) != std::string::npos)
      << text;
}

TEST_P(V4l2LossTest, ADeviceThatDisappearsEndsItsStreamWithADeviceLostEvent) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})})});
  fake->LoseDeviceAfter(4, GetParam());
  {
    TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(g.events->GetEvent(&code, &p1, &p2, 3000), S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    // The frames that came before the loss still have to be delivered, and nothing after them.
    EXPECT_EQ(g.Delivered(), 4);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_TRUE(FAILED(g.control->Run()));  // the device is gone
    // Starts at a value that is no filter state, so the check below passes only if GetState has
    // written one.
    OAFilterState state = -1;
    g.control->GetState(100, &state);
    EXPECT_EQ(state, State_Stopped);
    // The buffers have to be unmapped even though the device they came from no longer answers.
    EXPECT_EQ(fake->MappedBuffers(), 0);
  }
  EXPECT_EQ(fake->OpenDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Errors, V4l2LossTest, ::testing::Values(ENODEV, EIO),
                         [](const auto& info) { return info.param == ENODEV ? "ENODEV" : "EIO"; });

TEST_F(V4l2Test, ACardsVideoInputsFormItsCrossbar) {
  TFakeNode card = Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})}, "Capture Card");
  // V4L2 gives Composite1 and S-Video the same input type, so the expected connector types can
  // only be told apart by the input names.
  card.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER},
                 {"Composite1", V4L2_INPUT_TYPE_CAMERA},
                 {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
  auto fake = Plug({card});
  auto device = BindDevice("Capture Card");
  TComPtr<IAMCrossbar> crossbar;
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  // With null for category and media type the search is not tied to one kind of pin.
  ASSERT_EQ(builder->FindInterface(nullptr, nullptr, device.Get(), IAMCrossbar::iid,
                                   crossbar.PutVoid()),
            S_OK);
  LONG outputs = 0, inputs = 0;
  crossbar->get_PinCounts(&outputs, &inputs);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(inputs, 3);
  const LONG expectedTypes[] = {PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo};
  for (LONG i = 0; i < 3; ++i) {
    LONG related = 0, type = 0;
    // The first argument of 1 asks about the input pins.
    crossbar->get_CrossbarPinInfo(1, i, &related, &type);
    EXPECT_EQ(type, expectedTypes[i]) << i;
  }
  // Route takes the output first: output 0 is fed from input 2, S-Video, and the choice has to
  // reach the device at once.
  ASSERT_EQ(crossbar->Route(0, 2), S_OK);
  EXPECT_EQ(fake->Input(), 2);
  LONG routed = -1;
  crossbar->get_IsRoutedTo(0, &routed);
  EXPECT_EQ(routed, 2);
  device.Reset();
  EXPECT_EQ(fake->OpenDescriptors(), 1);  // the crossbar still holds the node
  crossbar.Reset();
  EXPECT_EQ(fake->OpenDescriptors(), 0);
}

// With a single input there is nothing to route, so the search has to come back with no crossbar.
TEST_F(V4l2Test, AWebcamWithOneInputHasNoCrossbar) {
  TFakeNode webcam = Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})});
  webcam.inputs = {{"Camera 1", V4L2_INPUT_TYPE_CAMERA}};
  Plug({webcam});
  auto device = BindDevice("USB Camera");
  TComPtr<IAMCrossbar> crossbar;
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, device.Get(), IAMCrossbar::iid,
                                   crossbar.PutVoid()),
            E_NOINTERFACE);
}

// An errno value that starting the stream fails with, and the HRESULT Run has to return for it.
struct TStreamOnFailure {
  const char* name;
  int error;
  HRESULT expected;
};

class V4l2StreamOnFailureTest : public V4l2Test,
                                public ::testing::WithParamInterface<TStreamOnFailure> {};

TEST_P(V4l2StreamOnFailureTest, RunFailsWithTheErrorsOwnCodeAndLogsIt) {
  TDebugLogOn log;
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})})});
  fake->FailStreamOn(GetParam().error);
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
  // The failure has to come back from Run itself, not as an event later.
  EXPECT_EQ(g.control->Run(), GetParam().expected);
  const std::string expected =
      std::string("/dev/video0: VIDIOC_STREAMON failed: ") + std::strerror(GetParam().error);
  EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
  // The buffers were set up before the stream was started, so a failed start has to give them
  // back.
  EXPECT_EQ(fake->MappedBuffers(), 0);
}

// ENOSPC and ENOMEM share one code, since both mean that a resource ran out. EPROTO stands for the
// errors without a code of their own, which end as E_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Errors, V4l2StreamOnFailureTest,
    ::testing::Values(TStreamOnFailure{"NoBandwidth", ENOSPC, HRESULT(0x800705AA)},
                      TStreamOnFailure{"NoMemory", ENOMEM, HRESULT(0x800705AA)},
                      TStreamOnFailure{"Busy", EBUSY, HRESULT(0x800700AA)},
                      TStreamOnFailure{"Gone", ENODEV, HRESULT(0x80070037)},
                      TStreamOnFailure{"NotAllowed", EACCES, HRESULT(0x80070005)},
                      TStreamOnFailure{"Refused", EINVAL, E_INVALIDARG},
                      TStreamOnFailure{"Unknown", EPROTO, E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

// Beyond the code that Run returns, this checks what the failure leaves behind: the graph reports
// itself stopped, not half started, and holds no buffers.
TEST_F(V4l2Test, TooLittleBandwidthFailsRunWithTheInsufficientResourcesCode) {
  auto fake = Plug({Camera({Discrete(V4L2_PIX_FMT_YUYV, {{16, 8}})})});
  fake->FailStreamOn(ENOSPC);
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("USB Camera"), MEDIASUBTYPE_RGB24);
  const HRESULT hr = g.control->Run();
  EXPECT_EQ(hr, HRESULT(0x800705AA));
  OAFilterState state = -1;
  g.control->GetState(100, &state);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(fake->MappedBuffers(), 0);
}

}  // namespace
}  // namespace rastova::dshow
