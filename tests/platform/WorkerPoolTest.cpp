/*
 * Checks that ParallelFor() and ParallelRows() hand out each item exactly once and return after
 * the work is done. The work is mostly a TTally, which counts visits per item and is passed by
 * reference, so it can be examined right after the call.
 */
#include "platform/win/WorkerPool.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rastova::win {
namespace {

// Counts how often each item was done.
struct TTally {
  explicit TTally(std::int64_t count) : done(std::size_t(count)) {}
  void operator()(std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i) done[std::size_t(i)].fetch_add(1);
  }
  bool EachOnce() const {
    for (const auto& n : done)
      if (n.load() != 1) return false;
    return true;
  }
  // Atomic because parts may run on several threads. Atomics cannot be moved, so the vector gets
  // its full size in the constructor and never grows.
  std::vector<std::atomic<int>> done;
};

TEST(WorkerPoolTest, EveryItemIsDoneOnceWhateverTheSplit) {
  // The pairs cover no items at all, a remainder (1000 in parts of 3 leaves 1) and a part larger
  // than the whole count.
  for (const auto& [count, part] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {1, 1}, {7, 1}, {1000, 3},
                                    {100003, 64}, {50, 100}}) {
    SCOPED_TRACE(::testing::Message() << count << " items, parts of " << part);
    TTally tally(count);
    ParallelFor(count, part, tally);
    EXPECT_TRUE(tally.EachOnce());
  }
}

TEST(WorkerPoolTest, ASmallPictureStaysOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  int calls = 0;
  bool elsewhere = false;
  // 100 rows of 640 must arrive as one call with the full range 0 to 100, on this thread.
  ParallelRows(100, 640, [&](std::int64_t first, std::int64_t last) {
    ++calls;
    elsewhere = std::this_thread::get_id() != caller || first != 0 || last != 100;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(elsewhere);
  TTally rows(1080);
  ParallelRows(1080, 1920, rows);
  EXPECT_TRUE(rows.EachOnce());
}

// Callers on several threads at once, and a part that splits work of its
// own, all finish.
TEST(WorkerPoolTest, ConcurrentAndNestedCallsAllFinish) {
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        TTally outer(64);
        std::atomic<bool> innerGood{true};
        // Each of the 64 outer items splits 256 more. A pool whose threads merely waited for inner
        // parts, with no one left to run them, would hang here.
        ParallelFor(64, 1, [&](std::int64_t first, std::int64_t last) {
          TTally inner(256);
          ParallelFor(256, 8, inner);
          if (!inner.EachOnce()) innerGood = false;
          outer(first, last);
        });
        if (outer.EachOnce() && innerGood) good.fetch_add(1);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // Four threads with 20 rounds each make 80.
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace rastova::win
