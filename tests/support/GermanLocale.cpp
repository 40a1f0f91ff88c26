#include "tests/support/GermanLocale.h"

#include <cstdlib>
#include <string>

namespace rastova::test {

bool CompileGermanLocale(const std::filesystem::path& folder) {
  // glibc looks the locale up under its normalised name.
  const std::filesystem::path target = folder / "de_DE.utf8";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string command = "localedef -i de_DE -f UTF-8 '" + target.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(target / "LC_NUMERIC");
}

}  // namespace rastova::test
