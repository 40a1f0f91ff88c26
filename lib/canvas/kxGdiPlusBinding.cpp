// The binding of the vector engine module: loading, the function table,
// start-up, the use count and unloading.

#include <algorithm>
#include <vector>

#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "platform/win/Module.h"
#include "platform/win/System.h"

namespace rastova {
namespace {

// Loads the vector engine's module on demand, fills a table of its entry points, starts the engine
// and counts its users, with all state in the one TBinding that Binding() holds. GdiPlusAcquire
// counts a user and, if no module is loaded and the settings allow it, runs Load and then Start;
// GdiPlusRelease drops a user and may run Unload. An acquire can succeed without an engine, so
// callers ask GdiPlusRunning before they rely on it and take the entries from GdiPlusFunctions.
// State changes happen under GdiPlusLock.
struct TBinding {
  win::TModule module;
  TGdiPlusFunctions table;
  // Written by GdiplusStartup and handed back to GdiplusShutdown in Unload; it means something
  // only while started is true.
  gdi::ULONG_PTR token = 0;
  bool started = false;
  // Counts users even when no module was loaded, so each successful acquire needs its own release.
  std::int32_t useCount = 0;
  // Unload does not reset this, so it tells how often a module was loaded over the whole run,
  // including loads whose start-up then failed.
  std::int32_t loadCount = 0;
  // Empty means the default places are tried. It is read only by a load, so a change leaves a
  // loaded module alone.
  std::string fileName;
};

TBinding& Binding() {
  // Made at the first call, so code that runs during the static initialisation of other files can
  // use it as well.
  static TBinding binding;
  return binding;
}

// TFunction is deduced from the table field, so the field's declared type decides how the export
// is called. The cast checks nothing: a field whose type does not fit the named export compiles
// and then breaks at the call.
template <class TFunction>
void Bind(const win::TModule& module, const char* name, TFunction& entry) {
  entry = reinterpret_cast<TFunction>(module.Export(name));
}

// No entry is checked here. Start tests the start-up entry and the drawing code tests the entries
// it needs before choosing the engine. A new engine function needs a field in the table and a line
// here.
void BindAll(const win::TModule& module, TGdiPlusFunctions& table) {
  Bind(module, "GdiplusStartup", table.GdiplusStartup);
  Bind(module, "GdiplusShutdown", table.GdiplusShutdown);
  Bind(module, "GdipCreateFromHDC", table.GdipCreateFromHDC);
  Bind(module, "GdipCreateFromHDC2", table.GdipCreateFromHDC2);
  Bind(module, "GdipDeleteGraphics", table.GdipDeleteGraphics);
  Bind(module, "GdipGetDC", table.GdipGetDC);
  Bind(module, "GdipReleaseDC", table.GdipReleaseDC);
  Bind(module, "GdipFlush", table.GdipFlush);
  Bind(module, "GdipSetSmoothingMode", table.GdipSetSmoothingMode);
  Bind(module, "GdipSetCompositingMode", table.GdipSetCompositingMode);
  Bind(module, "GdipSetCompositingQuality", table.GdipSetCompositingQuality);
  Bind(module, "GdipSetInterpolationMode", table.GdipSetInterpolationMode);
  Bind(module, "GdipSetTextRenderingHint", table.GdipSetTextRenderingHint);
  Bind(module, "GdipCreatePen1", table.GdipCreatePen1);
  Bind(module, "GdipDeletePen", table.GdipDeletePen);
  Bind(module, "GdipSetPenWidth", table.GdipSetPenWidth);
  Bind(module, "GdipSetPenColor", table.GdipSetPenColor);
  Bind(module, "GdipSetPenDashStyle", table.GdipSetPenDashStyle);
  Bind(module, "GdipSetPenDashArray", table.GdipSetPenDashArray);
  Bind(module, "GdipSetPenLineJoin", table.GdipSetPenLineJoin);
  Bind(module, "GdipSetPenStartCap", table.GdipSetPenStartCap);
  Bind(module, "GdipSetPenEndCap", table.GdipSetPenEndCap);
  Bind(module, "GdipCreateSolidFill", table.GdipCreateSolidFill);
  Bind(module, "GdipCreateHatchBrush", table.GdipCreateHatchBrush);
  Bind(module, "GdipCreateLineBrush", table.GdipCreateLineBrush);
  Bind(module, "GdipDeleteBrush", table.GdipDeleteBrush);
  Bind(module, "GdipDrawLine", table.GdipDrawLine);
  Bind(module, "GdipDrawLines", table.GdipDrawLines);
  Bind(module, "GdipDrawLinesI", table.GdipDrawLinesI);
  Bind(module, "GdipDrawRectangle", table.GdipDrawRectangle);
  Bind(module, "GdipFillRectangle", table.GdipFillRectangle);
  Bind(module, "GdipDrawEllipse", table.GdipDrawEllipse);
  Bind(module, "GdipFillEllipse", table.GdipFillEllipse);
  Bind(module, "GdipDrawArc", table.GdipDrawArc);
  Bind(module, "GdipDrawPie", table.GdipDrawPie);
  Bind(module, "GdipFillPie", table.GdipFillPie);
  Bind(module, "GdipDrawPolygon", table.GdipDrawPolygon);
  Bind(module, "GdipDrawPolygonI", table.GdipDrawPolygonI);
  Bind(module, "GdipFillPolygon", table.GdipFillPolygon);
  Bind(module, "GdipFillPolygonI", table.GdipFillPolygonI);
  Bind(module, "GdipDrawCurveI", table.GdipDrawCurveI);
  Bind(module, "GdipCreatePath", table.GdipCreatePath);
  Bind(module, "GdipDeletePath", table.GdipDeletePath);
  Bind(module, "GdipResetPath", table.GdipResetPath);
  Bind(module, "GdipStartPathFigure", table.GdipStartPathFigure);
  Bind(module, "GdipClosePathFigure", table.GdipClosePathFigure);
  Bind(module, "GdipAddPathLine", table.GdipAddPathLine);
  Bind(module, "GdipAddPathArc", table.GdipAddPathArc);
  Bind(module, "GdipAddPathBezier", table.GdipAddPathBezier);
  Bind(module, "GdipAddPathString", table.GdipAddPathString);
  Bind(module, "GdipDrawPath", table.GdipDrawPath);
  Bind(module, "GdipFillPath", table.GdipFillPath);
  Bind(module, "GdipGetPathWorldBounds", table.GdipGetPathWorldBounds);
  Bind(module, "GdipCreateMatrix", table.GdipCreateMatrix);
  Bind(module, "GdipCreateMatrix2", table.GdipCreateMatrix2);
  Bind(module, "GdipDeleteMatrix", table.GdipDeleteMatrix);
  Bind(module, "GdipSetWorldTransform", table.GdipSetWorldTransform);
  Bind(module, "GdipGetWorldTransform", table.GdipGetWorldTransform);
  Bind(module, "GdipResetWorldTransform", table.GdipResetWorldTransform);
  Bind(module, "GdipRotateWorldTransform", table.GdipRotateWorldTransform);
  Bind(module, "GdipTranslateWorldTransform", table.GdipTranslateWorldTransform);
  Bind(module, "GdipScaleWorldTransform", table.GdipScaleWorldTransform);
  Bind(module, "GdipSetClipRect", table.GdipSetClipRect);
  Bind(module, "GdipResetClip", table.GdipResetClip);
  Bind(module, "GdipCreateFontFromDC", table.GdipCreateFontFromDC);
  Bind(module, "GdipCreateFontFamilyFromName", table.GdipCreateFontFamilyFromName);
  Bind(module, "GdipDeleteFontFamily", table.GdipDeleteFontFamily);
  Bind(module, "GdipGetGenericFontFamilySansSerif", table.GdipGetGenericFontFamilySansSerif);
  Bind(module, "GdipCreateFont", table.GdipCreateFont);
  Bind(module, "GdipDeleteFont", table.GdipDeleteFont);
  Bind(module, "GdipCreateStringFormat", table.GdipCreateStringFormat);
  Bind(module, "GdipStringFormatGetGenericTypographic", table.GdipStringFormatGetGenericTypographic);
  Bind(module, "GdipSetStringFormatAlign", table.GdipSetStringFormatAlign);
  Bind(module, "GdipDeleteStringFormat", table.GdipDeleteStringFormat);
  Bind(module, "GdipDrawString", table.GdipDrawString);
  Bind(module, "GdipMeasureString", table.GdipMeasureString);
  Bind(module, "GdipCreateBitmapFromHBITMAP", table.GdipCreateBitmapFromHBITMAP);
  Bind(module, "GdipCreateBitmapFromFile", table.GdipCreateBitmapFromFile);
  Bind(module, "GdipCreateBitmapFromStream", table.GdipCreateBitmapFromStream);
  Bind(module, "GdipCreateHalftonePalette", table.GdipCreateHalftonePalette);
  Bind(module, "GdipDisposeImage", table.GdipDisposeImage);
  Bind(module, "GdipGetImageWidth", table.GdipGetImageWidth);
  Bind(module, "GdipGetImageHeight", table.GdipGetImageHeight);
  Bind(module, "GdipGetImagePixelFormat", table.GdipGetImagePixelFormat);
  Bind(module, "GdipDrawImage", table.GdipDrawImage);
  Bind(module, "GdipDrawImageRect", table.GdipDrawImageRect);
  Bind(module, "GdipDrawImageRectRect", table.GdipDrawImageRectRect);
  Bind(module, "GdipCreateMetafileFromFile", table.GdipCreateMetafileFromFile);
  Bind(module, "GdipCreateMetafileFromStream", table.GdipCreateMetafileFromStream);
  Bind(module, "GdipGetMetafileHeaderFromMetafile", table.GdipGetMetafileHeaderFromMetafile);
}

// Missing settings count as not allowed. GdiPlusAcquire asks this only while no module is loaded,
// so switching the setting off does not unload an engine already in use.
bool EngineAllowed() {
  const TKXGlobalSettings* settings = SettingsInstance();
  return settings && settings->UseGdiPlus();
}

// A file name set by the user of the binding, else the engine beside the
// running module, then the installed layout's module folder.
std::vector<std::string> FilesToTry(const TBinding& binding) {
  // A name that was set replaces both default places; if it fails to load there is no second try.
  if (!binding.fileName.empty()) return {binding.fileName};
  return {win::RunningModuleFolder() + kVectorEngineFileName, win::InstalledModuleFolder() + kVectorEngineFileName};
}

// Stops at the first file that loads. If none does, the table and the load count stay as they
// were, and the caller sees the failure from module.Loaded().
void Load(TBinding& binding) {
  for (const std::string& fileName : FilesToTry(binding)) {
    binding.module = win::TModule::Load(fileName);
    if (binding.module.Loaded()) break;
    DebugLog(KXFormat("Vector engine: %s could not be loaded", fileName.c_str()));
  }
  if (!binding.module.Loaded()) return;
  ++binding.loadCount;
  BindAll(binding.module, binding.table);
  DebugLog(KXFormat("Vector engine: loaded %s", binding.module.FileName().c_str()));
}

bool Start(TBinding& binding) {
  if (!binding.table.GdiplusStartup) return false;
  // Interface version 1, no debug callback, and both suppress flags off. As the background thread
  // is not suppressed, the output argument of the call below may be null.
  const gdi::GdiplusStartupInput input{1, nullptr, 0, 0};
  binding.started = binding.table.GdiplusStartup(&binding.token, &input, nullptr) == gdi::Ok;
  return binding.started;
}

// The order matters: shutdown runs code inside the module, so it has to come before Reset, and the
// table is emptied so that no entry points into a module that is gone.
void Unload(TBinding& binding) {
  if (binding.started && binding.table.GdiplusShutdown) binding.table.GdiplusShutdown(binding.token);
  binding.started = false;
  binding.table = TGdiPlusFunctions{};
  binding.module.Reset();
}

}  // namespace

// The lock has to be re-entrant: GdiPlusAcquire calls GdiPlusRelease, which takes it again, while
// still holding it.
win::TCriticalSection& GdiPlusLock() {
  static win::TCriticalSection lock;
  return lock;
}

// Returns the live table without taking the lock. Unload empties it in place, so entries should be
// fetched and called only while the caller holds a use.
const TGdiPlusFunctions& GdiPlusFunctions() { return Binding().table; }

// True means that the use was counted, not that the engine is there: a setting that is off and a
// module that cannot be found also give true. Only a failed start-up gives false.
bool GdiPlusAcquire() {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  TBinding& binding = Binding();
  ++binding.useCount;
  if (binding.module.Loaded() || !EngineAllowed()) return true;
  Load(binding);
  if (!binding.module.Loaded() || Start(binding)) return true;
  DebugLog("Vector engine: start-up failed");
  // Gives back the use counted above, so a caller that gets false has nothing to release.
  GdiPlusRelease(false);
  return false;
}

void GdiPlusRelease(bool force) {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  TBinding& binding = Binding();
  // An unforced release without a matching acquire is ignored.
  if (!force && binding.useCount <= 0) return;
  // A forced release at shut-down must not leave the count below zero, or
  // the next user would not be counted.
  binding.useCount = std::max(binding.useCount - 1, 0);
  // In a library the count alone decides, even for a forced call: from 2 the first release leaves
  // 1 and keeps the module, the second reaches 0 and unloads it. In a program the module stays
  // loaded at count 0 until a forced release.
  const bool unload = win::RunningModuleIsLibrary() ? binding.useCount == 0 : force;
  if (unload && binding.module.Loaded()) Unload(binding);
}

// Both parts are needed, because a module can be loaded while its start-up failed.
bool GdiPlusRunning() {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  return Binding().module.Loaded() && Binding().started;
}

std::int32_t GdiPlusUseCount() {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  return Binding().useCount;
}

std::int32_t GdiPlusLoadCount() {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  return Binding().loadCount;
}

// Gives the name that was set, not the file that was loaded, so it is empty while the default
// places are in use.
std::string GdiPlusModuleFileName() {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  return Binding().fileName;
}

void SetGdiPlusModuleFileName(const std::string& fileName) {
  win::TCriticalSectionGuard guard(GdiPlusLock());
  Binding().fileName = fileName;
}

}  // namespace rastova
