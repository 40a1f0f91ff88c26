#pragma once
// Globally unique identifiers: 16 bytes laid out as on Windows (a 32-bit,
// two 16-bit fields and 8 bytes), written in code as their usual text form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" and checked at compile time; the
// same reader serves texts that arrive at run time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// `digits` hexadecimal digits at `at`, or -1 when any is not one.
constexpr std::int64_t HexField(std::string_view text, std::size_t at, int digits) {
  std::int64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}
}  // namespace detail

// The GUID of the text form without braces, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
// (digits of either case), or std::nullopt for any other text.
constexpr std::optional<GUID> GuidFromText(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  const std::int64_t data1 = detail::HexField(text, 0, 8);
  const std::int64_t data2 = detail::HexField(text, 9, 4);
  const std::int64_t data3 = detail::HexField(text, 14, 4);
  if (data1 < 0 || data2 < 0 || data3 < 0) return std::nullopt;
  GUID g;
  g.Data1 = std::uint32_t(data1);
  g.Data2 = std::uint16_t(data2);
  g.Data3 = std::uint16_t(data3);
  for (int i = 0; i < 8; ++i) {
    const std::int64_t byte = detail::HexField(text, kByteAt[i], 2);
    if (byte < 0) return std::nullopt;
    g.Data4[i] = std::uint8_t(byte);
  }
  return g;
}

// A GUID from its text form without braces, checked at compile time.
consteval GUID MakeGuid(const char (&text)[37]) {
  const std::optional<GUID> g = GuidFromText(std::string_view(text, 36));
  if (!g) throw "bad GUID";  // a compile error in constant evaluation
  return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& guid);

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

}  // namespace rastova::com
