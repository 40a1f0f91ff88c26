// The tracking outline through the vector canvas against the same drawing
// done directly with QPainter on the same pixels, in one run.
//
// Rows:
// - OursTrackingBox: what the application does per frame: a canvas over the
//   frame's PlatformCanvas, Translate, Rotate, pen colour and width, clear
//   brush, Rectangle, the canvas freed. The engine stays loaded throughout;
//   the "loads" counter says how often it was loaded during the row.
// - BaseTrackingBox: a QImage laid over the same 24-bit rows, a QPainter,
//   anti-aliasing, the same transform, pen and rectangle.
// The box is a quarter of the frame in each direction and turned by 30
// degrees, so the outline grows with the frame like a tracked object would.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "bench/support/RatioReporter.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlus.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

constexpr double kAngle = 30;

void Sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1920, 1080}); }

struct TFrame {
  explicit TFrame(const benchmark::State& state)
      : bitmap(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)), kx24RGB) {
    bitmap.PlatformCanvas();
    bitmap.SetRowOrder(kxTopDown);
  }
  std::int32_t HalfWidth() const { return bitmap.Width() / 8; }
  std::int32_t HalfHeight() const { return bitmap.Height() / 8; }
  double CentreX() const { return bitmap.Width() / 2.0; }
  double CentreY() const { return bitmap.Height() / 2.0; }
  TKXBitmap bitmap;
};

void OursTrackingBox(benchmark::State& state) {
  TFrame frame(state);
  const std::int32_t loads = GdiPlusLoadCount();
  for (auto _ : state) {
    TKXCanvas canvas(frame.bitmap.PlatformCanvas(), true, true);
    canvas.Translate(frame.CentreX(), frame.CentreY());
    canvas.Rotate(kAngle);
    canvas.Pen().SetColor(clRed);
    canvas.Pen().SetWidth(4.0f);
    canvas.Brush().SetStyle(gdi::bsClear);
    canvas.Rectangle(-frame.HalfWidth(), -frame.HalfHeight(), frame.HalfWidth(), frame.HalfHeight());
  }
  state.counters["loads"] = GdiPlusLoadCount() - loads;
}

void BaseTrackingBox(benchmark::State& state) {
  TFrame frame(state);
  gdi::TBitmap& platform = *frame.bitmap.PlatformBitmap();
  const QRectF box(-frame.HalfWidth(), -frame.HalfHeight(), 2 * frame.HalfWidth() - 1, 2 * frame.HalfHeight() - 1);
  for (auto _ : state) {
    QImage image(platform.ScanLine(0), platform.Width(), platform.Height(),
                 static_cast<qsizetype>(platform.BytesPerLine()), QImage::Format_BGR888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Integer coordinates name pixel centres, as on the canvas.
    painter.translate(frame.CentreX() + 0.5, frame.CentreY() + 0.5);
    painter.rotate(kAngle);
    painter.setPen(QPen(Qt::red, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
  }
}

BENCHMARK(OursTrackingBox)->Apply(Sizes);
BENCHMARK(BaseTrackingBox)->Apply(Sizes);

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  return rastova::bench::RunBenchmarks(argc, argv, [](const rastova::bench::TRatioReporter& reporter) {
    reporter.PrintRatios({{"OursTrackingBox/640/480", "BaseTrackingBox/640/480", "640x480", "<= 1.3"},
                          {"OursTrackingBox/1920/1080", "BaseTrackingBox/1920/1080", "1920x1080", "<= 1.3"}});
    for (const std::string& name : reporter.RunsWith("loads"))
      std::printf("%-57s engine loaded %.0f times over %lld canvases (goal: at most 1)\n", name.c_str(),
                  reporter.Counter(name, "loads"), static_cast<long long>(reporter.Iterations(name)));
    std::printf("engine loads in this process: %d\n", rastova::GdiPlusLoadCount());
  });
}
