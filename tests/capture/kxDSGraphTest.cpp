// The engine's graph: connecting, running, failing, events, crossbar and tuner.

#include <regex>

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "tests/platform/dshow/FakeV4l2.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::BackgroundMatch;
using test::Camera;
using test::Capability;
using test::CaptureTest;
using test::MessageOf;
using test::PumpUntil;

// Drives a whole capture engine against virtual devices: a test registers a camera, binds it with
// SetVideoInput, then calls Connect and Run and checks what comes out. The order matters, because
// binding looks a device up by its place in the list and Connect builds its graph around the bound
// filter. Failures are provoked by replacing platform classes or scripting a fake V4L2 device, and
// are read back as message text. The small picture size here is shared by the scene camera and the
// checks on the connected format.
constexpr int kWidth = 160, kHeight = 120;

class EngineGraphTest : public CaptureTest {
protected:
  // A scene camera delivering 160 x 120 RGB24 at 100 frames a second, bound.
  void BindScene(TKXDirectShow& engine, const GUID& subtype = MEDIASUBTYPE_RGB24) {
    // The camera has to exist before SetVideoInput, which resolves index 0 against the device
    // list.
    AddVirtualCamera(Camera("Scene", {Capability(subtype, kWidth, kHeight)}));
    // The empty name and bit rate 0 leave the choice open: the device's current subtype at any
    // rate. With a single capability of this size there is one possible result.
    engine.SetVideoInput(0, 0, kWidth, kHeight, "", 0);
    // A fatal assertion in a helper returns from the helper alone. The calling test goes on, so a
    // failed bind is followed by further failures there.
    ASSERT_TRUE(engine.VideoInputFilter());
  }
  // Grabs until the bitmap shows the scene the right way up.
  static bool GrabsUpright(TKXDirectShow& engine, TKXBitmap& bitmap) {
    // Each attempt fetches the sample again, since the first calls after Run may come before a
    // frame has arrived. A match above 0.5 ends the wait.
    return PumpUntil([&] {
      engine.GetSample(&bitmap, false);
      return BackgroundMatch(bitmap) > 0.5;
    });
  }
};

// Walks one engine through its full life cycle and checks the state after each step.
TEST_F(EngineGraphTest, ConnectsRunsGrabsDisconnectsAndConnectsAgain) {
  TKXDirectShow engine;
  BindScene(engine);
  engine.SetEnableSampleGrabber(true);
  // The second round repeats every check on the same engine without binding again, so anything
  // Disconnect left behind would show up in the second Connect.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    engine.Connect();
    ASSERT_TRUE(engine.Connected());
    std::int32_t width = 0, height = 0;
    std::string name;
    ASSERT_TRUE(engine.GetCurrentVideoFormat(width, height, name));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(name, "RGB24");
    // Connect builds the graph but does not start it; the move to running belongs to Run.
    EXPECT_EQ(engine.State(), kxgsStopped);
    ASSERT_EQ(engine.Run(), kxcrRunning);
    EXPECT_EQ(engine.State(), kxgsRunning);
    TKXBitmap bitmap;
    ASSERT_TRUE(GrabsUpright(engine, bitmap));
    EXPECT_EQ(bitmap.PixelFormat(), kx24RGB);
    // The same bitmap is compared a second time with the flag set and must now match below 0.2,
    // against more than 0.5 without it. A picture that matched both ways, such as a plain one,
    // would fail here.
    EXPECT_LT(BackgroundMatch(bitmap, true), 0.2);
    engine.Pause();
    EXPECT_EQ(engine.State(), kxgsPaused);
    engine.Disconnect();
    EXPECT_FALSE(engine.Connected());
    EXPECT_EQ(engine.State(), kxgsStopped);
    engine.Disconnect();  // again: nothing to do
    EXPECT_TRUE(engine.VideoInputFilter()) << "the device stays bound";
  }
}

