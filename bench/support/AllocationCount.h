#pragma once
// Heap allocations of the whole process: a program that links this unit has
// malloc and its kin replaced for every shared object it loads (OpenCV's and
// a plug-in's included), and each call counted.

#include <cstdint>

namespace rastova::bench {

// Allocations made since the program started.
std::int64_t AllocationCount();

}  // namespace rastova::bench
