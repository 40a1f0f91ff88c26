#pragma once
// Internal to the capture-graph layer: subtypes by name in configuration.

#include <string_view>

#include "platform/com/Guid.h"

namespace rastova::dshow {

// "RGB24", "RGB32", "RGB565", "RGB555", "RGB8", "ARGB32" (any letter case),
// or four characters taken as a FOURCC subtype as written.
bool SubtypeFromText(std::string_view text, com::GUID& subtype);

}  // namespace rastova::dshow
