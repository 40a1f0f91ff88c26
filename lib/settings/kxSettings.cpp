#include "lib/settings/kxSettings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win/CriticalSection.h"
#include "platform/win/System.h"

namespace rastova {

struct TKXSettingsData {
  TKXPlugIns loadedPlugIns;
  TKXPlugIns requestedPlugIns;
  bool debugLogEnabled = false;
  std::string debugLogText;

  bool useGdiPlus = true;
  std::int64_t defaultFileThreshold = -1;
  bool allowFileFallback = true;
  bool allowSegmentedMemory = true;
  std::uint8_t defaultAllocatorKind = 2;
  std::string tempPath;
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

constexpr std::size_t kDebugLogLimit = 10000;

// Non-owning list of every live instance, in creation order. It exists from
// the first instance until StaticFinal.
std::optional<std::vector<TKXGlobalSettings*>> instanceList;

std::unique_ptr<TKXGlobalSettings> processInstance;

struct TStartUp {
  win::TCriticalSection lock;
  int count = 0;
};

TStartUp& StartUp() {
  static TStartUp startUp;
  return startUp;
}

win::TCriticalSection& DebugLogLock() {
  static win::TCriticalSection lock;
  return lock;
}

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

TKXGlobalSettings::TKXGlobalSettings(TMasterKey)
    : isMaster_(true), data_(std::make_unique<TKXSettingsData>()) {
  CreateListIfMissing();
  instanceList->push_back(this);
}

TKXGlobalSettings::~TKXGlobalSettings() {
  if (instanceList) std::erase(*instanceList, this);
}

TKXSettingsData& TKXGlobalSettings::Data() {
  TKXGlobalSettings* master = SettingsInstance();
  if (isMaster_ || !master || master == this) return *data_;
  return master->Data();
}

const TKXSettingsData& TKXGlobalSettings::Data() const {
  return const_cast<TKXGlobalSettings*>(this)->Data();
}

TKXPlugIns TKXGlobalSettings::LoadedPlugIns() const { return Data().loadedPlugIns; }
void TKXGlobalSettings::AddLoadedPlugIn(TKXPlugIn plugIn) { Data().loadedPlugIns.Include(plugIn); }
TKXPlugIns TKXGlobalSettings::RequestedPlugIns() const { return Data().requestedPlugIns; }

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
  win::TCriticalSectionGuard guard(DebugLogLock());
  return Data().debugLogText;
}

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

void StaticInit() {
  TStartUp& startUp = StartUp();
  win::TCriticalSectionGuard guard(startUp.lock);
  if (startUp.count == 0) {
    processInstance = std::make_unique<TKXGlobalSettings>(TKXGlobalSettings::TMasterKey{});
  }
  ++startUp.count;
}

void StaticFinal() {
  TStartUp& startUp = StartUp();
  win::TCriticalSectionGuard guard(startUp.lock);
  if (startUp.count == 0) return;
  if (--startUp.count > 0) return;
  {
    // DebugLog on another thread must never see a freed instance.
    win::TCriticalSectionGuard logGuard(DebugLogLock());
    processInstance.reset();
  }
  instanceList.reset();
}

void DebugLog(const std::string& message, bool newSection) {
  win::TCriticalSectionGuard guard(DebugLogLock());
  TKXGlobalSettings* settings = SettingsInstance();
  if (!settings || !settings->DebugLogEnabled()) return;
  TKXSettingsData& data = *settings->data_;
  if (data.debugLogText.size() > kDebugLogLimit) return;
  if (newSection && !data.debugLogText.empty()) data.debugLogText += "\r\n";
  data.debugLogText += message;
  data.debugLogText += "\r\n";
}

}  // namespace rastova
