#pragma once
// What the vision benchmarks share: the plug-in's root, loaded once.

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova::bench {

TKXVisionLibrary& VisionLibrary();

// Processor time of every thread of the process, in seconds: on a busy
// machine the wall clock measures the neighbours.
double ProcessSeconds();

}  // namespace rastova::bench
