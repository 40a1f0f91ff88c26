// A shared library with its own copy of the Rastova library, standing for an
// application that uses the library from a module of its own. It loads a
// plug-in file by name and reports the debug log of that load.

#include <string>

#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"

extern "C" __attribute__((visibility("default"))) const char* kxv_host_load(const char* fileName) {
  static std::string log;
  rastova::StaticInit();
  rastova::SettingsInstance()->SetDebugLogEnabled(true);
  rastova::KXVisionLoadFile(fileName);
  log = rastova::SettingsInstance()->DebugLogText();
  rastova::StaticFinal();
  return log.c_str();
}
