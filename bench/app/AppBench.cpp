// The application's whole per-frame road against the same work done directly
// with OpenCV and QPainter, in one run.
//
// Rows (frame sizes 640 x 480 and 1920 x 1080, views of 350 x 280 as in the
// main window; "fps" is frames handled per second of wall time):
// - OursFrame/<size>: the main window's frame handler while a tracked object
//   moves in a scene camera: GetSample into the first view's bitmap, the
//   image laid over it, convert, track, the back projection copied into the
//   second view, the outline drawn through the vector canvas, both views
//   updated, then both repainted at once.
// - BaseFrame/<size>: a plain program doing the same: copy the grabbed frame,
//   convert to HSV, back-project a hue-saturation histogram, CamShift, draw
//   the rotated outline with QPainter, and scale frame and back projection
//   into two widgets that are repainted at once.
// Both rows count heap allocations per frame ("allocs"): malloc and its
// kin are replaced in this program, so the calls of Qt, OpenCV, FFmpeg and
// the plug-in count too (goal 0 on our side once sizes are stable).
// CPU time is the whole process's: Qt and OpenCV hand parts of their work to
// worker threads. The scene camera runs at 5 frames per second so that its own drawing
// costs little beside the measured work; every step re-reads the latest
// frame either way.

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/view/RastovaIO.h"
#include "lib/capture/kxDS.h"
#include "lib/view/RastovaView.h"
#include "platform/dshow/VirtualCamera.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

// Every heap allocation of the process: the program's own malloc family
// takes the place of the C library's for every shared object, and hands
// the work to glibc's own entry points.
namespace {
std::atomic<std::int64_t> allocations{0};
}

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  *block = memalign(alignment, size);
  return *block ? 0 : ENOMEM;
}
}

namespace rastova {
namespace {

constexpr char kCameraName[] = "Bench Scene";
constexpr QSize kViewSize(350, 280);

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

  // Connects at `size` (once per size) and starts tracking the green square;
  // empty, or what went wrong.
  std::string ConnectAt(QSize size) {
    if (size == connected_) return {};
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
    TKXBitmap& frame = *form_->RastovaView1->Bitmap();
    // The bitmap takes the frame's size (black) before the first sample
    // arrives: wait for the picture itself.
    std::string failure = "no green square in the frame";
    QRect object;
    for (int attempt = 0; attempt < 500 && object.isEmpty(); ++attempt) {
      QThread::msleep(10);
      try {
        engine.GetSample(&frame, true);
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
  std::unique_ptr<TMainForm> form_;
  std::unique_ptr<TVideoInputForm> dialog_;
  QSize connected_;
};

std::unique_ptr<TApplicationRoad> road;

void OursFrame(benchmark::State& state) {
  if (!road) road = std::make_unique<TApplicationRoad>();
  const std::string failure = road->ConnectAt(FrameSize(state));
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  TMainForm& form = road->Form();
  form.RastovaView1DShowNewFrame(nullptr);  // sizes settle on the first frame
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    form.RastovaView1DShowNewFrame(nullptr);
    form.RastovaView1->repaint();
    form.RastovaView2->repaint();
  }
  state.counters["allocs"] = double(allocations.load() - before) / double(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // 1 when the tracker still held the object: its back projection has the frame's width.
  state.counters["tracking"] = form.RastovaView2->Bitmap()->Width() == state.range(0) ? 1 : 0;
}

// A widget that shows an image fitted into it, as a plain Qt program would.
class TFittedImage : public QWidget {
public:
  QImage image;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QImage scaled = image.scaled(size() - QSize(2, 2), Qt::KeepAspectRatio, Qt::FastTransformation);
    painter.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
  }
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

void BaseFrame(benchmark::State& state) {
  const QSize size = FrameSize(state);
  std::vector<std::uint8_t> grabbed(std::size_t(size.width()) * size.height() * 3);
  dshow::RenderScene(size.width(), size.height(), 0, 0, grabbed.data());
  cv::Mat frame(size.height(), size.width(), CV_8UC3);
  std::memcpy(frame.data, grabbed.data(), grabbed.size());
  const QRect object = GreenObject(frame.data, frame.cols, frame.rows, std::int64_t(frame.step));
  TBaselineTracker tracker;
  tracker.Initialize(frame, cv::Rect(object.left(), object.top(), object.width(), object.height()));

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
  frameView->image = QImage(size, QImage::Format_BGR888);
  projectionView->image = QImage(size, QImage::Format_Grayscale8);
  form.show();
  QCoreApplication::processEvents();

  cv::Mat backProjection;
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    std::memcpy(frame.data, grabbed.data(), grabbed.size());
    const cv::RotatedRect box = tracker.Track(frame, backProjection);
    QImage image(frame.data, frame.cols, frame.rows, int(frame.step), QImage::Format_BGR888);
    if (box.size.area() > 0) {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(Qt::red, 4.0));
      painter.setBrush(Qt::NoBrush);
      painter.translate(box.center.x, box.center.y);
      painter.rotate(box.angle);
      painter.drawRect(QRectF(-box.size.width / 2, -box.size.height / 2, box.size.width, box.size.height));
    }
    frameView->image = image;
    projectionView->image = QImage(backProjection.data, backProjection.cols, backProjection.rows,
                                   int(backProjection.step), QImage::Format_Grayscale8);
    frameView->repaint();
    projectionView->repaint();
  }
  state.counters["allocs"] = double(allocations.load() - before) / double(state.iterations());
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1920, 1080}); }

BENCHMARK(OursFrame)->Apply(Sizes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BaseFrame)->Apply(Sizes)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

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
  return rastova::bench::RunBenchmarks(argc, argv, [](const rastova::bench::TRatioReporter& reporter) {
    rastova::road.reset();
    reporter.PrintRatios({{"OursFrame/640/480/process_time", "BaseFrame/640/480/process_time", "640x480", "<= 1.0"},
                          {"OursFrame/1920/1080/process_time", "BaseFrame/1920/1080/process_time", "1920x1080", "<= 1.0"}});
  });
}
