/*
 * Records the call stacks of allocations through the counter's hooks and later turns the raw
 * addresses into named origins. Start installs a hook, RecordThread or RecordProcess finds the
 * running trace, and Keep stores the return addresses in slots reserved by the constructor.
 * Origins does the costly part afterwards: it groups equal stacks, names their frames, cuts off
 * the allocator's and merges what then reads the same. MadeInside, FfmpegPartOf and PrintOrigins
 * work on those results alone.
 */
#include "tests/support/AllocationTrace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "tests/support/AllocationCounter.h"

namespace rastova::test {
namespace {

thread_local TAllocationTrace* runningTrace = nullptr;
std::atomic<TAllocationTrace*> processTrace{nullptr};
thread_local bool insideRecord = false;

std::string Demangled(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // Plain C names such as malloc do not demangle and are kept as they are. The demangled text
  // comes from malloc, hence the free below.
  std::string result = status == 0 && text ? text : name;
  std::free(text);
  return result;
}

TAllocationFrame FrameAt(void* returnAddress) {
  // The call instruction lies just before the address it returns to.
  char* call = static_cast<char*>(returnAddress) - 1;
  Dl_info info{};
  // A frame without a module becomes "?", which IsSystemModule does not count as a library, so
  // MadeInside takes it for the program's.
  if (!dladdr(call, &info) || !info.dli_fname) return {"?", "?"};
  if (info.dli_sname) return {info.dli_fname, Demangled(info.dli_sname)};
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%zx", std::size_t(call - static_cast<char*>(info.dli_fbase)));
  return {info.dli_fname, offset};
}

// The allocator's own frames, the counter's and the trace's.
bool IsAllocatorFrame(const TAllocationFrame& frame) {
  static const char* const kNames[] = {"malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign"};
  const std::string& name = frame.function;
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames) ||
         name.rfind("operator new", 0) == 0 || name.find("TAllocationTrace") != std::string::npos;
}

// The first frame past the allocator's: the counter's own helpers may sit
// among them without a name.
std::vector<TAllocationFrame> FromCaller(std::vector<TAllocationFrame> frames) {
  // Only the innermost eight frames are searched, so an operator new further out cannot cut the
  // stack there. With Keep, RecordThread, an unnamed helper, malloc and operator new at 0 to 4,
  // last.base() points at 5 and the first five frames go; with no match the stack stays whole.
  constexpr std::ptrdiff_t kAllocatorDepth = 8;
  const auto near = frames.begin() + std::min(kAllocatorDepth, std::ptrdiff_t(frames.size()));
  const auto last = std::find_if(std::make_reverse_iterator(near), frames.rend(), IsAllocatorFrame);
  frames.erase(frames.begin(), last == frames.rend() ? frames.begin() : last.base());
  return frames;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string_view FileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

bool IsSystemModule(const std::string& module) {
  static const char* const kFolders[] = {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/"};
  return std::any_of(std::begin(kFolders), std::end(kFolders),
                     [&module](const char* folder) { return module.rfind(folder, 0) == 0; });
}

std::string_view WithoutParameters(std::string_view function) { return function.substr(0, function.find('(')); }

}  // namespace

TAllocationTrace::TAllocationTrace(std::size_t capacity, TScope scope)
    : scope_(scope), frames_(capacity * kDepth), depths_(capacity) {
  // The first backtrace loads the unwinder, which allocates: not inside a trace.
  void* warmUp[4];
  backtrace(warmUp, 4);
}

TAllocationTrace::~TAllocationTrace() { Stop(); }

void TAllocationTrace::Start() {
  if (scope_ == TScope::AllThreads) {
    // The pointer is set before the hook, so that the hook finds its trace from the first call;
    // Stop undoes the two in reverse.
    processTrace.store(this);
    SetProcessAllocationHook(&TAllocationTrace::RecordProcess);
    return;
  }
  runningTrace = this;
  SetThreadAllocationHook(&TAllocationTrace::RecordThread);
}

void TAllocationTrace::Stop() {
  if (scope_ == TScope::AllThreads) {
    if (processTrace.load() != this) return;
    SetProcessAllocationHook(nullptr);
    processTrace.store(nullptr);
    return;
  }
  // runningTrace is per thread, so a ThisThread trace must be stopped on the thread that started
  // it; elsewhere, or on a second Stop, nothing happens.
  if (runningTrace != this) return;
  SetThreadAllocationHook(nullptr);
  runningTrace = nullptr;
}

void TAllocationTrace::RecordThread() {
  if (TAllocationTrace* trace = runningTrace) trace->Keep();
}

void TAllocationTrace::RecordProcess() {
  if (TAllocationTrace* trace = processTrace.load()) trace->Keep();
}

void TAllocationTrace::Keep() {
  // The unwinder may allocate: that allocation is not kept.
  if (insideRecord) return;
  insideRecord = true;
  const std::size_t slot = seen_.fetch_add(1);
  // Each allocation takes its own slot, on whichever thread. With a capacity of 4 the fifth gets
  // slot 4: it is counted but its stack is dropped.
  if (slot < depths_.size()) depths_[slot] = backtrace(&frames_[slot * kDepth], kDepth);
  insideRecord = false;
}

std::vector<TAllocationOrigin> TAllocationTrace::Origins() const {
  std::map<std::vector<void*>, std::int64_t> stacks;
  const std::size_t kept = std::min(seen_.load(), depths_.size());
  for (std::size_t i = 0; i < kept; ++i) {
    const auto first = frames_.begin() + std::ptrdiff_t(i * kDepth);
    ++stacks[std::vector<void*>(first, first + depths_[i])];
  }
  // Different addresses can carry the same names, as two calls in one function do, so stacks are
  // merged again by name: counts of 3 and 5 become one origin of 8.
  std::map<std::vector<std::pair<std::string, std::string>>, TAllocationOrigin> named;
  for (const auto& [stack, count] : stacks) {
    std::vector<TAllocationFrame> frames;
    for (void* address : stack) frames.push_back(FrameAt(address));
    frames = FromCaller(std::move(frames));
    std::vector<std::pair<std::string, std::string>> key;
    for (const TAllocationFrame& frame : frames) key.emplace_back(frame.module, frame.function);
    TAllocationOrigin& origin = named[key];
    origin.frames = std::move(frames);
    origin.count += count;
  }
  std::vector<TAllocationOrigin> origins;
  for (auto& entry : named) origins.push_back(std::move(entry.second));
  std::stable_sort(origins.begin(), origins.end(),
                   [](const TAllocationOrigin& a, const TAllocationOrigin& b) { return a.count > b.count; });
  return origins;
}

bool MadeInside(const TAllocationOrigin& origin, std::span<const std::string_view> entries) {
  // Outwards to the program's first frame; the library function it called
  // is the last library frame before it.
  const TAllocationFrame* called = nullptr;
  // An allocation made directly by the program's code stops at the first frame and leaves called
  // null.
  for (const TAllocationFrame& frame : origin.frames) {
    if (!IsSystemModule(frame.module)) break;
    called = &frame;
  }
  if (!called) return false;
  const std::string_view name = WithoutParameters(called->function);
  return std::find(entries.begin(), entries.end(), name) != entries.end();
}

void PrintOrigins(std::FILE* out, const std::vector<TAllocationOrigin>& origins, double frames, std::size_t depth) {
  for (const TAllocationOrigin& origin : origins) {
    std::fprintf(out, "%8.2f", double(origin.count) / frames);
    for (std::size_t i = 0; i < std::min(depth, origin.frames.size()); ++i) {
      const TAllocationFrame& frame = origin.frames[i];
      const std::size_t slash = frame.module.rfind('/');
      std::fprintf(out, "%s%s  [%s]\n", i == 0 ? "  " : "          ", frame.function.c_str(),
                   frame.module.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    }
  }
}

TFfmpegPart FfmpegPartOf(const TAllocationOrigin& origin) {
  // Walks from the outermost frame inwards, so a decoder called by libavformat counts as Demuxer.
  for (auto frame = origin.frames.rbegin(); frame != origin.frames.rend(); ++frame) {
    const std::string_view file = FileName(frame->module);
    if (file.rfind("libavformat", 0) == 0) return TFfmpegPart::Demuxer;
    if (file.rfind("libavcodec", 0) == 0) return TFfmpegPart::Decoder;
    if (file.rfind("libswscale", 0) == 0) return TFfmpegPart::Scaler;
  }
  return TFfmpegPart::None;
}

}  // namespace rastova::test
