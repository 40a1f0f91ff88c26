#pragma once
// The library's process-wide settings, its start-up and shut-down routines
// and the in-memory debug log.
//
// One master instance holds every setting; StaticInit creates it and
// SettingsInstance returns it. Any other TKXGlobalSettings (for example a
// member of a form) holds nothing of its own: every read and write forwards
// to the master. Settings are not locked; the library reads them on the user
// interface thread. DebugLog may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/core/kxTypes.h"

namespace rastova {

enum TKXPlugIn : std::uint8_t {
  kxpiKXLib = 0,
  kxpiKXVision = 1,
  kxpiLanguages = 2,
  kxpiPDFium = 3,
  kxpiImageMagick = 4,
  kxpiSevenZip = 5,
  kxpiWebP = 6,
  kxpiHeif = 7,
};
using TKXPlugIns = TKXSet<TKXPlugIn, std::uint8_t>;

// Filters for stretching images. Only these two are implemented by the views.
enum TResampleFilter : std::uint8_t { rfNone = 0, rfFastLinear = 9 };

// Percentages of red, green and blue in a gray value.
struct TKXGrayWeights {
  std::int32_t Red = 21;
  std::int32_t Green = 71;
  std::int32_t Blue = 8;
  friend bool operator==(const TKXGrayWeights&, const TKXGrayWeights&) = default;
};

// Asked before each plug-in load; a handler may change the path or clear
// allow to refuse the load.
using TKXLoadPlugInEvent =
    std::function<void(TObject* Sender, TKXPlugIn plugIn, std::string& path, bool& allow)>;

// Version facts of the library.
class TKXVersion {
public:
  // The plug-in version the loaders accept.
  std::string KXLibVersionStr() const;
  // The library's own version, "a.b.c.d".
  std::string RastovaVersionStr() const;
};

struct TKXSettingsData;

class TKXGlobalSettings : public TObject {
public:
  // Only CreateProcessSettings can make one: the process-wide master.
  class TMasterKey {
    TMasterKey() = default;
    friend void CreateProcessSettings();
  };

  // The first instance made while no instance list exists becomes the master.
  TKXGlobalSettings();
  explicit TKXGlobalSettings(TMasterKey);
  ~TKXGlobalSettings() override;
  TKXGlobalSettings(const TKXGlobalSettings&) = delete;
  TKXGlobalSettings& operator=(const TKXGlobalSettings&) = delete;

  bool IsMaster() const { return isMaster_; }
  const TKXVersion& RastovaVersion() const { return version_; }

  // Plug-ins: loaded and accepted, and every set ever asked for. Both only grow.
  TKXPlugIns LoadedPlugIns() const;
  void AddLoadedPlugIn(TKXPlugIn plugIn);
  TKXPlugIns RequestedPlugIns() const;

  // Loads the plug-ins of `plugIns` (empty: all) not loaded yet from a folder
  // or a file; returns LoadedPlugIns. Never raises for a plug-in that is
  // missing, outdated or fails its version query: the loaders run with
  // raise-on-failure off and unload such a module.
  TKXPlugIns LoadPlugInsFrom(const std::string& path, TKXPlugIns plugIns);
  // LoadPlugInsFrom with the executable's folder when useExeFolder is set and
  // the running code is an executable, else with an empty path.
  TKXPlugIns LoadPlugIns(TKXPlugIns plugIns, bool useExeFolder);
  // Loads on demand and tells whether every plug-in of the set is loaded; a
  // plug-in asked for before is loaded again only with raiseIfMissing, which
  // also makes a missing plug-in raise its loader's EKXException.
  bool PlugInsAvailable(TKXPlugIns plugIns, bool raiseIfMissing);
  // Asks every instance's OnLoadPlugIn, in creation order, until one refuses.
  bool AllowPlugInLoad(TKXPlugIn plugIn, std::string& path);

  // Per instance: AllowPlugInLoad asks each instance's handler.
  TKXLoadPlugInEvent OnLoadPlugIn;

