#pragma once
// Cascades built into the plug-in at build time, so that it reads no data
// file at run time.

#include <string_view>

namespace kxvision {

// The built-in cascade's text for a name without the leading ":"; empty
// when there is none of that name.
std::string_view EmbeddedCascade(std::string_view name);

}  // namespace kxvision
