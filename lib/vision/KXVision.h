#pragma once
// Loaders of the run-time plug-ins: the vision plug-in (kxvision.dll) and its
// twin, the codec plug-in (KXLib).
//
// A loader finds a module among PlugInFileNames (in a folder, then through
// the system's library search order), creates the plug-in's root through its
// factory export and, in KXVisionInitialize, accepts the plug-in only when
// both its file's version note and its own version text read "10.0.0.0".
// Every step goes to the debug log. Loading is serialised by PlugInLock.
//
// Unloading frees the plug-in's code: release every object taken from a
// plug-in before it is unloaded (StaticFinal unloads both).

#include <array>
#include <string>
#include <string_view>

#include "lib/vision/KXVisionInterfaces.h"
#include "platform/win/CriticalSection.h"

namespace rastova {

// Candidate file names, in the order they are tried.
inline constexpr std::array<std::string_view, 4> PlugInFileNames = {
    "kxvision.dll", "kxvision32.dll", "kxlib.dll", "kxlib32.dll"};

// The version a plug-in must have to be accepted.
inline constexpr char kKXPlugInVersion[] = "10.0.0.0";

win::TCriticalSection& PlugInLock();

// The root, loading without a folder when nothing is loaded yet; no version
// check here (KXVisionInitialize still checks a module loaded this way).
// Empty when nothing could be loaded.
TKXVisionRef<TKXVisionLibrary> KXVisionGetLibrary();
// Loads from `path` (a folder, a ".dll" file, or empty), checks the version
// and marks the plug-in loaded in the settings. A module is accepted only
// once its file version and its own answer (getInfo kind 1) both read
// "10.0.0.0"; one that fails either, or whose query fails, is unloaded. On
// failure returns false, or raises EKXException when raiseOnFailure is set.
bool KXVisionInitialize(const std::string& path, bool raiseOnFailure);
// KXVisionInitialize with the executable's folder when useExeFolder is set
// and the running code is an executable, else with an empty path.
bool KXVisionInitFromExeFolder(bool useExeFolder, bool raiseOnFailure);
// The locked loading step; does nothing while a module is loaded, unless
// reload unloads it first.
void KXVisionLoad(const std::string& path, bool reload);
// Loads one file and creates the root; a module without the factory, or
// whose factory leaves the root empty, is unloaded again.
void KXVisionLoadFile(const std::string& fileName);
// Tries every name of PlugInFileNames in `folder` (empty: bare names).
void KXVisionTryCandidates(const std::string& folder);
// Releases the root and unloads the module; the file version stays.
void KXVisionUnload();
// The plug-in's own version text; empty without a root.
std::string KXVisionGetVersion();
// The text raised where the vision plug-in is needed but was not accepted.
std::string KXVisionNotInitializedText();

TKXVisionRef<TKXLibLibrary> KXLibGetLibrary();
bool KXLibInitialize(const std::string& path, bool raiseOnFailure);
bool KXLibInitFromExeFolder(bool useExeFolder, bool raiseOnFailure);
void KXLibLoad(const std::string& path, bool reload);
void KXLibLoadFile(const std::string& fileName);
void KXLibUnload();
std::string KXLibGetVersion();

}  // namespace rastova
