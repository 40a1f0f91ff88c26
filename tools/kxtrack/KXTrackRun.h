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
// Stopped by `stop` (Ctrl+C): 128 + SIGINT, as shells report it.
inline constexpr int kExitInterrupted = 130;

// Runs what the options ask for; the table goes to `table` unless the
// options name a CSV file. Errors, the summary and (when the options ask for
// it, or by default when standard error is a terminal) the progress line
// are told on `errors`. The run ends early once `stop` is set: a camera's
// outputs are completed as after the last frame, a file's are dropped and
// the old files stay; "interrupted after N frames" is told and the status
// is kExitInterrupted. Outputs are put in place only once complete, so a
// failed run leaves the old files too. Needs the library started and a
// Qt application object on this thread.
int RunKXTrack(const TKXTrackOptions& options, std::ostream& table, std::ostream& errors,
               const std::atomic<bool>& stop);

}  // namespace rastova::kxtrack
