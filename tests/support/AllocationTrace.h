#pragma once
// Where a thread's allocations come from: the call stack of each allocation
// the thread makes while a trace runs (or, for a trace of all threads, each
// one any thread makes), grouped by stack, most frequent first. For telling the origins of an allocation count apart in benchmarks
// and tests; a program using it compiles AllocationCounter.cpp in (and
// exports its own symbols, so that its functions have names).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rastova::test {

struct TAllocationFrame {
  std::string module;    // the file the code is in
  std::string function;  // demangled; "+offset" in the module where it exports no name
};

struct TAllocationOrigin {
  std::vector<TAllocationFrame> frames;  // innermost first, from the allocator's caller on
  std::int64_t count = 0;
};

// At most one trace runs on a thread at a time, and one of all threads in
// the process; the stacks are kept in memory reserved up front, so tracing
// adds no allocation of its own.
class TAllocationTrace {
public:
  enum class TScope { ThisThread, AllThreads };

  explicit TAllocationTrace(std::size_t capacity = 16384, TScope scope = TScope::ThisThread);
  ~TAllocationTrace();
  TAllocationTrace(const TAllocationTrace&) = delete;
  TAllocationTrace& operator=(const TAllocationTrace&) = delete;

  // Records the calling thread's (or every thread's) allocations from now
  // on; a trace started again goes on keeping after what it kept before.
  void Start();
  void Stop();

  // Allocations seen while running, including those beyond the capacity.
  std::int64_t Seen() const { return std::int64_t(seen_.load()); }
  // The kept stacks grouped; allocates, so call it after Stop.
  std::vector<TAllocationOrigin> Origins() const;

private:
  static constexpr int kDepth = 48;
  static void RecordThread();
  static void RecordProcess();
  void Keep();

  TScope scope_;
  std::vector<void*> frames_;  // kDepth slots per kept allocation
  std::vector<int> depths_;
  std::atomic<std::size_t> seen_{0};  // also the next slot to keep into
};

// Which FFmpeg library made an allocation: the outermost one on its stack,
// the one that the program or one of FFmpeg's own threads called into
// (libavutil's helpers count for their caller). None when no FFmpeg
// library is on the stack.
enum class TFfmpegPart { None, Demuxer, Decoder, Scaler };
TFfmpegPart FfmpegPartOf(const TAllocationOrigin& origin);

// True when a library made the allocation inside one of `entries`, library
// functions named without their parameters ("QWidget::update") that the
// program called: the library allocates there whatever the program does.
// False when the program's own code made it, directly or through any other
// library call. The program's code is any module outside the system's
// library folders (/lib, /usr/lib and the like): the program and its
// plug-ins.
bool MadeInside(const TAllocationOrigin& origin, std::span<const std::string_view> entries);

// Prints each origin's count divided by `frames`, with its innermost
// `depth` frames.
void PrintOrigins(std::FILE* out, const std::vector<TAllocationOrigin>& origins, double frames, std::size_t depth);

}  // namespace rastova::test