// The grabber is not enabled here, so a bitmap cannot serve as proof that frames flow. The
// device's own counter shows that instead, and the bitmap is used to show that GetSample leaves
// its target alone.
TEST_F(EngineGraphTest, WithoutTheGrabberFramesEndInTheNullRendererAndNothingIsCopied) {
  TKXDirectShow engine;
  BindScene(engine);
  engine.Connect();
  ASSERT_EQ(engine.Run(), kxcrRunning);
  LONG delivered = 0;
  const auto frames = engine.VideoInputFilter().As<IAMDroppedFrames>();
  // At least two delivered frames are awaited before the bitmap is checked; otherwise an unchanged
  // bitmap could just mean that nothing had been captured yet.
  ASSERT_TRUE(PumpUntil([&] { return frames->GetNumNotDropped(&delivered) == S_OK && delivered >= 2; }));
  // Size, pixel format and fill value 7 all differ from what the 160 x 120 RGB24 scene would
  // write, so a copied frame would change every property checked below.
  TKXBitmap bitmap(8, 8, kx8g, 7.0);
  engine.GetSample(&bitmap, true);
  EXPECT_EQ(bitmap.Width(), 8);
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  EXPECT_EQ(bitmap.Pixel8(3, 3), 7);
}

struct TFailureCase {
  const char* name;
  TKXVideoPinCategory category;
  // Plain text of the failing step, without the common prefix and the HRESULT suffix, which the
  // test adds itself.
  const char* step;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const TFailureCase& c, std::ostream* out) { *out << c.name; }

class EngineConnectFailureTest : public EngineGraphTest, public ::testing::WithParamInterface<TFailureCase> {};

// A grabber subtype that nothing converts to cannot be connected; the
// engine ends disconnected, keeps its device and connects once it can.
TEST_P(EngineConnectFailureTest, NamesTheStepAndLeavesTheEngineReadyToTryAgain) {
  TKXDirectShow engine;
  BindScene(engine, MEDIASUBTYPE_YUY2);
  engine.SetEnableSampleGrabber(true);
  // The device delivers YUY2, so asking the grabber for Y800 forces a conversion that no filter
  // offers.
  engine.SetSampleGrabberSubtype(FourCCSubtype("Y800"));
  engine.SetVideoPinCategory(GetParam().category);
  const std::string message = MessageOf([&] { engine.Connect(); });
  // The step is turned into a pattern by escaping its parentheses: "(check" becomes "\(check".
  // Other special characters are not escaped, so a step containing one, such as a dot, would match
  // loosely. The suffix accepts any code of the form $8 plus seven hex digits, because the exact
  // failure code is not part of this check.
  const std::regex expected("DirectShow connection failed: " + std::regex_replace(std::string(GetParam().step), std::regex(R"([()])"), R"(\$&)") +
                            R"( \(HRESULT \$8[0-9A-F]{7}\))");
  EXPECT_TRUE(std::regex_match(message, expected)) << message;
  EXPECT_FALSE(engine.Connected());
  // Run on an engine whose Connect failed answers with a result code and does not raise.
  EXPECT_EQ(engine.Run(), kxcrFailed);
  // RGB32 can be reached from YUY2, so the same engine now connects. The device is not bound
  // again, which shows that the failure kept it.
  engine.SetSampleGrabberSubtype(MEDIASUBTYPE_RGB32);
  engine.Connect();
  EXPECT_TRUE(engine.Connected());
  EXPECT_EQ(engine.Run(), kxcrRunning);
}

