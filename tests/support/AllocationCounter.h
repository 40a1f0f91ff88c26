#pragma once
// Counts the heap allocations of the whole process. A program that compiles
// AllocationCounter.cpp in replaces malloc and its kin for every shared
// object it loads (Qt, OpenCV, FFmpeg and the plug-ins included) and hands
// the work on to glibc's own entry points. Only for benchmarks and tests
// built for the purpose: never link it into a shipped program.

#include <cstdint>

namespace rastova::test {

// Allocations by every thread since the program started.
std::int64_t AllocationCount();
// Allocations by the calling thread since it started.
std::int64_t ThreadAllocationCount();

// Called on each later allocation of the calling thread until replaced
// (nullptr: none). The hook must allocate nothing itself.
using TAllocationHook = void (*)();
void SetThreadAllocationHook(TAllocationHook hook);
// Called on each later allocation of every thread until replaced (nullptr:
// none), after the thread's own hook. It must allocate nothing and may run
// on several threads at once.
void SetProcessAllocationHook(TAllocationHook hook);

}  // namespace rastova::test
