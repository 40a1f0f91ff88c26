/*
 * Turns INI text into sections kept in file order, each with its entries and an index from
 * lower-cased name to position. Load checks the file's type and size, reads it whole and hands it
 * to Parse, which cuts the text line by line and registers sections through SectionIndex. Value,
 * HasSection and Names look up through FindSection; it and SectionIndex must fold names the same
 * way, with LowerCase.
 */
#include "platform/win/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win/SystemLog.h"
#include "platform/win/Text.h"

namespace rastova::win {
namespace {

constexpr std::uintmax_t kMaxFileSize = 1 << 20;

std::string_view Trimmed(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The size check keeps a lone quote as it is, since one character cannot both open and close. Only
// the outer pair goes: ""a"" becomes "a".
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  // A mark left in place would hide the '[' of a header on the first line: that line would be
  // skipped for lack of '=', and its values would land in the section "".
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  return text;
}

}  // namespace

std::optional<TIniFile> TIniFile::Load(const std::string& path) {
  std::error_code error;
  // Only regular files: a FIFO or a device would block or never end.
  if (!std::filesystem::is_regular_file(path, error) || error) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFileSize) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogSystemError(path, "open", errno);  // there, but unreadable: worth a line
    return std::nullopt;
  }
  std::string text(std::istreambuf_iterator<char>(file), {});
  if (file.bad()) return std::nullopt;
  return Parse(text);
}

TIniFile TIniFile::Parse(std::string_view text) {
  TIniFile ini;
  text = WithoutByteOrderMark(text);
  // Values before any header go to the section "".
  constexpr std::size_t kNone = std::size_t(-1);
  std::size_t current = kNone;
  bool inBrokenSection = false;

  while (!text.empty()) {
    // The last line may lack its newline: find then gives npos, and min makes that the rest of the
    // text. For "a=1", end is 3, and the second min removes 3 characters, not 4, which would run
    // past the end.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // A lone "[" does not end in ']' and counts as broken, which keeps size() - 2 below from
      // wrapping.
      inBrokenSection = line.back() != ']';
      if (!inBrokenSection) current = ini.SectionIndex(Trimmed(line.substr(1, line.size() - 2)));
      continue;
    }
    if (inBrokenSection) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trimmed(line.substr(0, equals));
    if (name.empty()) continue;
    if (current == kNone) current = ini.SectionIndex("");
    TSection& section = ini.sections_[current];
    // The first value of a name counts.
    if (section.entryIndex.try_emplace(LowerCase(name), section.entries.size()).second) {
      section.entries.push_back({std::string(name), std::string(Unquoted(Trimmed(line.substr(equals + 1))))});
    }
  }
  return ini;
}

std::size_t TIniFile::SectionIndex(std::string_view name) {
  const auto [at, added] = sectionIndex_.try_emplace(LowerCase(name), sections_.size());
  // The index took the size before this push, which is the new section's position. A repeated
  // header pushes nothing and gives the old position.
  if (added) sections_.push_back({std::string(name), {}, {}});
  return at->second;
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  const auto at = sectionIndex_.find(LowerCase(name));
  return at == sectionIndex_.end() ? nullptr : &sections_[at->second];
}

std::optional<std::string> TIniFile::Value(std::string_view section, std::string_view name) const {
  const TSection* s = FindSection(section);
  if (!s) return std::nullopt;
  const auto at = s->entryIndex.find(LowerCase(name));
  return at == s->entryIndex.end() ? std::nullopt : std::optional<std::string>(s->entries[at->second].value);
}

bool TIniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::vector<std::string> TIniFile::Sections() const {
  std::vector<std::string> names;
  for (const TSection& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> TIniFile::Names(std::string_view section) const {
  std::vector<std::string> names;
  if (const TSection* s = FindSection(section)) {
    for (const TEntry& e : s->entries) names.push_back(e.name);
  }
  return names;
}

}  // namespace rastova::win
