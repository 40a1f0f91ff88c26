#include "app/uKXVisionPath.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/vision/KXVision.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/ModuleTrust.h"
#include "platform/win/Paths.h"
#include "platform/win/System.h"
#include "platform/win/SystemLog.h"
#include "platform/win/Text.h"

namespace {

namespace fs = std::filesystem;
using rastova::TKXPlugIn;
using rastova::win::IncludeTrailingPathDelimiter;
using rastova::win::TFileDescriptor;

constexpr char kRegistryKey[] = "SOFTWARE\\Quillfen\\Rastova";
constexpr char kRastovaPathValue[] = "RastovaPath";
constexpr char kKXVisionPathValue[] = "KXVisionPath";
constexpr char kDataRastovaFolder[] = "Rastova/";
constexpr char kDataKXVisionFolder[] = "Rastova/KXVision/";
constexpr char kKXVisionUnderRastova[] = "KXVision/";
constexpr char kKXVisionFile[] = "Binaries/kxvision.dll";
constexpr std::array<const char*, 4> kSearchFolders = {"", "../../Binaries/", "../", "../../"};
constexpr char kDisqualifyingName[] = "KXLIB";

struct TPlugInFile {
  TKXPlugIn plugIn;
  const char* path;  // relative to the library's folder
};

// The files that follow the vision plug-in and the codec plug-in, in the
// order they are copied.
constexpr std::array<TPlugInFile, 5> kOtherPlugInFiles = {{
    {rastova::kxpiLanguages, "DLL/Languages/kxlang32.dll"},
    {rastova::kxpiPDFium, "DLL/PDF/kxpdf32.dll"},
    {rastova::kxpiWebP, "DLL/WebP/kxwebp32.dll"},
    {rastova::kxpiSevenZip, "DLL/Zip/kx7zip32.dll"},
    {rastova::kxpiHeif, "DLL/Heif/kxheif32.dll"},
}};
constexpr char kKXLibFile[] = "DLL/kxlib32.dll";

bool FileExists(const std::string& fileName) {
  std::error_code error;
  return !fileName.empty() && fs::is_regular_file(fileName, error);
}

bool FolderExists(const std::string& folder) {
  std::error_code error;
  return !folder.empty() && fs::is_directory(folder, error);
}

void SwitchDebugLogOn() {
  if (rastova::TKXGlobalSettings* settings = rastova::SettingsInstance()) settings->SetDebugLogEnabled(true);
}

std::string RegistryFolder(const char* value) {
  return IncludeTrailingPathDelimiter(ReadRegistryString(kRegistryKey, value));
}

// Folders of the operating system and of installed packages: a program
// installed there is shared by every user, so no run of it writes beside it,
// not even one as root.
bool IsSystemFolder(const std::string& folder) {
  constexpr std::array<std::string_view, 10> kSystemTrees = {"/usr/", "/bin/",  "/sbin/", "/lib/", "/lib32/",
                                                             "/lib64/", "/libx32/", "/opt/", "/etc/", "/boot/"};
  std::error_code error;
  const std::string real = IncludeTrailingPathDelimiter(fs::weakly_canonical(folder, error).string());
  if (error || real == "/") return !error;
  return std::any_of(kSystemTrees.begin(), kSystemTrees.end(),
                     [&](std::string_view tree) { return real.starts_with(tree); });
}

// Whether copies may be put next to the executable; says why not in the log.
bool ExeFolderTakesCopies(const std::string& fileName) {
  const std::string folder = rastova::win::ExecutableFolder();
  const char* reason = nullptr;
  if (IsSystemFolder(folder))
    reason = "is a system folder";
  else if (access(folder.c_str(), W_OK) != 0)
    reason = "is not writable by this user";
  if (!reason) return true;
  rastova::DebugLog("Copy of " + fileName + " skipped: " + folder + " " + reason);
  return false;
}

// The first existing `relative` folder under the all-users data folders.
std::string DataFolderHolding(const char* relative) {
  for (const std::string& data : rastova::win::AllUsersDataFolders())
    if (FolderExists(data + relative)) return data + relative;
  return {};
}

bool NameIsDisqualified(const std::string& fileName) {
  const std::string name = rastova::win::UpperCase(fs::path(fileName).filename().string());
  return name.find(kDisqualifyingName) != std::string::npos;
}

// A plug-in file is code: one that others could have planted or changed is
// neither returned nor copied (a copy would make it ours). Says why.
bool MayBeLoaded(const std::string& fileName, const char* outcome) {
  std::string refusal;
  if (!rastova::win::TrustedModulePath(fileName, refusal).empty()) return true;
  rastova::win::SystemLog(fileName + ": " + outcome + ": " + refusal);
  return false;
}

bool CopyContents(const TFileDescriptor& from, TFileDescriptor& to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!to.Write(buffer.data(), static_cast<std::size_t>(got))) return false;
  }
}

