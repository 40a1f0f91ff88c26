// Recording through SetOutputFileName: a virtual camera written to AVI and
// ASF files that play back through the file source, and what unwritable
// places, a file already at the name and a full disk get.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "platform/dshow/VideoRenderer.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::FramesPlayedBack;
using testing::WaitFor;

// At 50 frames a second the camera's nominal pace is one frame every 20 ms, so 20 frames take
// about 0.4 s.
constexpr int kWidth = 160, kHeight = 120, kFps = 50;

// The graph the engine builds for recording: camera -> converter -> writer.
struct TRecording {
  // Declared before control and events, whose initialisers query this graph: members are
  // initialised in the order of their declaration.
  TComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  TComPtr<ICaptureGraphBuilder2> builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<IBaseFilter> camera, mux;
  TComPtr<IMediaControl> control = graph.As<IMediaControl>();
  TComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  // Both results start as failures, so a constructor that returns early leaves rendered at E_FAIL.
  HRESULT named = E_FAIL;
  HRESULT rendered = E_FAIL;

  // Builds the graph up to the point where it can run. Failures are kept in named and rendered
  // instead of being asserted, so a test can expect a refusal as well as a success.
  TRecording(TComPtr<IBaseFilter> device, const GUID& type, const std::string& file,
             bool throughConverter = true)
      : camera(device) {
    builder->SetFiltergraph(graph.Get());
    graph->AddFilter(camera.Get(), "VideoCapture");
    // The writer's multiplexer comes back in mux, the target RenderStream needs below. The null
    // last argument declines the file sink interface.
    named = builder->SetOutputFileName(&type, file.c_str(), mux.Put(), nullptr);
    // A refused name ends the construction here: no converter is added and nothing is rendered.
    if (FAILED(named)) return;
    TComPtr<IBaseFilter> converter;
    // With throughConverter false the pointer stays null, and RenderStream is given no filter to
    // put between the camera and the writer.
    if (throughConverter) {
      converter = CreateInstance<IBaseFilter>(CLSID_Colour);
      graph->AddFilter(converter.Get(), "ColorConverter");
    }
    rendered = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                     converter.Get(), mux.Get());
  }

  // The camera's own count of frames it did not drop. It runs on over a second Run, so a test that
  // records twice has to subtract the earlier count.
  LONG Delivered() const {
    LONG count = 0;
    camera.As<IAMDroppedFrames>()->GetNumNotDropped(&count);
    return count;
  }

  // Records until the camera has delivered `frames` frames.
  void Record(LONG frames) {
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // An EXPECT, so that a wait that runs out still reaches the Stop below.
    EXPECT_TRUE(WaitFor([&] { return Delivered() >= frames; }, 10.0));
    // Tests compare the file with Delivered only after this: until the graph stops, the count may
    // still grow and the file is not complete.
    control->Stop();
  }
};

// Gives each test a folder of its own and one virtual camera, which it binds by the name Recorded.
class RecordingTest : public ::testing::Test {
protected:
  // Reads subtype_, so a test that wants another camera format clears the cameras, sets subtype_
  // and calls this again.
  void SetUp() override {
    TVirtualCameraConfig camera;
    camera.friendlyName = "Recorded";
    TVirtualCapability capability;
    capability.subtype = subtype_;
    // With all three sizes equal the capability offers 160 x 120 alone.
    capability.minSize = capability.maxSize = capability.defaultSize = {kWidth, kHeight};
    // In units of 100 ns: 10,000,000 / 50 = 200,000, which is 20 ms a frame.
    capability.frameInterval = 10'000'000 / kFps;
    camera.capabilities.push_back(capability);
    AddVirtualCamera(camera);
  }
  std::string PathOf(const std::string& name) const { return (folder_.Path() / name).string(); }

  testing::TDeclaredDevicesOnly devices_;
  rastova::test::TTempFolder folder_;
  GUID subtype_ = MEDIASUBTYPE_YUY2;
};

