#pragma once
// A read-only reader of INI-style configuration files.
//
// Format, one item a line:
//   [section]          starts a section; lines before the first one belong
//                      to the section "" (empty name)
//   name=value         a value; blanks around the name and the value are
//                      dropped, and one pair of double quotes around the value
//   ; text  or  # text a comment (only as the first non-blank character, so
//                      values may hold ';' and '#')
// Blank lines are ignored. A broken line (no '=', an empty name, a section
// header without its ']') is skipped; the values after a broken section
// header are skipped too, since they cannot be told apart from the section
// they would otherwise fall into.
//
// Case rule: section and value names are matched without regard to ASCII
// letter case ("[Camera]" is found as "camera"), as registry keys and value
// names are; values keep their case. When a name repeats within a section,
// the first value counts; a repeated section header continues that section.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rastova::win {

class TIniFile {
public:
  // Reads a file. A missing, unreadable or non-regular file, or one larger
  // than 1 MiB, gives std::nullopt; this never throws.
  static std::optional<TIniFile> Load(const std::string& path);
  // Parses text in memory.
  static TIniFile Parse(std::string_view text);

  // The value of `name` in `section`, or std::nullopt.
  std::optional<std::string> Value(std::string_view section, std::string_view name) const;
  bool HasSection(std::string_view section) const;
  // Section names in file order, as first written; "" only when values stand
  // before the first section.
  std::vector<std::string> Sections() const;
  // Value names of a section in file order, as first written.
  std::vector<std::string> Names(std::string_view section) const;

private:
  struct TEntry {
    std::string name;
    std::string value;
  };
  // Names are looked up by their lower-case form, so that reading a file
  // of many sections or values stays linear in its size.
  using TIndex = std::unordered_map<std::string, std::size_t>;
  struct TSection {
    std::string name;
    std::vector<TEntry> entries;
    TIndex entryIndex;
  };

  const TSection* FindSection(std::string_view name) const;
  // Where the section of that name stands, appended when missing.
  std::size_t SectionIndex(std::string_view name);

  std::vector<TSection> sections_;
  TIndex sectionIndex_;
};

}  // namespace rastova::win
