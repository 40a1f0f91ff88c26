/*
 * Sends FFmpeg's messages to the system log, joining the pieces of a line separately on each
 * thread.
 */
#include "platform/dshow/FfmpegLog.h"

#include <cstdarg>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

// FFmpeg may send a line in pieces; each thread gathers its own.
void ToSystemLog(void* object, int level, const char* format, va_list arguments) {
  // A custom callback receives messages of all levels, so the threshold has to be applied here.
  if (level > av_log_get_level()) return;
  thread_local std::string pending;
  // Carries over between calls, so a continued line gets no second prefix.
  thread_local int printPrefix = 1;
  char piece[1024];
  av_log_format_line2(object, level, format, arguments, piece, sizeof piece, &printPrefix);
  pending += piece;
  if (pending.empty() || pending.back() != '\n') return;
  pending.pop_back();
  if (!pending.empty()) win::SystemLogNote("FFmpeg: " + pending);
  pending.clear();
}

}  // namespace

void RouteFfmpegLog() {
  av_log_set_level(AV_LOG_WARNING);
  av_log_set_callback(ToSystemLog);
}

}  // namespace rastova::dshow
