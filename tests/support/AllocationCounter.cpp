/*
 * Defines the C allocation functions, so that calls resolved to them pass through Count and then
 * go on to glibc's own __libc_ functions. Count raises a process-wide atomic and a thread-local
 * total, then runs the calling thread's hook and the process hook, in that order. The hooks run
 * inside the allocation call, before the block exists.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
std::atomic<std::int64_t> allocations{0};
thread_local std::int64_t threadAllocations = 0;
thread_local rastova::test::TAllocationHook threadHook = nullptr;
std::atomic<rastova::test::TAllocationHook> processHook{nullptr};

void Count() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  ++threadAllocations;
  if (threadHook) threadHook();
  if (const rastova::test::TAllocationHook hook = processHook.load(std::memory_order_acquire)) hook();
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  // Counting comes before the request is made, so one that glibc then refuses is in the totals
  // too.
  Count();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  Count();
  return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
// Goes through memalign above, which counts it once; a Count here would make it two.
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  *block = memalign(alignment, size);
  return *block ? 0 : ENOMEM;
}
}

namespace rastova::test {

std::int64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }
std::int64_t ThreadAllocationCount() { return threadAllocations; }
void SetThreadAllocationHook(TAllocationHook hook) { threadHook = hook; }
void SetProcessAllocationHook(TAllocationHook hook) { processHook.store(hook, std::memory_order_release); }

}  // namespace rastova::test
