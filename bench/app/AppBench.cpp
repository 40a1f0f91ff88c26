// The application's whole per-frame road against the same work done directly
// with OpenCV and QPainter, in one run.
//
// Rows (frame sizes 640 x 480 and 1920 x 1080, views of 350 x 280 as in the
// main window; "fps" is frames handled per second of wall time):
// - OursFrame/<size>: the main window's step while a tracked object moves
//   in a scene camera, as its event loop runs it: the engine's frame notice
//   reaches the window's handler (GetSample into the first view's bitmap,
//   the image laid over it, convert, track, the back projection copied
//   into the second view, the outline drawn, both views updated), then
//   what the handler posted is handled: the views' own notices and one
//   paint of both views.
// - BaseFrame/<size>: a plain program doing the same: copy the grabbed frame,
//   convert to HSV, back-project a hue-saturation histogram, CamShift, draw
//   the rotated outline, and scale frame and back projection into two
//   widgets that are repainted at once (OpenCV scales and makes the 32-bit
//   pixels Qt copies as they are; repainting each widget at once is
//   quicker for it than one posted paint of both).
// - OursRoad/<size>, BaseRoad/<size>: the same two steps with the tracker
//   taken out, the road around it that the window itself is answerable for.
//   Ours runs on the stand-in plug-in, which passes everything to the real
//   one except tracking: its tracker reports the rectangle it started on
//   and an all-zero back projection. The baseline converts to HSV (the
//   tracker's input) and shows a zero back projection and the start
//   rectangle, without histogram, back projection or CamShift.
// The baseline draws its outline with OpenCV's anti-aliased polylines, its
// fastest way here (QPainter on a 24-bit image takes several times as long).
// Every row counts heap allocations per frame ("allocs"): malloc and its
// kin are replaced in this program, so the calls of Qt, OpenCV, FFmpeg and
// the plug-in on every thread count too. Traced steps after the timed ones
// split the main thread's into those inside Qt's own painting machinery
// ("qt": invalidating, starting a painter, the paint cycle) and the rest
// ("own": the program's code and the calls it chose to make; goal 0 on our
// side of the road once sizes are stable).
// CPU time is the whole process's: Qt and OpenCV hand parts of their work to
// worker threads. The scene camera runs at 5 frames per second so that its own drawing
// costs little beside the measured work; every step re-reads the latest
// frame either way. RASTOVA_SIMD=avx2|sse2|plain picks the instruction set
// of the library and the plug-in for the whole run.

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWidget>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "bench/support/RatioReporter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AllocationTrace.h"
#include "tests/support/QtPainting.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/view/RastovaIO.h"
#include "lib/capture/kxDS.h"
#include "lib/view/RastovaView.h"
#include "platform/win/Messages.h"
#include "platform/dshow/VirtualCamera.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