// Both categories fail for the same reason, the grabber subtype; they differ in the step the
// message names.
INSTANTIATE_TEST_SUITE_P(
    Steps, EngineConnectFailureTest,
    ::testing::Values(
        TFailureCase{"Capture", kxvpCapture,
                     "Unable to connect video capture stream (check the video codec supports the input format)"},
        TFailureCase{"Preview", kxvpPreview, "Unable to connect video preview stream"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal depends on the file's extension and leaves the device bound, so correcting the name
// is enough to try again.
TEST_F(EngineGraphTest, AnOutputFileOfAnotherTypeIsRefused) {
  TKXDirectShow engine;
  BindScene(engine);
  engine.SetFileOutput("/tmp/capture.mp4");
  EXPECT_EQ(MessageOf([&] { engine.Connect(); }),
            "Unsupported output file type: \"/tmp/capture.mp4\". FileOutput must be an .avi, .asf or .wmv file");
  EXPECT_FALSE(engine.Connected());
  EXPECT_TRUE(engine.VideoInputFilter());
}

// A device that went away leaves nothing to capture from: Connect says so
// instead of building an empty graph that never delivers a frame.
TEST_F(EngineGraphTest, ConnectRefusesAVanishedDevice) {
  TKXDirectShow engine;
  AddVirtualCamera(Camera("Cam", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  // Reading the list while the camera exists fills it, and a filled list is not enumerated again.
  // Index 0 therefore still yields the name "Cam" after the cameras are cleared, and Connect can
  // put that name in its message.
  ASSERT_EQ(engine.VideoInputs().size(), 1u);
  ClearVirtualCameras();
  // Binding a missing device is silent here, as raising was not switched on; the failure comes out
  // at Connect.
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  EXPECT_FALSE(engine.VideoInputFilter());
  EXPECT_EQ(MessageOf([&] { engine.Connect(); }), "Unable to connect to: Cam");
  EXPECT_FALSE(engine.Connected());
}

TEST_F(EngineGraphTest, WithoutAGraphRunFailsAndTheFormatIsUnknown) {
  TKXDirectShow engine;
  EXPECT_EQ(engine.Run(), kxcrFailed);
  // Values that are plainly wrong are put in first, so the checks show that a failed call clears
  // its outputs and does not merely leave them alone.
  std::int32_t width = 7, height = 7;
  std::string name = "stale";
  EXPECT_FALSE(engine.GetCurrentVideoFormat(width, height, name));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(name, "");
  std::int32_t code = 0;
  EXPECT_FALSE(engine.GetEventCode(code));
}

struct TRunCase {
  const char* name;
  // The errno value with which the fake device refuses to start streaming.
  int streamOnError;
  TKXCaptureRunResult result;
};
void PrintTo(const TRunCase& c, std::ostream* out) { *out << c.name; }

// Derives from CaptureTest and not from the graph fixture, because it needs a scripted V4L2 device
// in place of the scene camera.
class EngineRunTest : public CaptureTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(EngineRunTest, ReportsWhyRunFailed) {
  dshow::testing::TFakeNode node;
  node.card = "USB Camera";
  dshow::testing::TFakeFormat format;
  format.sizes = {{16, 8}};
  format.intervals = {{1, 30}};
  node.formats = {format};
  // The test keeps its own shared pointer after handing the fake over, so that it can still script
  // failures on it.
  auto fake = std::make_shared<dshow::testing::TFakeV4l2>(std::vector<dshow::testing::TFakeNode>{node});
  SetV4l2SystemForTesting(fake);
  fake->FailStreamOn(GetParam().streamOnError);
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  engine.SetEnableSampleGrabber(true);
  // Connecting works even though streaming is going to fail: the refusal is met when the graph
  // starts, and so it is Run that reports it.
  engine.Connect();
  EXPECT_EQ(engine.Run(), GetParam().result);
}

// ENOSPC is singled out as a lack of resources, while EBUSY stands for errors that get the general
// failure result.
INSTANTIATE_TEST_SUITE_P(Errors, EngineRunTest,
                         ::testing::Values(TRunCase{"NoBandwidth", ENOSPC, kxcrNoResources},
                                           TRunCase{"Busy", EBUSY, kxcrFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineGraphTest, GraphEventsReachTheWindowAndAreFetchedOneByOne) {
  dshow::testing::TFakeNode node;
  dshow::testing::TFakeFormat format;
  format.sizes = {{16, 8}};
  format.intervals = {{1, 30}};
  node.formats = {format};
  auto fake = std::make_shared<dshow::testing::TFakeV4l2>(std::vector<dshow::testing::TFakeNode>{node});
  SetV4l2SystemForTesting(fake);
  // The loss is scripted before the engine binds and runs, so it happens while the graph is
  // streaming.
  fake->LoseDeviceAfter(3);
  test::TMessageWindow window;
  TKXDirectShow engine;
  // Two message numbers are registered. Graph events arrive under the second, 8045, which is the
  // one awaited below.
  engine.SetNotifyWindow(window.Handle(), 8044, 8045);
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  engine.Connect();
  ASSERT_EQ(engine.Run(), kxcrRunning);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& m : window.Messages())
      if (m.msg == 8045) return true;
    return false;
  }));
  // The assertion above has already seen such a message, so the search cannot come back with
  // end(), which must not be dereferenced.
  const auto& event = *std::find_if(window.Messages().begin(), window.Messages().end(),
                                    [](const auto& m) { return m.msg == 8045; });
  // The message carries the engine's address, which tells the window whose events to fetch; the
  // event code itself is not in the message checks and is asked for with GetEventCode.
  EXPECT_EQ(event.lParam, win::LPARAM(&engine));
  std::int32_t code = 0;
  ASSERT_TRUE(engine.GetEventCode(code));
  EXPECT_EQ(code, EC_DEVICE_LOST);
}

TEST_F(EngineGraphTest, EveryReferenceClockKindConnectsAndRuns) {
  TKXDirectShow engine;
  BindScene(engine);
  engine.SetClockErrorTolerance(5);
  // The engine has just a video input, yet the kinds that name an audio part must connect and run
  // as well.
  for (TKXReferenceClock clock : {kxclkGraphDefault, kxclkNoClock, kxclkSystemClock, kxclkVideoInput,
                                  kxclkVideoRenderer, kxclkAudioInput, kxclkAudioRenderer}) {
    SCOPED_TRACE(int(clock));
    // The clock is chosen while the engine is disconnected, and each pass ends with Disconnect, so
    // every kind is tried on a newly connected graph.
    engine.SetReferenceClock(clock);
    engine.Connect();
    EXPECT_EQ(engine.Run(), kxcrRunning);
    engine.Disconnect();
  }
}

// ---------------------------------------------------------------- missing parts

struct TMissingClassCase {
  const char* name;
  CLSID clsid;
  bool grabber;  // whether the engine asks for a sample grabber
  // The complete text, code included, since a failed creation has a fixed and known result for
  // each part.
  const char* message;
};
void PrintTo(const TMissingClassCase& c, std::ostream* out) { *out << c.name; }

class EngineMissingClassTest : public EngineGraphTest, public ::testing::WithParamInterface<TMissingClassCase> {};

// A part the platform cannot make fails Connect with the step and the
// creation's code; once the part is back the same engine connects.
TEST_P(EngineMissingClassTest, NamesTheMissingPart) {
  const TMissingClassCase& c = GetParam();
  TKXDirectShow engine;
  BindScene(engine);
  // The grabber must be asked for in its own case, or Connect would have no reason to create one
  // and the missing class would go unnoticed.
  engine.SetEnableSampleGrabber(c.grabber);
  {
    // A null factory makes creation of the class fail for as long as this object lives. The inner
    // block ends that before the second Connect.
    test::TClassOverride missing(c.clsid, nullptr);
    EXPECT_EQ(MessageOf([&] { engine.Connect(); }), c.message);
    EXPECT_FALSE(engine.Connected());
  }
  engine.Connect();
  EXPECT_TRUE(engine.Connected());
}

// $80040154 is the standard code for a class that is not registered, $80004002 the one for an
// unsupported interface. A missing grabber is reported with the second code, unlike the other two
// parts.
INSTANTIATE_TEST_SUITE_P(
    Parts, EngineMissingClassTest,
    ::testing::Values(
        TMissingClassCase{"FilterGraph", CLSID_FilterGraph, false,
                          "DirectShow connection failed: Unable to create the filter graph (HRESULT $80040154)"},
        TMissingClassCase{"CaptureGraphBuilder", CLSID_CaptureGraphBuilder2, false,
                          "DirectShow connection failed: Unable to create the capture graph builder (HRESULT $80040154)"},
        TMissingClassCase{"SampleGrabber", CLSID_SampleGrabber, true,
                          "DirectShow connection failed: Unable to create Sample Grabber (HRESULT $80004002)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineGraphTest, AGrabberWithoutItsInterfaceCannotBeUsed) {
  TKXDirectShow engine;
  BindScene(engine);
  engine.SetEnableSampleGrabber(true);
  // A filter of the grabber's class that is not a grabber.
  test::TClassOverride impostor(CLSID_SampleGrabber, [](REFIID iid, void** object) {
    // The null renderer satisfies a request for a plain filter but refuses the grabber interface.
    // Connect thus gets past creation and fails at the next step, with "access" in the message
    // where a missing class gives "create". The temporary pointer drops its reference at the end
    // of the statement; the one taken by QueryInterface belongs to the caller.
    return CreateInstance<IBaseFilter>(CLSID_NullRenderer)->QueryInterface(iid, object);
  });
  EXPECT_EQ(MessageOf([&] { engine.Connect(); }),
            "DirectShow connection failed: Unable to access Sample Grabber (HRESULT $80004002)");
  EXPECT_FALSE(engine.Connected());
}

// A filter graph that builds like the real one but hands out no other
// interface, its media control among them.
class TGraphWithoutControl final : public TComObject<IGraphBuilder> {
public:
  // Takes a reference to the graph that does the work; the pointer is moved in, so no extra
  // reference is counted.
  explicit TGraphWithoutControl(TComPtr<IGraphBuilder> real) : real_(std::move(real)) {}
  // This and the other overrides pass arguments and results through unchanged, so building goes as
  // with the wrapped graph. QueryInterface is deliberately not among them: forwarding it would
  // hand out the real graph's media control.
  HRESULT AddFilter(IBaseFilter* filter, const char* name) override { return real_->AddFilter(filter, name); }
  HRESULT RemoveFilter(IBaseFilter* filter) override { return real_->RemoveFilter(filter); }
  HRESULT EnumFilters(IEnumFilters** filters) override { return real_->EnumFilters(filters); }
  HRESULT FindFilterByName(const char* name, IBaseFilter** filter) override {
    return real_->FindFilterByName(name, filter);
  }
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    return real_->ConnectDirect(out, in, type);
  }
  HRESULT Disconnect(IPin* pin) override { return real_->Disconnect(pin); }
  HRESULT SetDefaultSyncSource() override { return real_->SetDefaultSyncSource(); }
  HRESULT Connect(IPin* out, IPin* in) override { return real_->Connect(out, in); }
  HRESULT AddSourceFilter(const char* fileName, const char* filterName, IBaseFilter** filter) override {
    return real_->AddSourceFilter(fileName, filterName, filter);
  }

private:
  // Keeps the wrapped graph alive as long as the wrapper exists.
  TComPtr<IGraphBuilder> real_;
};

TEST_F(EngineGraphTest, AGraphWithoutMediaControlCannotBeDriven) {
  TKXDirectShow engine;
  BindScene(engine);
  // Has to be created before the override below. Afterwards the same class id would lead to the
  // wrapper's factory instead of the real graph.
  const TComPtr<IGraphBuilder> real = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  // The factory refers to the local pointer by reference, which holds because the override is
  // declared later and so is destroyed first.
  test::TClassOverride withoutControl(CLSID_FilterGraph, [&](REFIID iid, void** object) {
    return MakeCom<TGraphWithoutControl>(real)->QueryInterface(iid, object);
  });
  EXPECT_EQ(MessageOf([&] { engine.Connect(); }),
            "DirectShow connection failed: Unable to access media control (HRESULT $80004002)");
  EXPECT_FALSE(engine.Connected());
  EXPECT_TRUE(engine.VideoInputFilter()) << "the device stays bound";
}

TEST_F(EngineGraphTest, ADvdGraphWithoutAFilterGraphFailsPlainlyAndWithoutANavigatorStaysEmpty) {
  TKXDirectShow engine;
  // A DVD path makes Connect build a playback graph, so no camera is bound in this test.
  engine.SetDVDInputPath("default");
  {
    test::TClassOverride missing(CLSID_FilterGraph, nullptr);
    // Unlike the capture path, this one reports the failed creation without an HRESULT at the end.
    EXPECT_EQ(MessageOf([&] { engine.Connect(); }), "DirectShow connection failed: Unable to create the filter graph");
    EXPECT_FALSE(engine.Connected());
  }
  engine.Connect();  // this platform has no DVD navigator
  EXPECT_TRUE(engine.Connected());
  // The empty graph counts as connected, so it is Run that shows there is nothing to play.
  EXPECT_EQ(engine.Run(), kxcrFailed);
  engine.Disconnect();
  EXPECT_FALSE(engine.Connected());
}

struct TAudioCase {
  const char* name;
  bool renderAudio;
  const char* output;  // empty: none
  // Expected text up to the HRESULT suffix, which the test cuts off.
  const char* message;
};
void PrintTo(const TAudioCase& c, std::ostream* out) { *out << c.name; }

class EngineAudioTest : public EngineGraphTest, public ::testing::WithParamInterface<TAudioCase> {};

// An audio input whose audio cannot be rendered: a second camera, which has
// no sound.
TEST_P(EngineAudioTest, AnAudioInputThatCannotBeRenderedFailsConnect) {
  const TAudioCase& c = GetParam();
  TKXDirectShow engine;
  // The video side is a working scene camera, which leaves the audio input as the reason for the
  // failure.
  BindScene(engine);
  AddVirtualCamera(Camera("Mute", {Capability(MEDIASUBTYPE_YUY2, 64, 48)}));
  engine.SetAudioInput(dshow::testing::BindDevice("Mute"));
  ASSERT_TRUE(engine.AudioInput());
  engine.SetRenderAudio(c.renderAudio);
  test::TTempFolder folder;
  // An empty string starts with its terminator, so the test is false and no output file is set.
  if (*c.output) engine.SetFileOutput((folder.Path() / c.output).string());
  const std::string message = MessageOf([&] { engine.Connect(); });
  // Cuts the message before its code. If there were no code, find would return npos and substr
  // would keep the whole text, so the comparison still works.
  EXPECT_EQ(message.substr(0, message.find(" (HRESULT $")), c.message);
  EXPECT_FALSE(engine.Connected());
}

// Audio rendering is on in both rows. Setting an output file is what moves the audio's target, and
// with it the message, from the renderer to the file.
INSTANTIATE_TEST_SUITE_P(
    Targets, EngineAudioTest,
    ::testing::Values(TAudioCase{"AudioRenderer", true, "",
                                 "DirectShow connection failed: Unable to connect audio input to the audio renderer"},
                      TAudioCase{"OutputFile", true, "capture.avi",
                                 "DirectShow connection failed: Unable to connect audio input to output file (check the "
                                 "audio codec supports the input format)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- crossbar and tuner

TEST_F(EngineGraphTest, ACardListsItsInputsRoutesThemAndTunes) {
  TVirtualCameraConfig card = Camera("Card", {Capability(MEDIASUBTYPE_YUY2, 64, 48)});
  // The order fixes the indexes used further down: 0 is the tuner's picture, 1 composite, 2
  // S-Video and 3 the tuner's sound.
  card.crossbarInputs = {{PhysConn_Video_Tuner, "Video Tuner"},
                         {PhysConn_Video_Composite, "Video Composite"},
                         {PhysConn_Video_SVideo, "Video SVideo"},
                         {PhysConn_Audio_Tuner, "Audio Tuner"}};
  // Each entry pairs a channel with whether it has a signal: 4 has one, 7 does not.
  card.tunerChannels = {{4, true}, {7, false}};
  AddVirtualCamera(card);
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  engine.Connect();
  EXPECT_EQ(engine.VideoInputSources(),
            (std::vector<std::string>{"Video Tuner", "Video Composite", "Video SVideo", "Audio Tuner"}));
  engine.SetVideoInputSource(1);
  EXPECT_EQ(engine.VideoInputSource(), 1);

  // Connect switched the tuner's sound on: the audio decoder output carries it.
  TComPtr<IAMCrossbar> crossbar;
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  // Null category and type put no restriction on the search, which starts at the bound device and
  // finds the crossbar connected to it.
  builder->FindInterface(nullptr, nullptr, engine.VideoInputFilter().Get(), IAMCrossbar::iid, crossbar.PutVoid());
  ASSERT_TRUE(crossbar);
  LONG outputs = 0, inputs = 0;
  crossbar->get_PinCounts(&outputs, &inputs);
  // Minus one means not found. The assertion after the loop stops the test before such an index
  // reaches the crossbar.
  LONG audioOutput = -1;
  for (LONG i = 0; i < outputs; ++i) {
    LONG related = 0, type = 0;
    // The first argument 0 asks about output pins; input pins are numbered separately.
    crossbar->get_CrossbarPinInfo(0, i, &related, &type);
    if (type == PhysConn_Audio_AudioDecoder) audioOutput = i;
  }
  LONG routed = -1;
  ASSERT_GE(audioOutput, 0);
  crossbar->get_IsRoutedTo(audioOutput, &routed);
  // Input 3 is "Audio Tuner" in the list above. The route was not disturbed by choosing the
  // composite picture, which was done before this check.
  EXPECT_EQ(routed, 3);

  engine.SetTunerChannel(4);
  EXPECT_EQ(engine.TunerChannel(), 4);
  EXPECT_TRUE(engine.SignalPresent());
  engine.SetTunerChannel(7);
  EXPECT_EQ(engine.TunerChannel(), 7);
  EXPECT_FALSE(engine.SignalPresent());

  engine.Disconnect();
  EXPECT_EQ(engine.VideoInputSources().size(), 4u) << "the names outlive the graph";
  // The routing and the tuner belong to the connected graph, so after Disconnect their getters
  // fall back to 0 and no signal, even though channel 7 and input 1 were set.
  EXPECT_EQ(engine.VideoInputSource(), 0);
  EXPECT_EQ(engine.TunerChannel(), 0);
  EXPECT_FALSE(engine.SignalPresent());
}

TEST_F(EngineGraphTest, AWebcamHasNoInputsAndNoTuner) {
  TKXDirectShow engine;
  BindScene(engine);
  engine.Connect();
  EXPECT_TRUE(engine.VideoInputSources().empty());
  EXPECT_EQ(engine.VideoInputSource(), 0);
  // Without a crossbar or a tuner the setters are ignored without an error, and the getters keep
  // answering 0.
  engine.SetVideoInputSource(2);
  EXPECT_EQ(engine.VideoInputSource(), 0);
  engine.SetTunerChannel(3);
  EXPECT_EQ(engine.TunerChannel(), 0);
  EXPECT_FALSE(engine.SignalPresent());
}

}  // namespace
}  // namespace rastova
