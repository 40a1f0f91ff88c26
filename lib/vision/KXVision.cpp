#include "lib/vision/KXVision.h"

#include <filesystem>

#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVisionCalls.h"
#include "platform/win/Module.h"
#include "platform/win/ModuleTrust.h"
#include "platform/win/Paths.h"
#include "platform/win/System.h"
#include "platform/win/SystemLog.h"
#include "platform/win/Text.h"
#include "platform/win/VersionNote.h"

namespace rastova {
namespace {

// What tells the two plug-ins' loaders apart.
struct TPlugInKind {
  TKXPlugIn plugIn;
  const char* header;
  const char* logName;           // starts the version, create and mismatch lines
  const char* factoryName;
  bool searchBareNamesAfterFolder;
  const char* failureMessage;    // formatted with the expected version
};

constexpr TPlugInKind kVisionKind{
    kxpiKXVision,
    "KXVISION INITIALIZATION...",
    "KXVision",
    kKXVisionFactoryName,
    true,
    "A required library file (kxvision.dll) has not been initialized or is outdated (Version expected: %s)"};

constexpr TPlugInKind kKXLibKind{
    kxpiKXLib,
    "KXLIB INITIALIZATION...",
    "KXLib",
    kKXLibFactoryName,
    false,
    "A required library file (kxvision.dll, kxvision32.dll, kxlib.dll or kxlib32.dll) was not found, or is "
    "outdated (Version expected: %s)"};

void CallFactory(void* factory, TKXVisionRef<TKXVisionLibrary>& root) {
  reinterpret_cast<TKXVisionLibraryCreate>(factory)("", "", root.Receive());
}

void CallFactory(void* factory, TKXVisionRef<TKXLibLibrary>& root) {
  reinterpret_cast<TKXLibLibraryCreate>(factory)(root.Receive());
}

bool NamesDllFile(const std::string& path) {
  return win::SameText(std::filesystem::path(path).extension().string(), ".dll");
}

std::string LogText(const char* logName, const char* rest) { return std::string(logName) + rest; }

// A name with a folder part; a bare name goes to the system's search order.
bool NamesAPath(const std::string& fileName) { return fileName.find('/') != std::string::npos; }

std::string FileVersionOf(const std::string& fileName) {
  const auto version = win::ReadFileVersion(fileName);
  return version ? win::FileVersionText(*version) : std::string();
}

// The state and steps of one plug-in's loader. Root is the plug-in's root
// interface.
template <typename Root>
class TPlugInLoader {
public:
  explicit TPlugInLoader(const TPlugInKind& kind) : kind_(kind) {}

  TKXVisionRef<Root> GetLibrary() {
    win::TCriticalSectionGuard guard(PlugInLock());
    if (!module_.Loaded()) Load({}, false);
    return root_;
  }

  bool Initialize(const std::string& path, bool raiseOnFailure) {
    win::TCriticalSectionGuard guard(PlugInLock());
    if (!(module_.Loaded() && root_)) Load(path, false);
    bool success = module_.Loaded() && root_;
    // A module is accepted once both versions were checked, however it was
    // loaded; one that fails either check, or cannot answer, goes again.
    if (success && !versionChecked_) {
      success = fileVersion_ == kKXPlugInVersion && VersionAnswers();
      if (success) {
        versionChecked_ = true;
      } else {
        RejectVersion();
      }
    }
    if (success) {
      if (TKXGlobalSettings* settings = SettingsInstance()) settings->AddLoadedPlugIn(kind_.plugIn);
    } else if (raiseOnFailure) {
      throw EKXException(KXFormat(kind_.failureMessage, kKXPlugInVersion));
    }
    return success;
  }

  bool InitFromExeFolder(bool useExeFolder, bool raiseOnFailure) {
    const bool fromExeFolder = useExeFolder && !win::RunningModuleIsLibrary();
    return Initialize(fromExeFolder ? win::ExecutableFolder() : std::string(), raiseOnFailure);
  }

  void Load(std::string path, bool reload) {
    win::TCriticalSectionGuard guard(PlugInLock());
    if (reload) Unload();
    if (module_.Loaded()) return;
    DebugLog(kind_.header, true);
    if (TKXGlobalSettings* settings = SettingsInstance()) {
      if (!settings->AllowPlugInLoad(kind_.plugIn, path)) return;
    }
    if (!path.empty() && NamesDllFile(path)) {
      LoadFile(path);
      return;
    }
    TryCandidates(path);
    if (kind_.searchBareNamesAfterFolder) TryCandidates({});
  }

  void TryCandidates(const std::string& folder) {
    const std::string prefix = win::IncludeTrailingPathDelimiter(folder);
    for (std::string_view name : PlugInFileNames) LoadFile(prefix + std::string(name));
  }

  void LoadFile(const std::string& fileName) {
    win::TCriticalSectionGuard guard(PlugInLock());
    if (module_.Loaded()) return;
    if (win::RunningModuleIsLibrary()) LoadAndLog(win::RunningModuleFolder() + fileName);
    if (!module_.Loaded()) LoadAndLog(fileName);
    if (!module_.Loaded()) return;

    const std::string moduleFileName = module_.FileName();
    fileVersion_ = FileVersionOf(moduleFileName);
    DebugLog(LogText(kind_.logName, " Version: ") + fileVersion_);

    factory_ = module_.Export(kind_.factoryName);
    if (factory_) {
      root_.Reset();
      CallFactory(factory_, root_);
    }
    // A module that makes no root is as useless as one without the factory:
    // it goes, so that the next candidate gets its turn.
    if (root_) {
      DebugLog(LogText(kind_.logName, " Create: ok"));
    } else {
      Unload();
      DebugLog(LogText(kind_.logName, " Create: FAILED"));
    }
    if (!moduleFileName.empty()) DebugLog("Path: " + moduleFileName);
  }

