#pragma once
// Read-only per-user configuration that stands in for the registry.
//
// Every key of the current user lives in one INI-style file (see IniFile.h):
//   <config>/Quillfen/Rastova.conf
// where <config> is $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config ($HOME, or the password database's home folder).
// A key is a section named by the key path ("[SOFTWARE\Quillfen\Rastova]"),
// its values are name=value lines. Key and value names match without regard
// to letter case. The file is never created or written.

#include <string>

namespace rastova::win {

enum class TRegistryRoot { CurrentUser };

// Full name of the file that holds the current user's keys; empty when no
// home folder is known.
std::string RegistryFileName();

// The text of `value` under `key`; empty for a missing file, key or value.
std::string ReadRegistryString(const std::string& key, const std::string& value,
                               TRegistryRoot root = TRegistryRoot::CurrentUser);

}  // namespace rastova::win