// One container to record into. The name becomes part of the test's name, so it has to be unique
// in the suite and made of letters and digits.
struct TOutput {
  const char* name;
  GUID type;
  const char* file;
};

class RecordingFormatTest : public RecordingTest, public ::testing::WithParamInterface<TOutput> {};

TEST_P(RecordingFormatTest, AStoppedRecordingPlaysBackEveryFrame) {
  const TOutput output = GetParam();
  TRecording recording(BindDevice("Recorded"), output.type, PathOf(output.file));
  ASSERT_EQ(recording.named, S_OK);
  ASSERT_TRUE(SUCCEEDED(recording.rendered));
  recording.Record(20);
  // Read again after the stop, because frames can arrive between the end of the wait and the stop:
  // the count may be above 20.
  const LONG delivered = recording.Delivered();
  int width = 0;
  const int played = FramesPlayedBack(PathOf(output.file), &width);
  EXPECT_EQ(width, kWidth);
  // Every frame the camera delivered is in the file.
  EXPECT_EQ(played, delivered);
  // A timeout of 0 only polls the queue. S_OK would mean that the graph had reported something
  // during a recording that should pass without events.
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_NE(recording.events->GetEvent(&code, &p1, &p2, 0), S_OK) << "unexpected event " << code;
}

// The last two rows share a type and differ only in the extension of the file.
INSTANTIATE_TEST_SUITE_P(Files, RecordingFormatTest,
                         ::testing::Values(TOutput{"Avi", MEDIASUBTYPE_Avi, "capture.avi"},
                                           TOutput{"Asf", MEDIASUBTYPE_Asf, "capture.asf"},
                                           TOutput{"Wmv", MEDIASUBTYPE_Asf, "capture.wmv"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second run must replace the first one's frames, not append to them. If the runs deliver 11
// and then 10 frames, the count ends at 21 and the file has to hold 21 - 11 = 10.
TEST_F(RecordingTest, ASecondRunRewritesTheFile) {
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, PathOf("twice.avi"));
  recording.Record(10);
  const LONG first = recording.Delivered();
  // Record waits for a total, not for new frames, so the first run's count has to be added; a
  // plain 10 would be reached at once.
  recording.Record(first + 10);
  EXPECT_EQ(FramesPlayedBack(PathOf("twice.avi")), recording.Delivered() - first);
}

TEST_F(RecordingTest, MjpegFramesAreStoredAsTheyCome) {
  // The fixture has already added a YUY2 camera under the same name. It is removed before SetUp
  // runs again with the new subtype, so that the name stands for one camera.
  ClearVirtualCameras();
  subtype_ = MEDIASUBTYPE_MJPG;
  SetUp();
  // Straight from the camera into the writer, no converter between.
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, PathOf("mjpeg.avi"), false);
  ASSERT_EQ(recording.named, S_OK);
  ASSERT_EQ(recording.rendered, S_OK);
  recording.Record(10);
  EXPECT_EQ(FramesPlayedBack(PathOf("mjpeg.avi")), recording.Delivered());
}

// A camera with one capture pin, recorded while previewed: the preview
// asked for after the capture stream comes from a tee after that pin, and
// both branches see every frame.
TEST_F(RecordingTest, ARecordingIsPreviewedThroughATee) {
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, PathOf("previewed.avi"));
  // The capture stream has to be connected first, since it takes the camera's only capture pin and
  // so forces the preview through a tee.
  ASSERT_TRUE(SUCCEEDED(recording.rendered));
  auto previewGrabber = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
  auto previewRenderer = CreateInstance<IBaseFilter>(CLSID_VideoMixingRenderer);
  recording.graph->AddFilter(previewGrabber.Get(), "PreviewGrabber");
  recording.graph->AddFilter(previewRenderer.Get(), "Video Mixing Renderer");
  auto previewed = MakeCom<testing::TRecordingCallback>();
  // The 1 selects the grabber's BufferCB method; 0 would select SampleCB.
  previewGrabber.As<ISampleGrabber>()->SetCallback(previewed.Get(), 1);
  // A success code, compared exactly because SUCCEEDED could not tell a preview made through a tee
  // from one on a preview pin of the camera's own.
  EXPECT_EQ(recording.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, recording.camera.Get(),
                                            previewGrabber.Get(), previewRenderer.Get()),
            VFW_S_NOPREVIEWPIN);
  TComPtr<IBaseFilter> tee;
  ASSERT_EQ(recording.graph->FindFilterByName("Smart Tee", tee.Put()), S_OK);
  TComPtr<IPin> teePreview;
  EXPECT_EQ(recording.builder->FindPin(tee.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 0, 0,
                                       teePreview.Put()),
            S_OK);

  recording.Record(20);
  const LONG delivered = recording.Delivered();
  EXPECT_EQ(FramesPlayedBack(PathOf("previewed.avi")), delivered);
  EXPECT_EQ(previewed->Calls(), delivered);
  // GetCurrentImage allocates a packed DIB, which begins with its BITMAPINFOHEADER; the caller
  // frees it with CoTaskMemFree.
  BYTE* image = nullptr;
  ASSERT_EQ(previewRenderer.As<IVMRWindowlessControl>()->GetCurrentImage(&image), S_OK);
  EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(image)->biWidth, kWidth);
  CoTaskMemFree(image);
}

