// kxtrack: headless object tracking on the library's road (see --help).

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>

#include "lib/settings/kxSettings.h"
#include "platform/dshow/FfmpegLog.h"
#include "platform/win/SystemLog.h"
#include "tools/kxtrack/KXTrackOptions.h"
#include "tools/kxtrack/KXTrackRun.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};

void RequestStop(int signal) {
  stopSignal.store(signal);
  stopRequested.store(true);
}

// Ctrl+C and termination end a camera's run as its last frame would (the
// table and the video are completed); a file's run stopped half way writes
// nothing and leaves the old outputs.
void StopCleanlyOnSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// No window is ever shown: run without a display unless told otherwise.
void UseHeadlessDefaults() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string folder = "/tmp/kxtrack-runtime-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rastova::kxtrack;
  TKXTrackOptions options;
  try {
    options = ParseKXTrackOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const TUsageError& e) {
    std::cerr << "kxtrack: " << e.what() << "\nTry 'kxtrack --help' for more information.\n";
    return kExitUsage;
  }
  UseHeadlessDefaults();
  StopCleanlyOnSignals();
  // FFmpeg's notes on odd but playable files go to the log, not the terminal.
  rastova::dshow::RouteFfmpegLog();
  QGuiApplication application(argc, argv);
  // Refused declarations, device errors and losses are the user's business.
  rastova::win::SetSystemLogOutlets(rastova::win::kLogToStandardError | rastova::win::kLogToJournal);
  rastova::StaticInit();
  int status = RunKXTrack(options, std::cout, std::cerr, stopRequested);
  rastova::StaticFinal();
  // Stopped by a signal: 128 + its number, as the shell reports a kill.
  if (status == kExitInterrupted) status = 128 + stopSignal.load();
  return status;
}
