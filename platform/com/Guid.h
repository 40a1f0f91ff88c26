#pragma once
// Globally unique identifiers: 16 bytes laid out as on Windows (a 32-bit,
// two 16-bit fields and 8 bytes), written in code as their usual text form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" and checked at compile time.

#include <array>
#include <cstdint>
#include <string>

namespace rastova::com {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};

namespace detail {
constexpr std::uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return std::uint32_t(c - '0');
  if (c >= 'A' && c <= 'F') return std::uint32_t(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return std::uint32_t(c - 'a' + 10);
  throw "not a hexadecimal digit";  // a compile error in constant evaluation
}
constexpr std::uint32_t HexField(const char* text, int digits) {
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + HexDigit(text[i]);
  return value;
}
}  // namespace detail

// A GUID from its text form without braces.
consteval GUID MakeGuid(const char (&text)[37]) {
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') throw "bad GUID";
  GUID g;
  g.Data1 = detail::HexField(text, 8);
  g.Data2 = std::uint16_t(detail::HexField(text + 9, 4));
  g.Data3 = std::uint16_t(detail::HexField(text + 14, 4));
  g.Data4[0] = std::uint8_t(detail::HexField(text + 19, 2));
  g.Data4[1] = std::uint8_t(detail::HexField(text + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = std::uint8_t(detail::HexField(text + 24 + 2 * i, 2));
  return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& guid);

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

}  // namespace rastova::com
