/*
 * Turns a configured name into a subtype: first the RGB table, then the FOURCC rule; `subtype`
 * stays untouched on false.
 */
#include "platform/dshow/SubtypeNames_p.h"

#include "platform/com/MediaType.h"
#include "platform/win/Text.h"

namespace rastova::dshow {

bool SubtypeFromText(std::string_view text, com::GUID& subtype) {
  struct TNamed {
    const char* name;
    com::GUID subtype;
  };
  static constexpr TNamed kRgb[] = {
      {"RGB24", com::MEDIASUBTYPE_RGB24},   {"RGB32", com::MEDIASUBTYPE_RGB32},
      {"RGB565", com::MEDIASUBTYPE_RGB565}, {"RGB555", com::MEDIASUBTYPE_RGB555},
      {"RGB8", com::MEDIASUBTYPE_RGB8},     {"ARGB32", com::MEDIASUBTYPE_ARGB32},
  };
  // The table goes first because "RGB8" also has four characters and would otherwise become a
  // FOURCC.
  for (const TNamed& entry : kRgb) {
    if (win::SameText(entry.name, text)) {
      subtype = entry.subtype;
      return true;
    }
  }
  if (text.size() != 4) return false;
  // The first character lands in the lowest byte: "YUY2" gives 0x32595559.
  subtype = com::FourCCSubtype(com::DWORD(std::uint8_t(text[0])) | com::DWORD(std::uint8_t(text[1])) << 8 |
                               com::DWORD(std::uint8_t(text[2])) << 16 |
                               com::DWORD(std::uint8_t(text[3])) << 24);
  return true;
}

}  // namespace rastova::dshow