  bool DebugLogEnabled() const;
  void SetDebugLogEnabled(bool value);
  std::string DebugLogText() const;
  void SetDebugLogText(const std::string& value);

  bool UseGdiPlus() const;
  void SetUseGdiPlus(bool value);
  std::int64_t DefaultFileThreshold() const;  // -1: automatic
  void SetDefaultFileThreshold(std::int64_t value);
  bool AllowFileFallback() const;
  void SetAllowFileFallback(bool value);
  bool AllowSegmentedMemory() const;
  void SetAllowSegmentedMemory(bool value);
  std::uint8_t DefaultAllocatorKind() const;
  void SetDefaultAllocatorKind(std::uint8_t value);
  std::string TempPath() const;  // empty: the system's temporary folder
  void SetTempPath(const std::string& value);
  std::int32_t DisplayBitsPerPixel() const;
  void SetDisplayBitsPerPixel(std::int32_t value);
  bool RemoteSession() const;
  void SetRemoteSession(bool value);
  TKXGrayWeights GrayWeights() const;
  void SetGrayWeights(const TKXGrayWeights& value);
  std::string DefaultFontName() const;
  void SetDefaultFontName(const std::string& value);
  std::int32_t EdgeWidth() const;
  void SetEdgeWidth(std::int32_t value);
  std::int32_t EdgeHeight() const;
  void SetEdgeHeight(std::int32_t value);
  std::int32_t BorderWidth() const;
  void SetBorderWidth(std::int32_t value);
  std::int32_t BorderHeight() const;
  void SetBorderHeight(std::int32_t value);
  std::int32_t VScrollWidth() const;
  void SetVScrollWidth(std::int32_t value);
  std::int32_t HScrollHeight() const;
  void SetHScrollHeight(std::int32_t value);
  std::uint8_t PropertyDialogPlacement() const;  // 1 active form, 2 screen
  void SetPropertyDialogPlacement(std::uint8_t value);
  TResampleFilter DefaultResampleFilter() const;
  void SetDefaultResampleFilter(TResampleFilter value);

private:
  friend void DebugLog(const std::string& message, bool newSection);

  TKXSettingsData& Data();
  const TKXSettingsData& Data() const;

  bool isMaster_;
  TKXVersion version_;
  // Owned by a master; a forwarding instance keeps one only for the time no
  // master exists, so that it never reads freed settings.
  std::unique_ptr<TKXSettingsData> data_;
};

// The process-wide settings; null before StaticInit and after StaticFinal.
TKXGlobalSettings* SettingsInstance();

// Counted start-up and shut-down of the library's process-wide objects. The
// first StaticInit creates them; the matching last StaticFinal unloads the
// plug-ins and frees them. They live above the units whose plug-ins and
// engine they load (lib/startup), so that the settings need neither.
void StaticInit();
void StaticFinal();

// How the settings object loads one plug-in: from a file or folder, and
// from the executable's folder. The start-up routines give the loaders of
// the plug-ins this build has; a plug-in without one never loads.
struct TKXPlugInLoader {
  bool (*initialize)(const std::string& path, bool raiseOnFailure) = nullptr;
  bool (*initializeFromExeFolder)(bool useExeFolder, bool raiseOnFailure) = nullptr;
};
void SetPlugInLoader(TKXPlugIn plugIn, TKXPlugInLoader loader);

// The start-up routines' part of the settings: the process-wide instance
// (with the instance list and the platform log's route into the debug log)
// is made and freed here.
void CreateProcessSettings();
void FreeProcessSettings();

// Appends message and "\r\n" to DebugLogText while the log is enabled and
// not above 10000 characters; a new section starts with an empty line unless
// the log is empty. Never raises.
void DebugLog(const std::string& message, bool newSection = false);

// One line about the library (kind 0), its plug-ins (1 to 7) or its file
// format engines (8 to 14); empty for any other kind. May load plug-ins on
// demand to tell whether they are available.
std::string DiagnosticText(std::int32_t kind);

}  // namespace rastova
