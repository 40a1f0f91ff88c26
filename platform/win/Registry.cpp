#include "platform/win/Registry.h"

#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/win/IniFile.h"
#include "platform/win/System.h"

namespace rastova::win {
namespace {

std::string HomeFolder() {
  const std::string home = GetEnvironmentVariable("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

// $XDG_CONFIG_HOME when it is an absolute path (a relative one is ignored,
// as the base-directory convention says), else ~/.config.
std::string ConfigFolder() {
  const std::string config = GetEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.starts_with('/')) return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

std::string RegistryFileName() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/Quillfen/Rastova.conf";
}

std::string ReadRegistryString(const std::string& key, const std::string& value,
                               TRegistryRoot /*the current user is the only root*/) {
  const std::string fileName = RegistryFileName();
  if (fileName.empty()) return {};
  const std::optional<TIniFile> file = TIniFile::Load(fileName);
  if (!file) return {};
  return file->Value(key, value).value_or(std::string());
}

}  // namespace rastova::win
