#pragma once
// A private folder under the system's temporary folder, removed with
// everything in it when the object goes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rastova::test {

class TTempFolder {
public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes a file below the folder (creating its folders) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;

private:
  std::filesystem::path path_;
};

// Files this process holds open whose names in `folder` are already gone,
// as their /proc/self/fd entries: the link text names the file's old path
// followed by " (deleted)", and stat() on the entry reaches the file.
struct TOpenDeletedFile {
  std::filesystem::path entry;    // /proc/self/fd/<n>
  std::filesystem::path oldName;  // where the file was created
};
std::vector<TOpenDeletedFile> OpenDeletedFilesIn(const std::filesystem::path& folder);

// Sets (or, given std::nullopt, unsets) an environment variable for as long
// as it lives, then restores it.
class TScopedEnv {
public:
  TScopedEnv(const char* name, std::optional<std::string> value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  std::string name_;
  bool hadValue_;
  std::string oldValue_;
};

}  // namespace rastova::test