  void Unload() {
    win::TCriticalSectionGuard guard(PlugInLock());
    if (!module_.Loaded()) return;
    versionChecked_ = false;
    root_.Reset();
    factory_ = nullptr;
    module_.Reset();
  }

  std::string GetVersion() {
    win::TCriticalSectionGuard guard(PlugInLock());
    return root_ ? kxv::GetInfo(*root_, 1) : std::string();
  }

private:
  // Whether the plug-in answers its own version query with the expected
  // version; a failing query counts as a wrong answer.
  bool VersionAnswers() {
    try {
      return GetVersion() == kKXPlugInVersion;
    } catch (const EKXException&) {
      return false;
    }
  }

  // A file named by path runs no code of its own until it is found
  // trustworthy and of the expected version; a bare name is left to the
  // system's library search order, whose folders only the administrator and
  // the user's own environment can fill.
  void LoadAndLog(const std::string& fileName) {
    std::string loadName = fileName;
    if (NamesAPath(fileName)) {
      loadName = VettedFile(fileName);
      if (loadName.empty()) return;
    }
    module_ = win::TModule::Load(loadName);
    DebugLog(fileName + ": " + std::to_string(module_.HandleValue()));
  }

  // The real path of `fileName` when it may be loaded; empty when it may
  // not, after saying why. A missing file logs the failed load as before.
  std::string VettedFile(const std::string& fileName) {
    std::error_code error;
    if (!std::filesystem::exists(fileName, error)) {
      DebugLog(fileName + ": 0");
      return {};
    }
    std::string refusal;
    const std::string resolved = win::TrustedModulePath(fileName, refusal);
    if (resolved.empty()) {
      win::SystemLog(fileName + ": not loaded: " + refusal);
      return {};
    }
    fileVersion_ = FileVersionOf(resolved);
    if (fileVersion_ != kKXPlugInVersion) {
      const std::string has = fileVersion_.empty() ? "no version note" : "version " + fileVersion_;
      win::SystemLog(fileName + ": not loaded: it has " + has + ", " + kKXPlugInVersion + " is expected");
      LogVersionMismatch();
      return {};
    }
    return resolved;
  }

  // Logs the refusal and unloads; nothing here may escape.
  void RejectVersion() noexcept {
    try {
      LogVersionMismatch();
      Unload();
    } catch (...) {
    }
  }

  void LogVersionMismatch() {
    DebugLog("Version MISMATCH");
    DebugLog(LogText(kind_.logName, " Expected Version: ") + kKXPlugInVersion);
    DebugLog(LogText(kind_.logName, " File Version: ") + fileVersion_);
  }

  const TPlugInKind& kind_;
  // Declared before the root, so that at exit the root is released while
  // its code is still loaded.
  win::TModule module_;
  TKXVisionRef<Root> root_;
  std::string fileVersion_;
  void* factory_ = nullptr;
  // Both versions of the loaded module were found right.
  bool versionChecked_ = false;
};

TPlugInLoader<TKXVisionLibrary>& VisionLoader() {
  static TPlugInLoader<TKXVisionLibrary> loader(kVisionKind);
  return loader;
}

TPlugInLoader<TKXLibLibrary>& KXLibLoader() {
  static TPlugInLoader<TKXLibLibrary> loader(kKXLibKind);
  return loader;
}

}  // namespace

win::TCriticalSection& PlugInLock() {
  static win::TCriticalSection lock;
  return lock;
}

TKXVisionRef<TKXVisionLibrary> KXVisionGetLibrary() { return VisionLoader().GetLibrary(); }
bool KXVisionInitialize(const std::string& path, bool raiseOnFailure) {
  return VisionLoader().Initialize(path, raiseOnFailure);
}
bool KXVisionInitFromExeFolder(bool useExeFolder, bool raiseOnFailure) {
  return VisionLoader().InitFromExeFolder(useExeFolder, raiseOnFailure);
}
void KXVisionLoad(const std::string& path, bool reload) { VisionLoader().Load(path, reload); }
void KXVisionLoadFile(const std::string& fileName) { VisionLoader().LoadFile(fileName); }
void KXVisionTryCandidates(const std::string& folder) { VisionLoader().TryCandidates(folder); }
void KXVisionUnload() { VisionLoader().Unload(); }
std::string KXVisionGetVersion() { return VisionLoader().GetVersion(); }
std::string KXVisionNotInitializedText() { return KXFormat(kVisionKind.failureMessage, kKXPlugInVersion); }

TKXVisionRef<TKXLibLibrary> KXLibGetLibrary() { return KXLibLoader().GetLibrary(); }
bool KXLibInitialize(const std::string& path, bool raiseOnFailure) {
  return KXLibLoader().Initialize(path, raiseOnFailure);
}
bool KXLibInitFromExeFolder(bool useExeFolder, bool raiseOnFailure) {
  return KXLibLoader().InitFromExeFolder(useExeFolder, raiseOnFailure);
}
void KXLibLoad(const std::string& path, bool reload) { KXLibLoader().Load(path, reload); }
void KXLibLoadFile(const std::string& fileName) { KXLibLoader().LoadFile(fileName); }
void KXLibUnload() { KXLibLoader().Unload(); }
std::string KXLibGetVersion() { return KXLibLoader().GetVersion(); }

}  // namespace rastova
