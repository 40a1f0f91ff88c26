#pragma once
// Splitting a large piece of pixel work over a few threads.
//
// One pool per process, started at the first split and kept until the end,
// with a thread for each processor the process may run on (at most 8) but
// one: the calling thread works on the parts too, so a call returns only
// when every part is done, and a call from a pool thread or from several
// threads at once cannot stall. Parts must not throw and must not touch
// each other's items.

#include <cstdint>
#include <type_traits>

namespace rastova::win {

// A borrowed callable taking (first, last): items [first, last) of the work.
// It refers to the caller's callable, which outlives the call it is made for.
class TRangeFunction {
public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TRangeFunction>)
  TRangeFunction(F&& body)  // NOLINT: made implicitly at each call
      : object_(const_cast<void*>(static_cast<const void*>(&body))),
        call_([](void* object, std::int64_t first, std::int64_t last) {
          (*static_cast<std::remove_reference_t<F>*>(object))(first, last);
        }) {}
  void operator()(std::int64_t first, std::int64_t last) const { call_(object_, first, last); }

private:
  void* object_;
  void (*call_)(void*, std::int64_t, std::int64_t);
};

// Threads that work on one split, the caller included (1 when the process
// may run on one processor only).
int ParallelWidth();

// Runs body over items [0, count) in parts of at least `minimumPart` items,
// in parallel where there are at least two such parts.
void ParallelFor(std::int64_t count, std::int64_t minimumPart, TRangeFunction body);

// ParallelRows does pictures of fewer pixels on the calling thread: for
// work that mostly moves bytes, waking threads below about a megapixel
// costs more than it saves. Work that computes much on each byte pays from
// far smaller pictures on, and splits through ParallelFor with parts of
// its own size.
inline constexpr std::int64_t kParallelPixels = std::int64_t(1) << 20;

// Runs body over rows [0, rows) of a picture with `pixelsPerRow` pixels in
// each, split over the pool from kParallelPixels on.
void ParallelRows(std::int64_t rows, std::int64_t pixelsPerRow, TRangeFunction body);

}  // namespace rastova::win
