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

// Where a line goes besides the sink (the library's debug log): a program
// chooses at start-up. Standard error gets "<program>: <line>"; the journal
// gets the line as a warning (through libsystemd when the build has it,
// otherwise through syslog). Without a choice, lines reach only the sink.
enum TSystemLogOutlet : unsigned { kLogToStandardError = 1u << 0, kLogToJournal = 1u << 1 };
void SetSystemLogOutlets(unsigned outlets);

// Receives one finished line; called from any thread, so it must lock itself.
using TSystemLogSink = void (*)(const std::string& line);

// Installs the sink (null: reports are dropped). Safe against concurrent reports.
void SetSystemLogSink(TSystemLogSink sink);

// Passes a line to the sink, if one is installed, and to the chosen outlets.
void SystemLog(const std::string& line);

// A note of less weight (a library's own remarks, such as FFmpeg's warnings
// about an odd but playable file): the sink and the journal, never standard
// error, where it would only alarm the user.
void SystemLogNote(const std::string& line);

// "<object>: <call> failed: <strerror(error)>"; the text goes to the sink and
// is returned, so that the caller can put it into its own error text.
std::string LogSystemError(std::string_view object, std::string_view call, int error);

}  // namespace rastova::win
