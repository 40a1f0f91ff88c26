#pragma once
// A German locale (decimal comma) for tests of locale-proof output, built
// with localedef into a private folder: the machine need not have it.

#include <filesystem>

namespace rastova::test {

inline constexpr char kGermanLocale[] = "de_DE.UTF-8";

// Compiles de_DE.UTF-8 into `folder`, the value LOCPATH must then hold;
// false when the locale sources or localedef are missing.
bool CompileGermanLocale(const std::filesystem::path& folder);

}  // namespace rastova::test
