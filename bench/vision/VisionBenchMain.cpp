// Loads the vision plug-in through the library's loader, then runs every
// benchmark; the plug-in goes after the last. RASTOVA_SIMD=avx2|sse2|plain
// runs the library and the plug-in on their narrower paths; the level in
// force heads the output ("simd").

#include <time.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench/vision/VisionBench.h"
#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"
#include "platform/win/SimdLevel.h"

namespace rastova::bench {
namespace {

TKXVisionRef<TKXVisionLibrary>& Root() {
  static TKXVisionRef<TKXVisionLibrary> root;
  return root;
}

}  // namespace

TKXVisionLibrary& VisionLibrary() { return *Root(); }

double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace rastova::bench

int main(int argc, char** argv) {
  rastova::StaticInit();
  rastova::KXVisionInitialize(RASTOVA_KXVISION_FILE, true);
  rastova::bench::Root() = rastova::KXVisionGetLibrary();
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("simd", std::string(rastova::win::SimdLevelName(rastova::win::SimdLevel())));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rastova::bench::Root().Reset();
  rastova::StaticFinal();
  return 0;
}
