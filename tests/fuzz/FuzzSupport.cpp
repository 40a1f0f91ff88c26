/*
 * Turns raw fuzz input into a file on disk or into small numbers taken byte by byte, and does the
 * setup that must happen once.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/settings/kxSettings.h"
#include "lib/vision/KXVision.h"
#include "platform/win/System.h"

namespace rastova::fuzz {
namespace {

const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "rastova-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

std::string WriteScratchFile(const std::uint8_t* data, std::size_t size, const std::string& extension) {
  const std::filesystem::path file = ScratchFolder() / ("input" + extension);
  // The temporary stream closes at the end of this statement, before the name is returned.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  return file.string();
}

void StartLibrary(bool withPlugIn) {
  // The static initialiser runs once, so only the first call's withPlugIn counts.
  static const bool started = [withPlugIn] {
    StaticInit();
    if (withPlugIn && !KXVisionInitialize(win::ExecutableFolder() + "kxvision.dll", false)) {
      std::fprintf(stderr, "the vision plug-in does not load from %s\n", win::ExecutableFolder().c_str());
      std::exit(1);
    }
    return true;
  }();
  (void)started;
}

int TInput::Pick(int low, int high) {
  if (used_ >= size_) return low;
  const int span = high - low + 1;
  // Pick(-8, 8) spans 17 values, so byte 20 gives -8 + 20 % 17 = -5.
  return low + data_[used_++] % span;
}

}  // namespace rastova::fuzz
