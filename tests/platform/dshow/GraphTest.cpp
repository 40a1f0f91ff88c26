/*
 * Exercises a capture graph from end to end: virtual cameras are declared, bound as source
 * filters, joined through a converter to a sample grabber or null renderer, and run. A test
 * declares its cameras before it binds them, checks the result of building the graph, then runs
 * it. Frames arrive on a streaming thread, so the tests poll with a timed wait for a count of
 * deliveries and mostly stop the graph before they inspect the data. Other tests cover what
 * surrounds the stream: class registration, device enumeration, pin lookup, filter names, event
 * messages, format changes and the reference clock.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include "DShowTestSupport.h"
#include "FakeV4l2.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/Messages.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::TCaptureGraph;
using testing::TRecordingCallback;
using testing::WaitFor;

// Every test starts with no cameras but the ones it declares.
class GraphTest : public ::testing::Test {
protected:
  testing::TDeclaredDevicesOnly devices_;

  // Builds a camera with exactly one capability, so the format a graph negotiates with it is known
  // in advance. The frame rate must not be zero, as it divides.
  static TVirtualCameraConfig Scene(const std::string& name, const GUID& subtype, int width = 160,
                                    int height = 120, int fps = 100) {
    TVirtualCameraConfig camera;
    camera.friendlyName = name;
    TVirtualCapability capability;
    capability.subtype = subtype;
    // Equal minimum, maximum and default sizes leave no other size to negotiate.
    capability.minSize = capability.maxSize = capability.defaultSize = {width, height};
    // Intervals are in units of 100 ns: the default 100 fps gives 100,000, or 10 ms a frame, and
    // 200 fps gives 50,000, or 5 ms. Sleeps and index arithmetic in the tests rely on these
    // values.
    capability.frameInterval = 10'000'000 / fps;
    camera.capabilities.push_back(capability);
    return camera;
  }
};

// Stands in for the owner of a native window: events that carry a window message are recorded in
// order of arrival and reported as handled, while other events go on to QObject.
class TMessageRecorder : public QObject {
public:
  bool event(QEvent* e) override {
    const auto* message = win::WindowMessageOf(e);
    if (!message) return QObject::event(e);
    messages.push_back({message->Msg(), message->LParam()});
    return true;
  }
  struct TMessage {
    win::UINT msg;
    win::LPARAM lParam;
  };
  std::vector<TMessage> messages;
};

// A class that is not registered must give both an empty pointer and REGDB_E_CLASSNOTREG, so a
// caller can tell absence from another failure. The loop holds the opposite for the filter classes
// that have to exist.
TEST_F(GraphTest, ClassesTheEngineMayAskForButThisPlatformLacksAreNotRegistered) {
  const GUID videoMixingRenderer = MakeGuid("B87BEB7B-8D29-423F-AE4D-6582C10175AC");
  const GUID dvdNavigator = MakeGuid("9B8C4620-2C1A-11D0-8493-00A02438AD48");
  HRESULT hr = S_OK;
  EXPECT_FALSE(CreateInstance<IBaseFilter>(dvdNavigator, &hr));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  for (const GUID& clsid :
       {CLSID_Colour, CLSID_AVIDec, CLSID_SampleGrabber, CLSID_NullRenderer, videoMixingRenderer,
        CLSID_MPEG2Demultiplexer, CLSID_CMPEG2VidDecoderDS, CLSID_DMOWrapperFilter}) {
    EXPECT_TRUE(CreateInstance<IBaseFilter>(clsid)) << GuidToString(clsid);
  }
  EXPECT_TRUE(CreateInstance<IReferenceClock>(CLSID_SystemClock));
}

TEST_F(GraphTest, AnEmptyVideoInputCategoryEnumeratesNothing) {
  auto devices = CreateInstance<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  ASSERT_TRUE(devices);
  // A non-null start value proves that the call itself writes null. S_FALSE counts as success to
  // SUCCEEDED, so callers depend on that null or on the exact code.
  IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(1);
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_FALSE);
  EXPECT_EQ(monikers, nullptr);
}

// The two cameras differ in subtype and size, so the format read back reveals which one was bound.
// Instances count from zero: 1 is the second camera, and 2 lies past the end and binds nothing.
TEST_F(GraphTest, DevicesNamedAlikeAreListedTwiceAndBoundByInstance) {
  AddVirtualCamera(Scene("Twin", MEDIASUBTYPE_YUY2, 64, 48));
  AddVirtualCamera(Scene("Twin", MEDIASUBTYPE_RGB24, 32, 24));
  EXPECT_EQ(testing::VideoInputNames(), (std::vector<std::string>{"Twin", "Twin"}));
  auto second = BindDevice("Twin", 1);
  ASSERT_TRUE(second);
  TComPtr<IPin> pin;
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  ASSERT_EQ(builder->FindPin(second.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                             0, 0, pin.Put()),
            S_OK);
  AM_MEDIA_TYPE* format = nullptr;
  ASSERT_EQ(pin.As<IAMStreamConfig>()->GetFormat(&format), S_OK);
  EXPECT_EQ(format->subtype, MEDIASUBTYPE_RGB24);
  // GetFormat hands over an allocated structure, so DeleteMediaType frees both it and its format
  // block. For a structure on the stack, FreeMediaType frees only the block.
  DeleteMediaType(format);
  EXPECT_FALSE(BindDevice("Twin", 2));
}

// Category, major type and direction must each match, and a null category or type matches
// anything. The camera has a capture video output, so asking for preview, audio or an input finds
// no pin.
TEST_F(GraphTest, FindPinAsksForThePinCategory) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  auto device = BindDevice("Cam");
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<IPin> pin;
  EXPECT_EQ(builder->FindPin(device.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, 0, 0,
                             pin.Put()),
            E_FAIL);
  EXPECT_EQ(builder->FindPin(device.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                             0, 0, pin.Put()),
            E_FAIL);
  EXPECT_EQ(builder->FindPin(device.Get(), PINDIR_OUTPUT, nullptr, nullptr, 0, 0, pin.Put()), S_OK);
  EXPECT_EQ(builder->FindPin(device.Get(), PINDIR_INPUT, nullptr, nullptr, 0, 0, pin.Put()), E_FAIL);
}

// One pairing of what the camera sends with what the grabber asks for. The name becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct TGrabCase {
  const char* name;
  GUID deviceSubtype;
  GUID grabberSubtype;
};

// GoogleTest finds this by argument-dependent lookup and prints the name on a failure, where it
// would otherwise dump the raw bytes of the structure.
void PrintTo(const TGrabCase& c, std::ostream* out) { *out << c.name; }

class GraphGrabTest : public GraphTest, public ::testing::WithParamInterface<TGrabCase> {};

// The engine's graph delivers bottom-up frames of the device's size in the
// grabber's subtype, whatever the device sends.
TEST_P(GraphGrabTest, DeliversBottomUpFramesOfTheDeviceSize) {
  const TGrabCase& c = GetParam();
  constexpr int kWidth = 160, kHeight = 120;
  AddVirtualCamera(Scene("Scene", c.deviceSubtype, kWidth, kHeight));
  auto callback = MakeCom<TRecordingCallback>();
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Scene"), c.grabberSubtype, callback.Get());
  ASSERT_EQ(g.rendered, S_OK);

  AM_MEDIA_TYPE connected;
  ASSERT_EQ(g.grabber->GetConnectedMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, c.grabberSubtype);
  const VIDEOINFOHEADER* info = VideoInfoOf(connected);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->bmiHeader.biWidth, kWidth);
  EXPECT_EQ(info->bmiHeader.biHeight, kHeight);  // positive: bottom row first
  FreeMediaType(connected);

  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return callback->Calls() >= 2; }));
  g.control->Stop();

  const int bytes = c.grabberSubtype == MEDIASUBTYPE_RGB32 ? 4 : 3;
  // DIB rows are padded to a multiple of four bytes. At 160 pixels, 24-bit rows take 480 bytes and
  // 32-bit rows 640, so the frames checked below are 57,600 or 76,800 bytes.
  const int stride = DibStride(kWidth, bytes * 8);
  double time = 0;
  const std::vector<BYTE> frame = callback->FirstBuffer(time);
  ASSERT_EQ(frame.size(), std::size_t(stride) * kHeight);
  EXPECT_EQ(g.CurrentFrame().size(), frame.size());

  // The last-drawn object shows its colour at its centre, counted from the bottom.
  const auto index = std::int64_t(time * 100 + 0.5);
  // The index is the sample time in seconds multiplied by Scene's default 100 fps and rounded, so
  // 0.03 s gives frame 3. Another rate for this camera would compare the frame with the wrong
  // moment of the scene.
  const TSceneObject object = SceneGroundTruth(kWidth, kHeight, index).back();
  // Takes y counted from the top of the picture and flips it for the bottom-up buffer: y = 0 reads
  // the last row in memory, 119. The bytes of a pixel come in the order blue, green, red.
  auto pixel = [&](int x, int y) { return &frame[std::size_t(kHeight - 1 - y) * stride + x * bytes]; };
  const BYTE* centre = pixel(int(object.centreX), int(object.centreY));
  // JPEG compression is lossy, so colours that passed through it may stray further from the drawn
  // ones.
  const int tolerance = c.deviceSubtype == MEDIASUBTYPE_MJPG ? 40 : 24;
  EXPECT_NEAR(centre[0], object.blue, tolerance);
  EXPECT_NEAR(centre[1], object.green, tolerance);
  EXPECT_NEAR(centre[2], object.red, tolerance);
  // Guards against an upside-down frame. For a centre at y = 30 the check above reads memory row
  // 89 and this one row 30, where a top-down frame would hold the object. Blue and red together
  // must differ clearly from the object's colour there.
  const BYTE* mirrored = pixel(int(object.centreX), kHeight - 1 - int(object.centreY));
  EXPECT_GT(std::abs(mirrored[0] - object.blue) + std::abs(mirrored[2] - object.red), 60);
}

INSTANTIATE_TEST_SUITE_P(
    Subtypes, GraphGrabTest,
    ::testing::Values(TGrabCase{"YUY2_to_RGB24", MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24},
                      TGrabCase{"UYVY_to_RGB32", MEDIASUBTYPE_UYVY, MEDIASUBTYPE_RGB32},
                      TGrabCase{"NV12_to_RGB24", MEDIASUBTYPE_NV12, MEDIASUBTYPE_RGB24},
                      TGrabCase{"I420_to_RGB24", MEDIASUBTYPE_IYUV, MEDIASUBTYPE_RGB24},
                      TGrabCase{"MJPG_to_RGB32", MEDIASUBTYPE_MJPG, MEDIASUBTYPE_RGB32},
                      TGrabCase{"RGB24_to_RGB24", MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24},
                      TGrabCase{"RGB32_to_RGB24", MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24}),
    [](const auto& info) { return std::string(info.param.name); });

// Build reports the failure in its rendered field and still returns the graph's parts, which lets
// the test look at the state left behind.
TEST_F(GraphTest, AGrabberOfAnUnconvertibleSubtypeDoesNotConnect) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_NV12);
  EXPECT_TRUE(FAILED(g.rendered));
  AM_MEDIA_TYPE connected;
  EXPECT_EQ(g.grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
  // The failed call took its connections back.
  TComPtr<IPin> pin;
  // The argument 1 asks for unconnected pins only, so a pin is found only if the capture output is
  // free again.
  g.builder->FindPin(g.capture.Get(), PINDIR_OUTPUT, nullptr, nullptr, 1, 0, pin.Put());
  EXPECT_TRUE(pin);
}

// GUID_NULL in place of a subtype builds the graph without a grabber. No callback exists here, so
// progress is read from the delivered count.
TEST_F(GraphTest, WithoutAGrabberTheConverterFeedsTheNullRenderer) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), GUID_NULL);
  ASSERT_EQ(g.rendered, S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  EXPECT_TRUE(WaitFor([&] { return g.Delivered() >= 2; }));
  g.control->Stop();
}

TEST_F(GraphTest, StopsAndRunsAgain) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48, 200));
  auto callback = MakeCom<TRecordingCallback>();
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_RGB24, callback.Get());
  ASSERT_EQ(g.rendered, S_OK);
  for (int run = 0; run < 3; ++run) {
    // The callback's count carries on across runs, so each run is measured from its own starting
    // point.
    const int before = callback->Calls();
    ASSERT_EQ(g.control->Run(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(g.control->GetState(100, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_TRUE(WaitFor([&] { return callback->Calls() >= before + 3; })) << "run " << run;
    ASSERT_EQ(g.control->Stop(), S_OK);
    const int stopped = callback->Calls();
    // At 200 fps, 20 ms spans about four frame intervals, long enough for a stream that was still
    // running to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callback->Calls(), stopped) << "frames after Stop";
  }
  EXPECT_FALSE(callback->CalledOn(std::this_thread::get_id())) << "BufferCB runs on the streaming thread";
}

// A reader borrows the very bytes GetCurrentBuffer copies, and meets the
// same refusals before a sample and without buffering.
TEST_F(GraphTest, TheGrabberLendsItsLatestSampleAsGetCurrentBufferCopiesIt) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_RGB32);
  ASSERT_EQ(g.rendered, S_OK);
  const auto reader = g.grabberFilter.As<ISampleGrabberReader>();
  ASSERT_TRUE(reader);
  std::vector<BYTE> lent;
  // The reader takes a plain function and a context pointer, so the lambda captures nothing and
  // reaches its vector through the context. It copies because the bytes are only lent for the
  // call.
  const auto keep = [](void* context, const BYTE* buffer, LONG size) {
    static_cast<std::vector<BYTE>*>(context)->assign(buffer, buffer + size);
  };
  EXPECT_EQ(reader->ReadCurrentBuffer(keep, &lent), VFW_E_WRONG_STATE);
  // No sample exists yet here either, so this result shows that a null callback is refused ahead
  // of the missing sample.
  EXPECT_EQ(reader->ReadCurrentBuffer(nullptr, &lent), E_POINTER);

  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g.Delivered() >= 2; }));
  g.control->Stop();
  // With the graph stopped, no new sample can come between this read and CurrentFrame below, so
  // the two can be compared byte for byte. The size is 64 * 4 * 48 = 12,288 bytes.
  ASSERT_EQ(reader->ReadCurrentBuffer(keep, &lent), S_OK);
  EXPECT_EQ(lent.size(), std::size_t(64 * 4 * 48));
  EXPECT_EQ(lent, g.CurrentFrame());

  // A sample was readable a moment ago, yet turning buffering off makes the read fail. The emptied
  // vector shows that the callback was not run.
  g.grabber->SetBufferSamples(0);
  lent.clear();
  EXPECT_EQ(reader->ReadCurrentBuffer(keep, &lent), E_INVALIDARG);
  EXPECT_TRUE(lent.empty());
}

// Asked for either RGB depth, the grabber gets 24-bit frames from the
// converter and keeps the converter's own sample: while a reader holds it,
// the converter fills the next frame into another one, so the bytes lent
// never change under the reader although the scene moves every frame.
TEST_F(GraphTest, TheGrabberKeepsTheConvertersSampleAndNoFrameChangesWhileLent) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48, 200));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_RGB32, nullptr,
                                         {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32});
  ASSERT_EQ(g.rendered, S_OK);
  AM_MEDIA_TYPE connected;
  ASSERT_EQ(g.grabber->GetConnectedMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
  FreeMediaType(connected);
  const auto reader = g.grabberFilter.As<ISampleGrabberReader>();
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return g.Delivered() >= 2; }));
  struct TWatch {
    int reads = 0, changed = 0;
  } watch;
  // Copies the lent bytes, waits, then compares the copy with the same memory. At 200 fps the 15
  // ms wait covers about three frames, so a converter that wrote into the held sample would be
  // noticed.
  const auto hold = [](void* context, const BYTE* buffer, LONG size) {
    auto& w = *static_cast<TWatch*>(context);
    const std::vector<BYTE> before(buffer, buffer + size);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // the next frame is converted meanwhile
    ++w.reads;
    if (!std::equal(before.begin(), before.end(), buffer)) ++w.changed;
  };
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(reader->ReadCurrentBuffer(hold, &watch), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a new frame is kept
  }
  g.control->Stop();
  EXPECT_EQ(watch.reads, 10);
  EXPECT_EQ(watch.changed, 0);
  // The size confirms the 24-bit choice: 64 * 3 = 192 bytes a row, already a multiple of four,
  // times 48 rows is 9,216.
  EXPECT_EQ(g.CurrentFrame().size(), std::size_t(DibStride(64, 24) * 48));
}

// The engine keeps its device across Disconnect and builds a new graph
// around it at the next Connect.
TEST_F(GraphTest, ADeviceServesOneGraphAfterAnother) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  // Held outside the loop, this reference keeps the same filter alive while each pass destroys its
  // graph. The passes do not call Stop, so the checks after the loop also cover what tearing down
  // a running graph does to the device.
  TComPtr<IBaseFilter> device = BindDevice("Cam");
  for (int connection = 0; connection < 2; ++connection) {
    // Declared before the graph, so it is destroyed after it and outlives the streaming that calls
    // it.
    auto callback = MakeCom<TRecordingCallback>();
    TCaptureGraph g = TCaptureGraph::Build(device, MEDIASUBTYPE_RGB24, callback.Get());
    ASSERT_EQ(g.rendered, S_OK) << "connection " << connection;
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return callback->Calls() >= 2; }));
  }
  FILTER_INFO info;
  device->QueryFilterInfo(&info);
  EXPECT_EQ(info.pGraph, nullptr);  // the last graph let it go
  // Starts as running so that the stopped state can only come from the call.
  FILTER_STATE state = State_Running;
  device->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
}

// A live source delivers nothing while paused, so the renderer never gets a first frame to hold.
// GetState reports that with VFW_S_CANT_CUE, a success code, and still fills in the paused state.
TEST_F(GraphTest, APausedLiveGraphCannotCue) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_RGB24);
  ASSERT_EQ(g.control->Pause(), S_OK);
  OAFilterState state = -1;
  EXPECT_EQ(g.control->GetState(100, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(g.Delivered(), 0);
  g.control->StopWhenReady();
  EXPECT_EQ(g.control->GetState(100, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphTest, GraphEventsPostTheNotifyWindowsMessage) {
  TMessageRecorder recorder;
  win::TWindowHandle window(&recorder);
  auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  auto events = graph.As<IMediaEventEx>();
  // The window will receive message 8045, with 0x1234 passed back as its lParam. The message only
  // announces that events are waiting; their code and parameters are fetched with GetEvent.
  ASSERT_EQ(events->SetNotifyWindow(OAHWND(window.Handle()), 8045, 0x1234), S_OK);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // With a timeout of zero, an empty queue gives E_ABORT at once instead of waiting.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  std::thread raiser([&] { graph.As<IMediaEventSink>()->Notify(EC_COMPLETE, 5, 6); });
  // Joining first ensures the event was raised before the Qt queue is processed. The message then
  // reaches the recorder on this thread, so its vector needs no lock.
  raiser.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].msg, 8045u);
  EXPECT_EQ(recorder.messages[0].lParam, 0x1234);
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(p1, 5);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
}

TEST_F(GraphTest, FiltersAreFoundByTheirUniqueNames) {
  auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  auto first = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  auto second = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  EXPECT_EQ(graph->AddFilter(first.Get(), "NullRenderer"), S_OK);
  // A taken name does not stop the filter from being added: the graph gives it a numbered name,
  // here "NullRenderer 0001", and returns a success code that differs from S_OK.
  EXPECT_EQ(graph->AddFilter(second.Get(), "NullRenderer"), VFW_S_DUPLICATE_NAME);
  TComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName("NullRenderer 0001", found.Put()), S_OK);
  EXPECT_EQ(found.Get(), second.Get());
  EXPECT_EQ(graph->FindFilterByName("Audio Renderer", found.Put()), VFW_E_NOT_FOUND);
  FILTER_INFO info;
  first->QueryFilterInfo(&info);
  EXPECT_EQ(info.achName, "NullRenderer");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
  // QueryFilterInfo adds a reference to the graph it returns, and the caller has to release it.
  info.pGraph->Release();
  EXPECT_EQ(graph->RemoveFilter(first.Get()), S_OK);
  EXPECT_EQ(graph->FindFilterByName("NullRenderer", found.Put()), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, StreamConfigurationIsFoundFromTheSourceFilter) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_RGB24);
  TComPtr<IAMStreamConfig> config;
  // The search starts at the capture filter with no category or media type, and must reach the
  // interface although it is the output pin that carries the format.
  ASSERT_EQ(g.builder->FindInterface(nullptr, nullptr, g.capture.Get(), IAMStreamConfig::iid,
                                     config.PutVoid()),
            S_OK);
  int count = 0, size = 0;
  EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // Scene declares a single capability. The size is the number of bytes a caller must provide for
  // the structure that GetStreamCaps fills.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(size, 128);
  // Not stopped, the pin keeps its format.
  g.control->Run();
  AM_MEDIA_TYPE* format = nullptr;
  config->GetFormat(&format);
  EXPECT_EQ(config->SetFormat(format), VFW_E_NOT_STOPPED);
  g.control->Stop();
  EXPECT_EQ(config->SetFormat(format), S_OK);  // connected and stopped: connected again
  DeleteMediaType(format);
}

TEST_F(GraphTest, ASystemClockIsChosenUnlessTheGraphIsToldOtherwise) {
  AddVirtualCamera(Scene("Cam", MEDIASUBTYPE_YUY2, 64, 48));
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Cam"), MEDIASUBTYPE_RGB24);
  auto filter = g.graph.As<IMediaFilter>();
  TComPtr<IReferenceClock> clock;
  ASSERT_EQ(g.control->Run(), S_OK);
  filter->GetSyncSource(clock.Put());
  EXPECT_TRUE(clock);
  // The clock can be replaced only while the graph is stopped. Setting null then is a lasting
  // choice to have no clock, so the next Run must not pick a default one again.
  EXPECT_EQ(filter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  g.control->Stop();
  EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  filter->GetSyncSource(clock.Put());
  EXPECT_FALSE(clock);  // runs without a clock
  EXPECT_TRUE(WaitFor([&] { return g.Delivered() >= 1; }));
  g.control->Stop();
}

}  // namespace
}  // namespace rastova::dshow