// A preview that cannot be connected takes its tee out again: the capture
// stream runs straight into the file as before.
TEST_F(RecordingTest, AFailedPreviewLeavesTheRecordingAsItWas) {
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, PathOf("unpreviewed.avi"));
  ASSERT_TRUE(SUCCEEDED(recording.rendered));
  // The writer's one input is taken by the capture stream.
  EXPECT_TRUE(FAILED(recording.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video,
                                                     recording.camera.Get(), nullptr, recording.mux.Get())));
  TComPtr<IBaseFilter> tee;
  // The tee is looked up by name in the graph, so this shows that it was removed and not merely
  // left unconnected.
  EXPECT_EQ(recording.graph->FindFilterByName("Smart Tee", tee.Put()), VFW_E_NOT_FOUND);
  TComPtr<IPin> capture;
  ASSERT_EQ(recording.builder->FindPin(recording.camera.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                                       &MEDIATYPE_Video, 0, 0, capture.Put()),
            S_OK);
  // From here the test walks from the camera's capture pin to the filter on the other side, which
  // has to be the converter again.
  TComPtr<IPin> peer;
  ASSERT_EQ(capture->ConnectedTo(peer.Put()), S_OK);
  PIN_INFO pin;
  ASSERT_EQ(peer->QueryPinInfo(&pin), S_OK);
  // QueryPinInfo returns the filter with a reference that the caller must release; Attach takes
  // that reference over without adding one.
  const auto next = TComPtr<IBaseFilter>::Attach(pin.pFilter);
  FILTER_INFO filter;
  ASSERT_EQ(next->QueryFilterInfo(&filter), S_OK);
  // Holds the graph reference that QueryFilterInfo adds, only so that it is released at the end of
  // the test.
  const auto owningGraph = TComPtr<IFilterGraph>::Attach(filter.pGraph);
  EXPECT_EQ(filter.achName, "ColorConverter");
  recording.Record(10);
  EXPECT_EQ(FramesPlayedBack(PathOf("unpreviewed.avi")), recording.Delivered());
}

