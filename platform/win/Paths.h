#pragma once
// Small helpers for folder texts.

#include <string>

namespace rastova::win {

// `folder` with a "/" at its end; an empty text stays empty (it names no
// folder, and "/" would name the root).
std::string IncludeTrailingPathDelimiter(std::string folder);

}  // namespace rastova::win
