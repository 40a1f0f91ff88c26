/*
 * Writes an output under a hidden temporary name and puts it in the target's place in one step.
 * Create makes the temporary file, the caller fills it through OpenName, and Commit renames it
 * over the target. Until that rename the target is untouched, and an object destroyed without a
 * successful Commit removes its temporary file.
 */
#include "platform/win/ReplacingFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/SystemLog.h"

namespace rastova::win {
namespace {

// The process's umask, read without changing it (umask() would, for every
// thread at once).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For "Umask:" followed by a tab and 0022, stoul skips the tab and reads octal 022, so Create
    // gives the file mode 0644.
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

// For /a/out.svg this gives /a/.out.svg.XXXXXX. Staying in the target's folder matters because
// rename cannot cross file systems.
std::string TemporaryPattern(const std::string& target) {
  const std::filesystem::path path(target);
  // Appended piecewise: GCC 12 at -O3 reports a false -Wrestrict for "." + name.
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  return (path.parent_path() / hidden).string();
}

bool Fail(std::string* error, std::string_view object, std::string_view call) {
  // Saved first, as logging may change errno, and put back at the end for the caller.
  const int code = errno;
  const std::string line = LogSystemError(object, call, code);
  if (error) *error = line;
  errno = code;
  return false;
}

}  // namespace

std::unique_ptr<TReplacingFile> TReplacingFile::Create(const std::string& target, std::string* error) {
  std::string pattern = TemporaryPattern(target);
  TFileDescriptor descriptor(mkostemp(pattern.data(), O_CLOEXEC));
  if (!descriptor.Valid()) {
    Fail(error, pattern, "create");
    return nullptr;
  }
  // mkostemp makes the file 0600; an output gets the user's usual mode.
  if (fchmod(descriptor.Get(), 0666 & ~CurrentUmask()) != 0) {
    Fail(error, pattern, "chmod");
    unlink(pattern.c_str());
    return nullptr;
  }
  return std::make_unique<TReplacingFile>(TKey{}, std::move(descriptor), std::move(pattern), target);
}

TReplacingFile::TReplacingFile(TKey, TFileDescriptor descriptor, std::string temporary, std::string target)
    : descriptor_(std::move(descriptor)), temporary_(std::move(temporary)), target_(std::move(target)) {}

TReplacingFile::~TReplacingFile() {
  if (!committed_) unlink(temporary_.c_str());
}

std::string TReplacingFile::OpenName() const { return "/proc/self/fd/" + std::to_string(descriptor_.Get()); }

bool TReplacingFile::Commit(std::string* error) {
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete contents. A failure at any step leaves committed_ false, so the destructor still
  // unlinks the temporary file.
  if (fsync(descriptor_.Get()) != 0) return Fail(error, target_, "fsync");
  if (!descriptor_.Close()) return Fail(error, target_, "close");
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(error, target_, "rename");
  committed_ = true;
  return true;
}

bool NamesSameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace rastova::win
