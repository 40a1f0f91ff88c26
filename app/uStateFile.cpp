/*
 * Keeps the last capture choices in a small INI file under the user's state folder. Loading and
 * saving both get the path from one function, so they agree on the place, and both give up when
 * there is no path. Saving writes a temporary file completely before it takes the real name, while
 * loading treats the device name as the one required value and gives defaults to the others.
 */
#include "uStateFile.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "platform/win/IniFile.h"

namespace {

constexpr char kSection[] = "Video Input";

std::int32_t NumberOr(const std::optional<std::string>& text, std::int32_t fallback) {
  if (!text) return fallback;
  std::int32_t value = 0;
  // The whole text must be a number in range: "320" gives 320, but "320px" stops before the end
  // and gives the fallback, as do an empty text and an overflow.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  return error == std::errc() && end == text->data() + text->size() ? value : fallback;
}

// One line's value: a line end inside it would start a line of its own.
std::string OneLine(const std::string& value) {
  std::string line = value;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) return false;
    // write may take only part of the text, so the rest goes out in the next round.
    text.remove_prefix(std::size_t(written));
  }
  return true;
}

}  // namespace

std::string StateFilePath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path folder;
  // A relative XDG_STATE_HOME is ignored, as if unset, and HOME is tried instead.
  if (state && *state == '/') {
    folder = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::filesystem::path(home) / ".local/state";
  } else {
    return {};
  }
  return (folder / "Quillfen" / "Rastova.state").string();
}

std::optional<TRememberedChoices> LoadRememberedChoices() {
  const std::string path = StateFilePath();
  if (path.empty()) return std::nullopt;
  const auto file = rastova::win::TIniFile::Load(path);
  if (!file) return std::nullopt;
  const auto device = file->Value(kSection, "Device");
  if (!device || device->empty()) return std::nullopt;
  TRememberedChoices choices;
  choices.device = *device;
  choices.instance = NumberOr(file->Value(kSection, "Instance"), 0);
  choices.width = NumberOr(file->Value(kSection, "Width"), 0);
  choices.height = NumberOr(file->Value(kSection, "Height"), 0);
  choices.pixelFormat = file->Value(kSection, "PixelFormat").value_or("");
  choices.input = NumberOr(file->Value(kSection, "Input"), -1);
  return choices;
}

bool SaveRememberedChoices(const TRememberedChoices& choices) {
  const std::string path = StateFilePath();
  if (path.empty()) return false;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // The error is not examined here: if the folder is still missing, mkstemp below fails and the
  // save returns false.
  std::filesystem::create_directories(folder, error);
  std::string text = std::string("[") + kSection + "]\n";
  text += "Device=" + OneLine(choices.device) + "\n";
  text += "Instance=" + std::to_string(choices.instance) + "\n";
  text += "Width=" + std::to_string(choices.width) + "\n";
  text += "Height=" + std::to_string(choices.height) + "\n";
  text += "PixelFormat=" + OneLine(choices.pixelFormat) + "\n";
  text += "Input=" + std::to_string(choices.input) + "\n";
  // The temporary file sits in the same folder because rename cannot cross file systems; mkstemp
  // puts the name it chose into this string.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // The data is flushed to disk before the rename, otherwise a crash could leave the new name on
  // incomplete contents.
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}
