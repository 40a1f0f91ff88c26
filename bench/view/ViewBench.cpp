// Showing a frame in the image view against Qt doing the same work, in one run.
//
// Rows:
// - OursShow/<view>: Update, then a synchronous repaint of the view into the
//   offscreen window: the back buffer is recomposed through the lookup
//   tables and copied to the window.
// - BaseShow/<view>: QImage::scaled (fast transformation) of the same frame
//   to the same drawn size, then drawImage into a plain widget of the same
//   size, repainted the same way.
// CPU time is the whole process's: Qt converts large images on worker threads.
// Views: 350 x 280 (the application's size; the frame is fitted to 348 x 196)
// and 1920 x 1080 without frame (the frame at its own size).
// The last rows count the heap allocations of Update alone when neither the
// frame size nor the zoom changes ("allocs" per Update): in a shown view
// (where Update also asks Qt for a repaint and posts its after-update
// notice) and in a view without window (the view's own work alone).

#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "bench/support/RatioReporter.h"
#include "lib/view/RastovaView.h"
#include "tests/support/AllocationCounter.h"

namespace rastova {
namespace {

constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

QSize ViewSize(const benchmark::State& state) { return state.range(0) == 0 ? QSize(350, 280) : QSize(1920, 1080); }

void FillFrame(TKXBitmap& frame) {
  frame.SetRowOrder(kxTopDown);
  frame.Allocate(kFrameWidth, kFrameHeight, kx24RGB);
  for (int y = 0; y < kFrameHeight; ++y) {
    std::uint8_t* row = frame.ScanLine(y);
    for (int x = 0; x < kFrameWidth * 3; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 3);
  }
}

// The view as the application places it: a child of a shown form.
struct TShownView {
  QWidget form;
  TRastovaView* view = new TRastovaView(&form);
  explicit TShownView(QSize size) {
    form.resize(size);
    if (size.width() >= kFrameWidth) view->SetBorderStyle(bsNone);
    view->setGeometry(QRect(QPoint(0, 0), size));
    view->SetAutoStretch(true);
    view->SetAutoShrink(true);
    form.show();
    QCoreApplication::processEvents();
    FillFrame(*view->Bitmap());
    view->Update();
    view->repaint();
  }
};

void OursShow(benchmark::State& state) {
  TShownView shown(ViewSize(state));
  for (auto _ : state) {
    shown.view->Update();
    shown.view->repaint();
  }
  state.counters["zoom"] = shown.view->Zoom();
}

// A widget that paints the frame the way a plain Qt program would.
class TBaselineWidget : public QWidget {
public:
  QImage frame;
  QSize drawn;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QImage scaled = frame.scaled(drawn, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    painter.drawImage(QPoint((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), scaled);
  }
};

void BaseShow(benchmark::State& state) {
  QWidget form;
  const QSize size = ViewSize(state);
  form.resize(size);
  auto* widget = new TBaselineWidget;
  widget->setParent(&form);
  widget->setGeometry(QRect(QPoint(0, 0), size));
  widget->setAttribute(Qt::WA_OpaquePaintEvent);
  TKXBitmap frame;
  FillFrame(frame);
  widget->frame = QImage(frame.ScanLine(0), kFrameWidth, kFrameHeight, static_cast<qsizetype>(frame.RowLength()),
                         QImage::Format_BGR888);
  // The drawn size the view's fit gives.
  TShownView reference(size);
  widget->drawn = QSize(reference.view->AxisX().DrawnSize(), reference.view->AxisY().DrawnSize());
  form.show();
  QCoreApplication::processEvents();
  for (auto _ : state) widget->repaint();
}

void UpdateAllocations(benchmark::State& state) {
  TShownView shown(QSize(350, 280));
  QCoreApplication::processEvents();
  std::int64_t counted = 0;
  long updates = 0;
  for (auto _ : state) {
    const std::int64_t before = test::AllocationCount();
    shown.view->Update();
    counted += test::AllocationCount() - before;
    ++updates;
    state.PauseTiming();
    QCoreApplication::processEvents();  // the paint and the posted notice, not counted
    state.ResumeTiming();
  }
  state.counters["allocs"] = double(counted) / double(updates);
}

void UpdateAllocationsWithoutWindow(benchmark::State& state) {
  TRastovaView view;
  view.SetAutoStretch(true);
  view.SetAutoShrink(true);
  FillFrame(*view.Bitmap());
  view.Update();
  std::int64_t counted = 0;
  long updates = 0;
  for (auto _ : state) {
    const std::int64_t before = test::AllocationCount();
    view.Update();
    counted += test::AllocationCount() - before;
    ++updates;
  }
  state.counters["allocs"] = double(counted) / double(updates);
}

BENCHMARK(OursShow)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BaseShow)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateAllocations)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateAllocationsWithoutWindow)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return rastova::bench::RunBenchmarks(argc, argv, [](const rastova::bench::TRatioReporter& reporter) {
    reporter.PrintRatios({{"OursShow/0/process_time", "BaseShow/0/process_time", "350x280", "<= 1.0"},
                          {"OursShow/1/process_time", "BaseShow/1/process_time", "1920x1080", "<= 1.0"}});
  });
}
