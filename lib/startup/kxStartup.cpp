// The library's counted start-up and shut-down (declared with the settings
// in kxSettings.h). They sit above the settings, the plug-in loaders and
// the vector engine's binding: they give the settings object its loaders
// and, at the end, free the engine and the plug-ins before the settings.

#include "lib/canvas/kxGdiPlus.h"
#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"
#include "platform/win/CriticalSection.h"

namespace rastova {
namespace {

struct TStartUp {
  win::TCriticalSection lock;
  int count = 0;
};

TStartUp& StartUp() {
  static TStartUp startUp;
  return startUp;
}

}  // namespace

void StaticInit() {
  TStartUp& startUp = StartUp();
  win::TCriticalSectionGuard guard(startUp.lock);
  if (startUp.count == 0) {
    CreateProcessSettings();
    SetPlugInLoader(kxpiKXVision, {&KXVisionInitialize, &KXVisionInitFromExeFolder});
    SetPlugInLoader(kxpiKXLib, {&KXLibInitialize, &KXLibInitFromExeFolder});
  }
  ++startUp.count;
}

void StaticFinal() {
  TStartUp& startUp = StartUp();
  win::TCriticalSectionGuard guard(startUp.lock);
  if (startUp.count == 0) return;
  if (--startUp.count > 0) return;
  GdiPlusRelease(true);
  KXLibUnload();
  KXVisionUnload();
  SetPlugInLoader(kxpiKXVision, {});
  SetPlugInLoader(kxpiKXLib, {});
  FreeProcessSettings();
}

}  // namespace rastova
