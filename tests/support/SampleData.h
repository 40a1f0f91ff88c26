#pragma once
// Where the sample photos and videos are: the folder scripts/install-deps
// filled, named by RASTOVA_DATA_DIR in the environment, else the one the
// build was configured with (the script's own default unless told
// otherwise). Every build lane reads the same folder.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace rastova::test {

inline std::filesystem::path SampleFile(const std::string& name) {
  const char* folder = std::getenv("RASTOVA_DATA_DIR");
  return std::filesystem::path(folder && *folder ? folder : RASTOVA_DATA_DIR) / name;
}

}  // namespace rastova::test
