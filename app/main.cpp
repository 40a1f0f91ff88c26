// The tracking application: the library starts before any window, the main
// window and then the video source dialog are made, the event loop runs, and
// the library shuts down after the last window is gone.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/settings/kxSettings.h"
#include "platform/dshow/FfmpegLog.h"
#include "platform/win/SystemLog.h"
#include "uCommandLine.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

namespace {

int RunWindows() {
  auto mainForm = std::make_unique<TMainForm>();
  auto videoInputForm = std::make_unique<TVideoInputForm>();
  // Without the plug-in the main window has shown its message: end here.
  if (mainForm->TerminationRequested()) return 1;
  mainForm->show();
  mainForm->OpenFromArguments(TApplication::arguments());
  return TApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const std::optional<int> answered = AnswerCommandLine(arguments, std::cout)) return *answered;
  if (const std::optional<std::string> reason = NoDisplayReason(arguments)) {
    std::cerr << "rastova: " << *reason
              << ".\nThe window needs a desktop session; kxtrack tracks without one (see kxtrack --help).\n";
    return 1;
  }
  TApplication application(argc, argv);
  // FFmpeg's notes on odd but playable files go to the log, not the terminal.
  rastova::dshow::RouteFfmpegLog();
  // Refused declarations, device errors and losses reach the journal too.
  rastova::win::SetSystemLogOutlets(rastova::win::kLogToJournal);
  // After the application object, so that the screen's values can be read.
  rastova::StaticInit();
  const int result = RunWindows();
  rastova::StaticFinal();
  return result;
}
