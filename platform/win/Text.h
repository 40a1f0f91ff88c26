#pragma once
// Case rules for names we compare: ASCII letters only, whatever the
// process locale says, so that a name means the same on every machine.

#include <string>
#include <string_view>

namespace rastova::win {

std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);

// Equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// `text` starts with `prefix`, ignoring the case of ASCII letters.
bool StartsWithText(std::string_view text, std::string_view prefix);

}  // namespace rastova::win
