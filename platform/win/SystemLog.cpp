#include "platform/win/SystemLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <syslog.h>
#if RASTOVA_HAVE_SD_JOURNAL
#include <systemd/sd-journal.h>
#endif

namespace rastova::win {
namespace {

// Streaming threads report while the UI thread may install or remove the sink.
std::atomic<TSystemLogSink> logSink{nullptr};
std::atomic<unsigned> logOutlets{0};

// One call each, so that lines of several threads never interleave.
void ToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

void ToJournal(const std::string& line) {
#if RASTOVA_HAVE_SD_JOURNAL
  sd_journal_print(LOG_WARNING, "%s", line.c_str());
#else
  syslog(LOG_WARNING, "%s", line.c_str());
#endif
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not live in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

void SetSystemLogSink(TSystemLogSink sink) { logSink.store(sink); }

void SetSystemLogOutlets(unsigned outlets) { logOutlets.store(outlets); }

void SystemLog(const std::string& line) {
  if (TSystemLogSink sink = logSink.load()) sink(line);
  const unsigned outlets = logOutlets.load();
  if (outlets & kLogToStandardError) ToStandardError(line);
  if (outlets & kLogToJournal) ToJournal(line);
}

void SystemLogNote(const std::string& line) {
  if (TSystemLogSink sink = logSink.load()) sink(line);
  if (logOutlets.load() & kLogToJournal) ToJournal(line);
}

std::string LogSystemError(std::string_view object, std::string_view call, int error) {
  std::string line;
  line.append(object).append(": ").append(call).append(" failed: ").append(ErrorText(error));
  SystemLog(line);
  return line;
}

}  // namespace rastova::win
