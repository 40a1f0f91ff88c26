// FFmpeg's messages on their way into the system log's notes.

#include "platform/dshow/FfmpegLog.h"

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

std::mutex linesLock;
std::vector<std::string> lines;

void Collect(const std::string& line) {
  std::lock_guard lock(linesLock);
  lines.push_back(line);
}

// The error message comes in two av_log calls and is expected as one note, since only the newline
// ends a note. The info and debug calls leave no note at all, and the newline itself is not kept.
TEST(FfmpegLogTest, WarningsAndWorseBecomeOneNoteALine) {
  RouteFfmpegLog();
  win::SetSystemLogSink(Collect);
  lines.clear();
  av_log(nullptr, AV_LOG_WARNING, "packed B-frames %d\n", 2);
  av_log(nullptr, AV_LOG_INFO, "too chatty\n");
  av_log(nullptr, AV_LOG_ERROR, "first half, ");
  av_log(nullptr, AV_LOG_ERROR, "second half\n");
  av_log(nullptr, AV_LOG_DEBUG, "never\n");
  // Taken out before the comparison, so that Collect adds nothing to lines while it is read.
  win::SetSystemLogSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"FFmpeg: packed B-frames 2", "FFmpeg: first half, second half"}));
}

}  // namespace
}  // namespace rastova::dshow