namespace rastova {
namespace {

constexpr char kCameraName[] = "Bench Scene";
constexpr QSize kViewSize(350, 280);
constexpr char kRealPlugIn[] = KXV_REAL_PLUGIN;
constexpr char kStandInPlugIn[] = KXV_STANDIN_PLUGIN;

// RASTOVA_ALLOCATION_ORIGINS=<frames>: print where each row's allocations
// come from, that many stack frames deep.
std::size_t OriginDepth() {
  static const std::size_t depth = std::size_t(std::max(0, std::atoi(qgetenv("RASTOVA_ALLOCATION_ORIGINS").constData())));
  return depth;
}

// After the timed steps, more of them traced (which is slow): allocations
// per step on this thread made inside Qt's painting machinery ("qt") and
// by our own code or calls it chose ("own"). Printed with their stacks
// when RASTOVA_ALLOCATION_ORIGINS is set.
template <typename Step>
void CountOrigins(benchmark::State& state, const Step& step) {
  constexpr int kSteps = 64;
  test::TAllocationTrace trace;
  trace.Start();
  for (int i = 0; i < kSteps; ++i) step();
  trace.Stop();
  const std::vector<test::TAllocationOrigin> origins = trace.Origins();
  std::int64_t qt = 0, own = 0;
  for (const test::TAllocationOrigin& origin : origins)
    (test::MadeInside(origin, test::kQtPaintingEntries) ? qt : own) += origin.count;
  state.counters["qt"] = double(qt) / kSteps;
  state.counters["own"] = double(own) / kSteps;
  if (OriginDepth() > 0) {
    std::fprintf(stderr, "%ld x %ld: allocations per frame by origin\n", long(state.range(0)), long(state.range(1)));
    test::PrintOrigins(stderr, origins, kSteps, OriginDepth());
  }
}

QSize FrameSize(const benchmark::State& state) { return {int(state.range(0)), int(state.range(1))}; }

// Where the scene's green square is in a top-down BGR frame.
QRect GreenObject(const std::uint8_t* bgr, int width, int height, std::int64_t rowLength) {
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = bgr + y * rowLength;
    for (int x = 0; x < width; ++x, p += 3) {
      if (std::abs(p[0] - 40) > 16 || std::abs(p[1] - 200) > 16 || std::abs(p[2] - 40) > 16) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Drags over `area` (bitmap pixels) of the view as a user's mouse does.
void DragOver(TRastovaView& view, QRect area) {
  const auto at = [&view](int x, int y) {
    return QPointF(view.BitmapToScreenX(x) + view.ClientOriginX(), view.BitmapToScreenY(y) + view.ClientOriginY());
  };
  const QPointF from = at(area.left(), area.top()), to = at(area.right(), area.bottom());
  QMouseEvent press(QEvent::MouseButtonPress, from, view.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, to, view.mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  for (QMouseEvent* event : {&press, &move, &release}) QApplication::sendEvent(&view, event);
}

// The main window with its engine connected to the scene camera.
class TApplicationRoad {
public:
  TApplicationRoad() {
    SetMessagePresenter([](TMessageKind, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    form_ = std::make_unique<TMainForm>();
    dialog_ = std::make_unique<TVideoInputForm>();
    form_->show();
    QCoreApplication::processEvents();
  }

  TMainForm& Form() { return *form_; }

  // Connects at `size` (once per size) on the plug-in file `plugIn` and
  // starts tracking the green square; empty, or what went wrong.
  std::string ConnectAt(QSize size, const std::string& plugIn) {
    if (size == connected_ && plugIn == plugIn_) return {};
    if (plugIn != plugIn_) UsePlugIn(plugIn);
    if (size != connected_) {
      const std::string failure = Connect(size);
      if (!failure.empty()) return failure;
    }
    TKXBitmap& frame = *form_->RastovaView1->Bitmap();
    // The bitmap takes the frame's size (black) before the first sample
    // arrives: wait for the picture itself.
    std::string failure = "no green square in the frame";
    QRect object;
    for (int attempt = 0; attempt < 500 && object.isEmpty(); ++attempt) {
      QThread::msleep(10);
      try {
        form_->CaptureEngine().GetSample(&frame, true);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      if (frame.Width() != size.width()) continue;
      frame.SetRowOrder(kxTopDown);
      object = GreenObject(frame.ScanLine(0), frame.Width(), frame.Height(), frame.RowLength());
    }
    if (object.isEmpty()) return failure;
    form_->RastovaView1->Update();
    QCoreApplication::processEvents();
    DragOver(*form_->RastovaView1, object);
    connected_ = size;
    return {};
  }

private:
  std::string Connect(QSize size) {
    TKXDirectShow& engine = form_->CaptureEngine();
    engine.Disconnect();
    const auto& names = engine.VideoInputs();
    const auto found = std::find(names.begin(), names.end(), kCameraName);
    if (found == names.end()) return "no scene camera";
    engine.SetVideoInput(std::int32_t(found - names.begin()), 0, size.width(), size.height(), "RGB24", 0);
    engine.SetEnableSampleGrabber(true);
    engine.Connect();
    engine.Run();
    // The handler is called directly below; posted frame notices would only
    // queue up behind it.
    engine.SetFrameNotifyEnabled(false);
    return {};
  }

  // The window's tracking step made anew on another plug-in file.
  void UsePlugIn(const std::string& plugIn) {
    form_->ReplaceVisionPlugIn(plugIn);
    plugIn_ = plugIn;
  }

  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TVideoInputForm> dialog_;
  QSize connected_;
  std::string plugIn_ = kRealPlugIn;
};

std::unique_ptr<TApplicationRoad> road;

void RunOurs(benchmark::State& state, const std::string& plugIn) {
  if (!road) road = std::make_unique<TApplicationRoad>();
  const std::string failure = road->ConnectAt(FrameSize(state), plugIn);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  TMainForm& form = road->Form();
  TKXDirectShow& engine = form.CaptureEngine();
  const win::HWND window = form.RastovaView1->HandleIfAllocated();
  // The frame notice as the engine posts it, and what the event loop does
  // with it: the window's handler, then what the handler posted (the views'
  // own notices and one paint of both views). The engine's own notices
  // stay off in between.
  const auto step = [&] {
    win::PostMessage(window, KXM_DSHOWNEWFRAME, 0, reinterpret_cast<win::LPARAM>(&engine));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    engine.SetFrameNotifyEnabled(false);
  };
  step();  // sizes settle on the first frame
  const std::int64_t before = test::AllocationCount();
  for (auto _ : state) step();
  state.counters["allocs"] = double(test::AllocationCount() - before) / double(state.iterations());
  CountOrigins(state, step);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // 1 when the tracker still held the object: its back projection has the frame's width.
  state.counters["tracking"] = form.RastovaView2->Bitmap()->Width() == state.range(0) ? 1 : 0;
}

void OursFrame(benchmark::State& state) { RunOurs(state, kRealPlugIn); }
void OursRoad(benchmark::State& state) { RunOurs(state, kStandInPlugIn); }

// A widget that shows an image fitted into it the fastest way a plain
// OpenCV and Qt program has: OpenCV scales (nearest pixel, as the views
// do) and turns it into 32-bit pixels, which Qt then copies unconverted.
// Being opaque, it paints the rest of itself too (the views paint their
// frame and the background around the image): four bands of one colour.
class TFittedImage : public QWidget {
public:
  cv::Mat image;  // 8-bit, 1 or 3 channels; not owned

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (image.empty()) return;
    const QSize fitted = QSize(image.cols, image.rows).scaled(size() - QSize(2, 2), Qt::KeepAspectRatio);
    if (fitted.isEmpty()) return;
    cv::resize(image, scaled_, cv::Size(fitted.width(), fitted.height()), 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(scaled_, shown_, scaled_.channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    const QImage picture(shown_.data, shown_.cols, shown_.rows, int(shown_.step), QImage::Format_RGB32);
    const QRect at(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(at.topLeft(), picture);
    const QColor around = palette().color(QPalette::Window);
    painter.fillRect(QRect(0, 0, width(), at.top()), around);
    painter.fillRect(QRect(0, at.bottom() + 1, width(), height() - at.bottom() - 1), around);
    painter.fillRect(QRect(0, at.top(), at.left(), at.height()), around);
    painter.fillRect(QRect(at.right() + 1, at.top(), width() - at.right() - 1, at.height()), around);
  }

private:
  cv::Mat scaled_, shown_;
};

// The classic tracker: a hue-saturation histogram of the object, its back
// projection, CamShift.
class TBaselineTracker {
public:
  void Initialize(const cv::Mat& bgr, cv::Rect object) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    const cv::Mat region = hsv(object);
    cv::calcHist(&region, 1, kChannels, cv::Mat(), histogram_, 2, kBins, kRanges);
    cv::normalize(histogram_, histogram_, 0, 255, cv::NORM_MINMAX);
    window_ = object;
  }
  cv::RotatedRect Track(const cv::Mat& bgr, cv::Mat& backProjection) {
    cv::cvtColor(bgr, hsv_, cv::COLOR_BGR2HSV);
    cv::calcBackProject(&hsv_, 1, kChannels, histogram_, backProjection, kRanges);
    const cv::RotatedRect box =
        cv::CamShift(backProjection, window_, cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1));
    if (window_.area() <= 1) window_ = cv::Rect(0, 0, bgr.cols, bgr.rows);
    return box;
  }

private:
  static constexpr int kChannels[] = {0, 1};
  static constexpr int kBins[] = {30, 32};
  static constexpr float kHue[] = {0, 180};
  static constexpr float kSaturation[] = {0, 256};
  // OpenCV's signature wants a non-const table.
  inline static const float* kRanges[] = {kHue, kSaturation};
  cv::Mat histogram_, hsv_;
  cv::Rect window_;
};

// The 4-pixel red outline, anti-aliased, corners at a sixteenth of a pixel.
void DrawOutline(cv::Mat& frame, const cv::RotatedRect& box) {
  cv::Point2f corners[4];
  box.points(corners);
  constexpr int kShift = 4;
  cv::Point points[4];
  for (int i = 0; i < 4; ++i) points[i] = cv::Point(int(corners[i].x * 16), int(corners[i].y * 16));
  const cv::Point* polygon = points;
  const int count = 4;
  cv::polylines(frame, &polygon, &count, 1, true, cv::Scalar(0, 0, 255), 4, cv::LINE_AA, kShift);
}

// The baseline's step, with CamShift (`tracks`) or with the tracker taken
// out: then the frame is still converted for it, and the start rectangle
// and a zero back projection are shown.
void RunBaseline(benchmark::State& state, bool tracks) {
  const QSize size = FrameSize(state);
  std::vector<std::uint8_t> grabbed(std::size_t(size.width()) * size.height() * 3);
  dshow::RenderScene(size.width(), size.height(), 0, 0, grabbed.data());
  cv::Mat frame(size.height(), size.width(), CV_8UC3);
  std::memcpy(frame.data, grabbed.data(), grabbed.size());
  const QRect object = GreenObject(frame.data, frame.cols, frame.rows, std::int64_t(frame.step));
  TBaselineTracker tracker;
  tracker.Initialize(frame, cv::Rect(object.left(), object.top(), object.width(), object.height()));
  const cv::RotatedRect start(cv::Point2f(float(object.center().x()), float(object.center().y())),
                              cv::Size2f(float(object.width()), float(object.height())), 0.0f);

  QWidget form;
  form.resize(2 * kViewSize.width() + 20, kViewSize.height());
  auto* frameView = new TFittedImage;
  auto* projectionView = new TFittedImage;
  for (TFittedImage* view : {frameView, projectionView}) {
    view->setParent(&form);
    view->setAttribute(Qt::WA_OpaquePaintEvent);
  }
  frameView->setGeometry(QRect(QPoint(0, 0), kViewSize));
  projectionView->setGeometry(QRect(QPoint(kViewSize.width() + 20, 0), kViewSize));
  form.show();
  QCoreApplication::processEvents();

  cv::Mat hsv;
  cv::Mat backProjection = tracks ? cv::Mat() : cv::Mat::zeros(size.height(), size.width(), CV_8UC1);
  const auto step = [&] {
    std::memcpy(frame.data, grabbed.data(), grabbed.size());
    cv::RotatedRect box = start;
    if (tracks)
      box = tracker.Track(frame, backProjection);
    else
      cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    if (box.size.area() > 0) DrawOutline(frame, box);
    frameView->image = frame;
    projectionView->image = backProjection;
    frameView->repaint();
    projectionView->repaint();
  };
  const std::int64_t before = test::AllocationCount();
  for (auto _ : state) step();
  state.counters["allocs"] = double(test::AllocationCount() - before) / double(state.iterations());
  CountOrigins(state, step);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BaseFrame(benchmark::State& state) { RunBaseline(state, true); }
void BaseRoad(benchmark::State& state) { RunBaseline(state, false); }

void Sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1920, 1080}); }

BENCHMARK(OursFrame)->Apply(Sizes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BaseFrame)->Apply(Sizes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OursRoad)->Apply(Sizes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BaseRoad)->Apply(Sizes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void DeclareSceneCamera() {
  dshow::TVirtualCameraConfig camera;
  camera.friendlyName = kCameraName;
  for (const char* text : {"RGB24 640x480 fps=5", "RGB24 1920x1080 fps=5"}) {
    dshow::TVirtualCapability capability;
    if (dshow::ParseCapability(text, capability)) camera.capabilities.push_back(capability);
  }
  dshow::AddVirtualCamera(camera);
}

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Only the camera declared here: no per-user camera file.
  qputenv("RASTOVA_VIRTUAL_CAMERAS", "/nonexistent/rastova-bench-cameras.conf");
  QApplication application(argc, argv);
  rastova::DeclareSceneCamera();
  return rastova::bench::RunShuffledBenchmarks(argc, argv, "0.3", [](const rastova::bench::TRatioReporter& reporter) {
    rastova::road.reset();
    reporter.PrintRatios(
        {{"OursFrame/640/480/process_time", "BaseFrame/640/480/process_time", "640x480", ""},
         {"OursFrame/1920/1080/process_time", "BaseFrame/1920/1080/process_time", "1920x1080", ""},
         {"OursRoad/640/480/process_time", "BaseRoad/640/480/process_time", "640x480 road", "<= 0.8"},
         {"OursRoad/1920/1080/process_time", "BaseRoad/1920/1080/process_time", "1920x1080 road", "<= 0.8"}});
  });
}
