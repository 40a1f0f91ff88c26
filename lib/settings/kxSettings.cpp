/*
 * Routes every settings accessor through Data(), which picks the process-wide instance's values
 * once CreateProcessSettings has made that instance. Plug-in loading goes from a requested set
 * through kLoadOrder to the function pointers stored by SetPlugInLoader, and success is read from
 * the loaded set, not from a loader's return value. Loaders must be in place before the first
 * request: PlugInsAvailable remembers a request that found no loader and does not repeat it unless
 * told to raise. DebugLog and FreeProcessSettings share one lock over the log text and the
 * instance's lifetime. DiagnosticText builds on the plug-in queries, so its answers depend on what
 * is loaded and can change it.
 */
#include "lib/settings/kxSettings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/core/kxException.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/Module.h"
#include "platform/win/System.h"
#include "platform/win/SystemLog.h"

namespace rastova {

struct TKXSettingsData {
  TKXPlugIns loadedPlugIns;
  // Holds failed requests too, which is how PlugInsAvailable avoids searching again for a plug-in
  // that was not found.
  TKXPlugIns requestedPlugIns;
  bool debugLogEnabled = false;
  std::string debugLogText;

  bool useGdiPlus = true;
  std::int64_t defaultFileThreshold = -1;
  bool allowFileFallback = true;
  bool allowSegmentedMemory = true;
  std::uint8_t defaultAllocatorKind = 2;
  std::string tempPath;
  // The win:: initialisers here and below run once per constructed block, so a later change of
  // display or session shows up only through a setter. Forwarding instances run them too, as they
  // also build a block.
  std::int32_t displayBitsPerPixel = win::ScreenBitsPerPixel();
  bool remoteSession = win::IsRemoteSession();
  TKXGrayWeights grayWeights;
  std::string defaultFontName = "Arial";
  std::int32_t edgeWidth = win::SystemMetric(win::TSystemMetric::EdgeWidth);
  std::int32_t edgeHeight = win::SystemMetric(win::TSystemMetric::EdgeHeight);
  std::int32_t borderWidth = win::SystemMetric(win::TSystemMetric::BorderWidth);
  std::int32_t borderHeight = win::SystemMetric(win::TSystemMetric::BorderHeight);
  std::int32_t vScrollWidth = win::SystemMetric(win::TSystemMetric::VScrollWidth);
  std::int32_t hScrollHeight = win::SystemMetric(win::TSystemMetric::HScrollHeight);
  std::uint8_t propertyDialogPlacement = 1;
  TResampleFilter defaultResampleFilter = rfFastLinear;
};

namespace {

// A threshold for refusing further messages, not a cap on the text: the message that crosses it is
// kept whole.
constexpr std::size_t kDebugLogLimit = 10000;

// Non-owning list of every live instance, in creation order. It exists from
// the first instance until StaticFinal.
std::optional<std::vector<TKXGlobalSettings*>> instanceList;

// Sole owner of the process-wide instance. Data() treats null here as "no master yet" or "master
// gone" and falls back to the caller's own block.
std::unique_ptr<TKXGlobalSettings> processInstance;

// Built on first use, so a log call made during another unit's static initialisation still finds a
// constructed lock.
win::TCriticalSection& DebugLogLock() {
  static win::TCriticalSection lock;
  return lock;
}

// The plug-ins that have loaders, in the order they are loaded. The loaders
// of the language, PDF, ImageMagick, 7-zip and WebP plug-ins belong to parts
// of the library that this build does not have: those plug-ins never load.
constexpr std::array<TKXPlugIn, 7> kLoadOrder = {kxpiKXVision, kxpiKXLib,       kxpiLanguages, kxpiPDFium,
                                                 kxpiImageMagick, kxpiSevenZip, kxpiWebP};

// Indexed by the TKXPlugIn value, 0 to 7. Both pointers of an entry start null, and a null pointer
// makes the load attempt a silent no-op.
std::array<TKXPlugInLoader, 8> loaders;  // by plug-in, given by the start-up routines

void InitializePlugIn(TKXPlugIn plugIn, const std::string& path) {
  if (const auto initialize = loaders[plugIn].initialize) initialize(path, false);
}

void InitializePlugInFromExeFolder(TKXPlugIn plugIn, bool useExeFolder, bool raiseOnFailure) {
  if (const auto initialize = loaders[plugIn].initializeFromExeFolder) initialize(useExeFolder, raiseOnFailure);
}

// True only for the call that creates the list. The default constructor uses this as its isMaster_
// value, so it must run before the instance adds itself.
bool CreateListIfMissing() {
  if (instanceList) return false;
  instanceList.emplace();
  return true;
}

}  // namespace

std::string TKXVersion::KXLibVersionStr() const { return "10.0.0.0"; }

std::string TKXVersion::RastovaVersionStr() const { return RASTOVA_VERSION; }

TKXGlobalSettings::TKXGlobalSettings()
    : isMaster_(CreateListIfMissing()), data_(std::make_unique<TKXSettingsData>()) {
  instanceList->push_back(this);
}

// Always a master, even when another instance has opened the list before; the result of
// CreateListIfMissing is therefore ignored here.
TKXGlobalSettings::TKXGlobalSettings(TMasterKey)
    : isMaster_(true), data_(std::make_unique<TKXSettingsData>()) {
  CreateListIfMissing();
  instanceList->push_back(this);
}

TKXGlobalSettings::~TKXGlobalSettings() {
  // An instance can outlive FreeProcessSettings, which drops the list; there is then nothing to
  // remove itself from.
  if (instanceList) std::erase(*instanceList, this);
}

// Own values are used by a master and by any instance while no process-wide one exists. Otherwise
// the call goes one level on, to the process-wide instance, whose own call ends at the first
// return, so the recursion cannot go deeper.
TKXSettingsData& TKXGlobalSettings::Data() {
  TKXGlobalSettings* master = SettingsInstance();
  if (isMaster_ || !master || master == this) return *data_;
  return master->Data();
}

const TKXSettingsData& TKXGlobalSettings::Data() const {
  // The cast only reuses the lookup; the non-const overload modifies nothing itself.
  return const_cast<TKXGlobalSettings*>(this)->Data();
}

TKXPlugIns TKXGlobalSettings::LoadedPlugIns() const { return Data().loadedPlugIns; }
// A plug-in counts as loaded only once it is added here. The load routines ignore the loaders'
// bool results and look at this set.
void TKXGlobalSettings::AddLoadedPlugIn(TKXPlugIn plugIn) { Data().loadedPlugIns.Include(plugIn); }
TKXPlugIns TKXGlobalSettings::RequestedPlugIns() const { return Data().requestedPlugIns; }

TKXPlugIns TKXGlobalSettings::LoadPlugInsFrom(const std::string& path, TKXPlugIns plugIns) {
  // The raw value sets all eight bits, so an empty request also marks kxpiHeif as requested,
  // although kLoadOrder has no entry for it.
  if (plugIns.Empty()) plugIns = TKXPlugIns::FromRaw(0xFF);
  for (TKXPlugIn plugIn : kLoadOrder) {
    // The loaded set is read afresh on each pass, so a plug-in that an earlier loader brought in
    // is not loaded twice.
    if (plugIns.Contains(plugIn) && !LoadedPlugIns().Contains(plugIn)) InitializePlugIn(plugIn, path);
  }
  Data().requestedPlugIns += plugIns;
  return LoadedPlugIns();
}

TKXPlugIns TKXGlobalSettings::LoadPlugIns(TKXPlugIns plugIns, bool useExeFolder) {
  const bool fromExeFolder = useExeFolder && !win::RunningModuleIsLibrary();
  return LoadPlugInsFrom(fromExeFolder ? win::ExecutableFolder() : std::string(), plugIns);
}

// An empty set gives false. Asking for kxpiKXLib without raising calls its loader the first time;
// a second such call finds it in the requested set and only checks whether it is loaded. With
// raiseIfMissing the loader is called every time, even for a loaded plug-in.
bool TKXGlobalSettings::PlugInsAvailable(TKXPlugIns plugIns, bool raiseIfMissing) {
  bool result = !plugIns.Empty();
  for (TKXPlugIn plugIn : kLoadOrder) {
    if (!plugIns.Contains(plugIn)) continue;
    if (raiseIfMissing || !RequestedPlugIns().Contains(plugIn)) {
      InitializePlugInFromExeFolder(plugIn, !raiseIfMissing, raiseIfMissing);
    }
    if (!LoadedPlugIns().Contains(plugIn)) result = false;
  }
  if (plugIns.Contains(kxpiHeif)) result = false;
  // Recorded after the loop, so an exception from a loader leaves the requested set as it was.
  Data().requestedPlugIns += plugIns;
  return result;
}

// The handlers share one path string: each sees the changes of those before it, and the caller
// receives the final text. Every handler starts with allow set to true, since the first refusal
// ends the walk. Without a list or a handler the load is allowed.
bool TKXGlobalSettings::AllowPlugInLoad(TKXPlugIn plugIn, std::string& path) {
  bool allow = true;
  if (!instanceList) return allow;
  // A handler may create or free settings objects; walk a snapshot.
  const std::vector<TKXGlobalSettings*> instances = *instanceList;
  for (TKXGlobalSettings* instance : instances) {
    if (!instance->OnLoadPlugIn) continue;
    instance->OnLoadPlugIn(instance, plugIn, path, allow);
    if (!allow) {
      DebugLog(path + ": Loading blocked");
      break;
    }
  }
  return allow;
}

bool TKXGlobalSettings::DebugLogEnabled() const { return Data().debugLogEnabled; }
void TKXGlobalSettings::SetDebugLogEnabled(bool value) { Data().debugLogEnabled = value; }

std::string TKXGlobalSettings::DebugLogText() const {
  // Held until the returned copy is complete, so an append on another thread cannot move the
  // buffer during the copy.
  win::TCriticalSectionGuard guard(DebugLogLock());
  return Data().debugLogText;
}

// Replaces the whole text without applying kDebugLogLimit. Setting an empty string after the log
// has filled up lets DebugLog append again.
void TKXGlobalSettings::SetDebugLogText(const std::string& value) {
  win::TCriticalSectionGuard guard(DebugLogLock());
  Data().debugLogText = value;
}

bool TKXGlobalSettings::UseGdiPlus() const { return Data().useGdiPlus; }
void TKXGlobalSettings::SetUseGdiPlus(bool value) { Data().useGdiPlus = value; }
std::int64_t TKXGlobalSettings::DefaultFileThreshold() const { return Data().defaultFileThreshold; }
void TKXGlobalSettings::SetDefaultFileThreshold(std::int64_t value) { Data().defaultFileThreshold = value; }
bool TKXGlobalSettings::AllowFileFallback() const { return Data().allowFileFallback; }
void TKXGlobalSettings::SetAllowFileFallback(bool value) { Data().allowFileFallback = value; }
bool TKXGlobalSettings::AllowSegmentedMemory() const { return Data().allowSegmentedMemory; }
void TKXGlobalSettings::SetAllowSegmentedMemory(bool value) { Data().allowSegmentedMemory = value; }
std::uint8_t TKXGlobalSettings::DefaultAllocatorKind() const { return Data().defaultAllocatorKind; }
void TKXGlobalSettings::SetDefaultAllocatorKind(std::uint8_t value) { Data().defaultAllocatorKind = value; }
std::string TKXGlobalSettings::TempPath() const { return Data().tempPath; }
void TKXGlobalSettings::SetTempPath(const std::string& value) { Data().tempPath = value; }
std::int32_t TKXGlobalSettings::DisplayBitsPerPixel() const { return Data().displayBitsPerPixel; }
void TKXGlobalSettings::SetDisplayBitsPerPixel(std::int32_t value) { Data().displayBitsPerPixel = value; }
bool TKXGlobalSettings::RemoteSession() const { return Data().remoteSession; }
void TKXGlobalSettings::SetRemoteSession(bool value) { Data().remoteSession = value; }
TKXGrayWeights TKXGlobalSettings::GrayWeights() const { return Data().grayWeights; }
void TKXGlobalSettings::SetGrayWeights(const TKXGrayWeights& value) { Data().grayWeights = value; }
std::string TKXGlobalSettings::DefaultFontName() const { return Data().defaultFontName; }
void TKXGlobalSettings::SetDefaultFontName(const std::string& value) { Data().defaultFontName = value; }
std::int32_t TKXGlobalSettings::EdgeWidth() const { return Data().edgeWidth; }
void TKXGlobalSettings::SetEdgeWidth(std::int32_t value) { Data().edgeWidth = value; }
std::int32_t TKXGlobalSettings::EdgeHeight() const { return Data().edgeHeight; }
void TKXGlobalSettings::SetEdgeHeight(std::int32_t value) { Data().edgeHeight = value; }
std::int32_t TKXGlobalSettings::BorderWidth() const { return Data().borderWidth; }
void TKXGlobalSettings::SetBorderWidth(std::int32_t value) { Data().borderWidth = value; }
std::int32_t TKXGlobalSettings::BorderHeight() const { return Data().borderHeight; }
void TKXGlobalSettings::SetBorderHeight(std::int32_t value) { Data().borderHeight = value; }
std::int32_t TKXGlobalSettings::VScrollWidth() const { return Data().vScrollWidth; }
void TKXGlobalSettings::SetVScrollWidth(std::int32_t value) { Data().vScrollWidth = value; }
std::int32_t TKXGlobalSettings::HScrollHeight() const { return Data().hScrollHeight; }
void TKXGlobalSettings::SetHScrollHeight(std::int32_t value) { Data().hScrollHeight = value; }
std::uint8_t TKXGlobalSettings::PropertyDialogPlacement() const { return Data().propertyDialogPlacement; }
void TKXGlobalSettings::SetPropertyDialogPlacement(std::uint8_t value) { Data().propertyDialogPlacement = value; }
TResampleFilter TKXGlobalSettings::DefaultResampleFilter() const { return Data().defaultResampleFilter; }
void TKXGlobalSettings::SetDefaultResampleFilter(TResampleFilter value) { Data().defaultResampleFilter = value; }

TKXGlobalSettings* SettingsInstance() { return processInstance.get(); }

namespace {
// The platform layers' failure reports become debug log lines of their own.
void LogPlatformLine(const std::string& line) { DebugLog(line, false); }
}  // namespace

// A value beyond the table is ignored. Passing an empty loader clears the entry, as StaticFinal
// does once the plug-ins are unloaded.
void SetPlugInLoader(TKXPlugIn plugIn, TKXPlugInLoader loader) {
  if (plugIn < loaders.size()) loaders[plugIn] = loader;
}

void CreateProcessSettings() {
  processInstance = std::make_unique<TKXGlobalSettings>(TKXGlobalSettings::TMasterKey{});
  // Connected after the instance exists; a line reported earlier would find no settings and be
  // dropped.
  win::SetSystemLogSink(&LogPlatformLine);
}

void FreeProcessSettings() {
  win::SetSystemLogSink(nullptr);
  {
    // DebugLog on another thread must never see a freed instance.
    win::TCriticalSectionGuard logGuard(DebugLogLock());
    processInstance.reset();
  }
  // Comes after the instance's destructor, which still removes itself from the list. The next
  // default-constructed instance will open a new list and become a master.
  instanceList.reset();
}

void DebugLog(const std::string& message, bool newSection) {
  win::TCriticalSectionGuard guard(DebugLogLock());
  TKXGlobalSettings* settings = SettingsInstance();
  if (!settings || !settings->DebugLogEnabled()) return;
  // Direct access is enough, as SettingsInstance returns the process-wide master and not a
  // forwarding instance.
  TKXSettingsData& data = *settings->data_;
  // Tested before appending: at 9990 characters a message of 500 still goes in, giving 10492 with
  // its line end, and the next one is dropped.
  if (data.debugLogText.size() > kDebugLogLimit) return;
  if (newSection && !data.debugLogText.empty()) data.debugLogText += "\r\n";
  data.debugLogText += message;
  data.debugLogText += "\r\n";
}


namespace {

// Year, month and day this unit was compiled, "yyyy-mm-dd".
std::string BuildDate() {
  constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;  // "Mmm dd yyyy"
  const char* month = std::strstr(kMonths, std::string(date, 3).c_str());
  // The offset within kMonths gives the number: "Mar" starts at 6, and 6 / 3 + 1 is 3. Only a
  // month's first letter is a capital, so a match cannot start in mid-name.
  const int monthNumber = month ? static_cast<int>((month - kMonths) / 3) + 1 : 0;
  // A day below 10 is padded with a space in __DATE__; atoi skips it and the format puts a zero in
  // its place.
  return KXFormat("%.4d-%.2d-%.2d", std::atoi(date + 7), monthNumber, std::atoi(date + 4));
}

// May load the plug-in as a side effect, unlike Loaded, which only looks at the set.
bool Available(TKXGlobalSettings* settings, TKXPlugIn plugIn) {
  return settings && settings->PlugInsAvailable({plugIn}, false);
}

bool Loaded(TKXGlobalSettings* settings, TKXPlugIn plugIn) {
  return settings && settings->LoadedPlugIns().Contains(plugIn);
}

// Both Loaded tests come first because Available can itself load a DLL. A first call may thus say
// "Available" and the next one, with the DLL now loaded, give the version line.
std::string VisionLine(TKXGlobalSettings* settings) {
  const std::string version = TKXVersion().KXLibVersionStr();
  if (Loaded(settings, kxpiKXVision)) return KXFormat("KXVision DLL: v%s", version.c_str());
  if (Loaded(settings, kxpiKXLib)) return KXFormat("KXLib DLL: v%s", version.c_str());
  if (Available(settings, kxpiKXVision)) return "KXVision DLL: Available";
  if (Available(settings, kxpiKXLib)) return "KXLib DLL: Available";
  return "KXVision/KXLib DLL: Unavailable";
}

// None of the plug-ins of these lines reports a version of its own here.
std::string PlugInLine(TKXGlobalSettings* settings, const char* name, TKXPlugIn plugIn) {
  if (Loaded(settings, plugIn)) return KXFormat("%s: %s", name, "Loaded");
  return KXFormat("%s: %s", name, Available(settings, plugIn) ? "Available" : "Unavailable");
}

// This build has no native or system codecs: a format is served by its
// plug-in or by nothing.
std::string EngineLine(TKXGlobalSettings* settings, const char* format, TKXPlugIn plugIn) {
  return KXFormat("%s Engines: %s", format, Loaded(settings, plugIn) ? "[DLL]" : "None");
}

struct TNamedPlugIn {
  const char* name;
  TKXPlugIn plugIn;
};

// The order is the meaning of kinds 2 to 7: DiagnosticText indexes with kind - 2, so kind 2 is
// KXLang and kind 7 ImageMagick.
constexpr std::array<TNamedPlugIn, 6> kPlugInLines = {{{"KXLang DLL", kxpiLanguages},
                                                       {"PDFium DLL", kxpiPDFium},
                                                       {"SevenZip DLL", kxpiSevenZip},
                                                       {"WebP DLL", kxpiWebP},
                                                       {"LibHeif DLL", kxpiHeif},
                                                       {"ImageMagick DLL", kxpiImageMagick}}};

// Indexed with kind - 8, from JPEG at 8 to HEIF at 14. Adding or moving an entry means changing
// the range test in DiagnosticText as well.
constexpr std::array<TNamedPlugIn, 7> kEngineLines = {{{"JPEG", kxpiKXLib},
                                                       {"PNG", kxpiKXLib},
                                                       {"JPEG2000", kxpiKXLib},
                                                       {"Raw", kxpiKXLib},
                                                       {"PDF", kxpiPDFium},
                                                       {"WebP", kxpiWebP},
                                                       {"HEIF", kxpiHeif}}};

}  // namespace

std::string DiagnosticText(std::int32_t kind) {
  TKXGlobalSettings* settings = SettingsInstance();
  if (kind == 0) {
    const std::string bits = std::to_string(sizeof(void*) * 8) + "bit";
    return KXFormat("Rastova Version: v%s/%s (%s)", TKXVersion().RastovaVersionStr().c_str(), bits.c_str(),
                    BuildDate().c_str());
  }
  if (kind == 1) return VisionLine(settings);
  if (kind >= 2 && kind <= 7) {
    const TNamedPlugIn& line = kPlugInLines[static_cast<std::size_t>(kind - 2)];
    return PlugInLine(settings, line.name, line.plugIn);
  }
  if (kind >= 8 && kind <= 14) {
    const TNamedPlugIn& line = kEngineLines[static_cast<std::size_t>(kind - 8)];
    return EngineLine(settings, line.name, line.plugIn);
  }
  return {};
}

}  // namespace rastova
