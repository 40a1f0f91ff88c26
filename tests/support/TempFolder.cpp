/*
 * Gives tests scoped resources: a folder of their own and a changed environment variable, both set
 * up in a constructor and undone in the destructor. It also lists deleted files the process still
 * holds open, by reading the links in /proc/self/fd. Nested scopes for one variable restore it
 * properly only when they end in reverse order.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace rastova::test {

TTempFolder::TTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rastova-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buffer.data();
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TTempFolder::Write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

TScopedEnv::TScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  const char* old = std::getenv(name);
  hadValue_ = old != nullptr;
  // Copied before the change below, because setenv may invalidate the pointer getenv gave.
  if (old) oldValue_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TScopedEnv::~TScopedEnv() {
  if (hadValue_) {
    setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::vector<TOpenDeletedFile> OpenDeletedFilesIn(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const std::string suffix = " (deleted)";
  std::vector<TOpenDeletedFile> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (target.size() <= suffix.size() || target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const fs::path oldName = target.substr(0, target.size() - suffix.size());
    // Direct children only: a file in a subfolder has another parent path.
    if (oldName.parent_path() == folder) files.push_back({entry.path(), oldName});
  }
  return files;
}

}  // namespace rastova::test
