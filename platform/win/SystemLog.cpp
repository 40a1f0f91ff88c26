#include "platform/win/SystemLog.h"

#include <atomic>
#include <cstring>

namespace rastova::win {
namespace {

// Streaming threads report while the UI thread may install or remove the sink.
std::atomic<TSystemLogSink> logSink{nullptr};

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not live in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

void SetSystemLogSink(TSystemLogSink sink) { logSink.store(sink); }

void SystemLog(const std::string& line) {
  if (TSystemLogSink sink = logSink.load()) sink(line);
}

std::string LogSystemError(std::string_view object, std::string_view call, int error) {
  std::string line;
  line.append(object).append(": ").append(call).append(" failed: ").append(ErrorText(error));
  SystemLog(line);
  return line;
}

}  // namespace rastova::win
