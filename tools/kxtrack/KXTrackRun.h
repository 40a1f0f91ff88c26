#pragma once
// One kxtrack run: opens the input, loads the vision plug-in, follows the
// object through every frame, writes the table and the annotated video, and
// sums up on the error stream.

#include <atomic>
#include <iosfwd>

#include "tools/kxtrack/KXTrackOptions.h"

namespace rastova::kxtrack {

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs what the options ask for; the table goes to `table` unless the
// options name a CSV file. Errors are told on `errors`. The run ends early,
// as after the last frame, once `stop` is set. Needs the library started and
// a Qt application object on this thread.
int RunKXTrack(const TKXTrackOptions& options, std::ostream& table, std::ostream& errors,
               const std::atomic<bool>& stop);

}  // namespace rastova::kxtrack
