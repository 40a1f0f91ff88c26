#pragma once
// Finds the vision plug-in file before the library loads it.
//
// The installed plug-in (under the folders that the configuration's
// "RastovaPath" and "KXVisionPath" values name, or under the first all-users
// data folder that holds one) is first copied next to the executable when it
// is missing there, differs in size, or Shift is held; then a short list of
// folders around the executable is searched, and last the installed layout's
// module folder. A file that others could have planted or changed (see
// platform/win/ModuleTrust.h) is neither copied nor returned, and the system
// log says why. No copy is made into a system folder or a folder this user
// cannot write: the debug log says so, and the search goes on. Nothing here
// raises: what cannot be found or copied gives an empty text or false.
// Folder texts end with '/'.

#include <string>

#include "lib/settings/kxSettings.h"
#include "platform/win/Registry.h"

using rastova::win::ReadRegistryString;

// Full file name of the vision plug-in, or empty. Switches the debug log on.
std::string LocateKXVisionDLL();

// Brings the requested plug-in files next to the executable; true when every
// one of them is in place.
bool EnsurePlugInFiles(rastova::TKXPlugIns plugIns);

// Copies `source` into the executable's folder unless the file there has the
// same size (and Shift is not held), or that folder takes no copies. The copy replaces the target in one step,
// so an interrupted copy never leaves half a file. True when the file there
// is the same size as the source or was copied.
bool CopyNextToExe(const std::string& source);

// The first vision plug-in candidate present in `folder`, or empty.
std::string FindPlugInIn(const std::string& folder);

// The executable's folder followed by the name part of `fileName`.
std::string ExeFolderFile(const std::string& fileName);

// Both files exist and have the same size.
bool SameFileSize(const std::string& a, const std::string& b);

// The library's installation folder.
std::string RastovaFolder();

// The vision plug-in's installation folder.
std::string KXVisionFolder();
