#pragma once
// Failure reports of the platform layers.
//
// The platform layers sit below the library and cannot call its debug log, so
// they report through a sink that the library installs at start-up. Every
// failing system call is reported with the object it acted on (a device node, a
// file), the call and the system's own error text, so that a line in the log
// says where things went wrong without a debugger.

#include <string>
#include <string_view>

namespace rastova::win {

// Receives one finished line; called from any thread, so it must lock itself.
using TSystemLogSink = void (*)(const std::string& line);

// Installs the sink (null: reports are dropped). Safe against concurrent reports.
void SetSystemLogSink(TSystemLogSink sink);

// Passes a line to the sink, if one is installed.
void SystemLog(const std::string& line);

// "<object>: <call> failed: <strerror(error)>"; the text goes to the sink and
// is returned, so that the caller can put it into its own error text.
std::string LogSystemError(std::string_view object, std::string_view call, int error);

}  // namespace rastova::win