TEST_F(RecordingTest, AnUnwritablePlaceFailsWhenTheFileIsNamed) {
  auto camera = BindDevice("Recorded");
  // The failure has to come from SetOutputFileName itself, long before a Run, and must leave no
  // multiplexer behind.
  TRecording missingFolder(camera, MEDIASUBTYPE_Avi, PathOf("no/such/folder/capture.avi"));
  EXPECT_EQ(missingFolder.named, HRESULT_PATH_NOT_FOUND);
  EXPECT_FALSE(missingFolder.mux);
  // The name of an existing folder: some failure is required, but no particular code.
  TRecording aFolder(camera, MEDIASUBTYPE_Avi, folder_.Path().string());
  EXPECT_TRUE(FAILED(aFolder.named));
  // The path is writable here, so the refusal can only be about the type: RGB24 is a pixel format,
  // not a container.
  TRecording otherType(camera, MEDIASUBTYPE_RGB24, PathOf("capture.avi"));
  EXPECT_EQ(otherType.named, E_INVALIDARG);
}

// Limits the size of every file this process writes while it lives; a write
// past it fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
  // The order matters. The signal is ignored before the limit drops, because by default SIGXFSZ
  // ends the process at the first write past the limit.
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse: the limit is lifted before the signal gets its previous handling back.
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  // A copy would restore the limit and the handler a second time.
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// A file that cannot be opened reads as an empty string, which fails the comparisons with the old
// text just as changed content does.
std::string Content(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RecordingOverAFileTest : public RecordingTest {
protected:
  std::string Existing(const std::string& name) {
    const std::string file = PathOf(name);
    // The unnamed stream is destroyed at the end of the statement, so the text is written and the
    // file closed before the path is returned.
    std::ofstream(file) << "the old file";
    return file;
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RecordingOverAFileTest, TheOldFileStaysUntilTheRecordingIsComplete) {
  const std::string file = Existing("kept.avi");
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, file);
  ASSERT_EQ(recording.named, S_OK);
  EXPECT_EQ(Content(file), "the old file") << "naming the file leaves it alone";
  // Run by hand, because Record stops the graph before it returns and the file has to be read
  // while the recording runs.
  ASSERT_TRUE(SUCCEEDED(recording.control->Run()));
  ASSERT_TRUE(WaitFor([&] { return recording.Delivered() >= 5; }, 10.0));
  EXPECT_EQ(Content(file), "the old file") << "while the recording runs";
  recording.control->Stop();
  EXPECT_EQ(FramesPlayedBack(file), recording.Delivered());
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"kept.avi"}) << "no temporary file is left";
}

TEST_F(RecordingOverAFileTest, ALinkAtTheNameIsReplacedNotFollowed) {
  const std::string victim = Existing("victim.txt");
  const std::string link = PathOf("planted.avi");
  std::filesystem::create_symlink(victim, link);
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, link);
  recording.Record(5);
  // Content follows links, so the target is read by its own path: had the writer followed the
  // link, the recording would be here.
  EXPECT_EQ(Content(victim), "the old file");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FramesPlayedBack(link), recording.Delivered());
}

TEST_F(RecordingOverAFileTest, AFullDiskAbortsTheStreamAndKeepsTheOldFile) {
  const std::string file = Existing("full.avi");
  TRecording recording(BindDevice("Recorded"), MEDIASUBTYPE_Avi, file);
  ASSERT_EQ(recording.named, S_OK);
  ASSERT_TRUE(SUCCEEDED(recording.rendered));
  {
    // The limit holds for the whole process, so it is confined to this block. It is 65,536 bytes,
    // less than two raw YUY2 frames of 160 x 120 x 2 = 38,400 bytes.
    TFileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(SUCCEEDED(recording.control->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Waits up to 10,000 ms for the streaming side to report the failed write; Run itself has
    // already succeeded.
    ASSERT_EQ(recording.events->GetEvent(&code, &p1, &p2, 10'000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    // EC_ERRORABORT carries the HRESULT of the failure in its first parameter.
    EXPECT_EQ(HRESULT(p1), HRESULT_DISK_FULL);
    // Stopped while the limit still holds, so whatever the writer does on stopping also meets the
    // full disk.
    recording.control->Stop();
  }
  EXPECT_EQ(Content(file), "the old file");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"full.avi"}) << "the failed recording is gone";
}

}  // namespace
}  // namespace rastova::dshow