// Copies source to a temporary name beside target, then renames it over
// target: readers see the old file or the whole new one, never a part.
bool ReplaceWithCopy(const std::string& source, const std::string& target) {
  TFileDescriptor from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!from.Valid() || fstat(from.Get(), &info) != 0) return false;

  const fs::path targetPath(target);
  // Appended piecewise: GCC 12 at -O3 reports a false -Wrestrict for "." + name.
  std::string hiddenName = ".";
  hiddenName += targetPath.filename().string();
  hiddenName += ".XXXXXX";
  std::string pattern = (targetPath.parent_path() / hiddenName).string();
  TFileDescriptor to(mkostemp(pattern.data(), O_CLOEXEC));
  if (!to.Valid()) return false;
  const bool written = CopyContents(from, to) && fchmod(to.Get(), info.st_mode & 0777) == 0 &&
                       fsync(to.Get()) == 0;
  if (to.Close() && written && rename(pattern.c_str(), target.c_str()) == 0) return true;
  unlink(pattern.c_str());
  return false;
}

}  // namespace

std::string LocateKXVisionDLL() {
  EnsurePlugInFiles({rastova::kxpiKXVision});
  SwitchDebugLogOn();
  const std::string base = rastova::win::ExecutableFolder();
  for (const char* relative : kSearchFolders) {
    std::string found = FindPlugInIn(base + relative);
    if (!found.empty()) return found;
  }
  // The installed layout keeps the plug-in in a module folder of its own.
  return FindPlugInIn(rastova::win::InstalledModuleFolder());
}

bool EnsurePlugInFiles(rastova::TKXPlugIns plugIns) {
  SwitchDebugLogOn();
  bool result = true;
  if (plugIns.Contains(rastova::kxpiKXVision)) {
    // An installed plug-in decides (it replaces one of another size); without
    // one, a plug-in already next to the executable will do.
    const std::string installed = KXVisionFolder() + kKXVisionFile;
    result = FileExists(installed) ? CopyNextToExe(installed) : FileExists(ExeFolderFile(kKXVisionFile));
    if (result) plugIns.Exclude(rastova::kxpiKXLib);
  }
  if (plugIns.Contains(rastova::kxpiKXLib) && !FileExists(ExeFolderFile(kKXVisionFile))) {
    if (!CopyNextToExe(RastovaFolder() + kKXLibFile)) result = false;
  }
  for (const TPlugInFile& file : kOtherPlugInFiles) {
    if (plugIns.Contains(file.plugIn) && !CopyNextToExe(RastovaFolder() + file.path)) result = false;
  }
  return result;
}

bool CopyNextToExe(const std::string& source) {
  const std::string target = ExeFolderFile(source);
  const bool same = !rastova::win::KeyIsDown(rastova::win::TKey::Shift) && SameFileSize(source, target);
  if (same) return true;
  if (!FileExists(source) || !MayBeLoaded(source, "not copied") ||
      !ExeFolderTakesCopies(fs::path(source).filename().string()))
    return false;
  return ReplaceWithCopy(source, target);
}

std::string FindPlugInIn(const std::string& folder) {
  for (std::string_view name : rastova::PlugInFileNames) {
    const std::string candidate = IncludeTrailingPathDelimiter(folder) + std::string(name);
    if (FileExists(candidate) && !NameIsDisqualified(candidate) && MayBeLoaded(candidate, "skipped")) return candidate;
  }
  return {};
}

std::string ExeFolderFile(const std::string& fileName) {
  return rastova::win::ExecutableFolder() + fs::path(fileName).filename().string();
}

bool SameFileSize(const std::string& a, const std::string& b) {
  if (!FileExists(a) || !FileExists(b)) return false;
  std::error_code errorA;
  std::error_code errorB;
  const std::uintmax_t sizeA = fs::file_size(a, errorA);
  const std::uintmax_t sizeB = fs::file_size(b, errorB);
  return (errorA ? 0 : sizeA) == (errorB ? 0 : sizeB);
}

std::string RastovaFolder() {
  const std::string configured = RegistryFolder(kRastovaPathValue);
  if (FolderExists(configured)) return configured;
  const std::string underData = DataFolderHolding(kDataRastovaFolder);
  return underData.empty() ? rastova::win::AllUsersDataFolder() + kDataRastovaFolder : underData;
}

std::string KXVisionFolder() {
  const std::string configured = RegistryFolder(kKXVisionPathValue);
  if (FolderExists(configured)) return configured;
  const std::string underData = DataFolderHolding(kDataKXVisionFolder);
  if (!underData.empty()) return underData;
  return RastovaFolder() + kKXVisionUnderRastova;
}
