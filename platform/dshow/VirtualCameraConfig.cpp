// The virtual cameras' declarations: the configuration file's sections and
// the capability texts in them.

#include "platform/dshow/VirtualCamera.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/SubtypeNames_p.h"
#include "platform/dshow/VirtualCameraConfig_p.h"
#include "platform/win/IniFile.h"
#include "platform/win/Registry.h"
#include "platform/win/System.h"
#include "platform/win/SystemLog.h"
#include "platform/win/Text.h"

namespace rastova::dshow {
namespace {

// A frame may take no more bytes than the largest frame of 32 bits a pixel.
constexpr std::size_t kMaxFrameBytes = std::size_t(kMaxFramePixels) * 4;

// The words are views into the caller's text, which must outlive them. Runs of white space count
// as one gap, and blank text gives an empty list.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Decimal, or hexadecimal after "0x" (leading zeros do not mean octal).
bool ParseNumber(std::string_view text, long long& value) {
  // Signs are accepted, so callers that need a positive number must check for it. The value may be
  // written even when the result is false.
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoll needs a terminated string, which a view does not promise.
  const std::string copy(hex ? text.substr(2) : text);
  if (copy.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(copy.c_str(), &end, hex ? 16 : 10);
  // Refuses overflow, which strtoll reports through errno, and trailing characters, as in "30f".
  return errno == 0 && end && *end == '\0';
}

bool ParseSize(std::string_view text, SIZE& size) {
  // The first x divides the text, in either case, so the width must be decimal. 0x0 is accepted,
  // since a default size may be 0.
  const std::size_t x = win::LowerCase(text).find('x');
  long long width = 0, height = 0;
  // Bounding each side first keeps the conversion to LONG exact.
  if (x == std::string_view::npos || !ParseNumber(text.substr(0, x), width) ||
      !ParseNumber(text.substr(x + 1), height) || width < 0 || height < 0 || width > kMaxFrameSide ||
      height > kMaxFrameSide) {
    return false;
  }
  size = {LONG(width), LONG(height)};
  return true;
}

bool ParseSubtype(std::string_view text, GUID& subtype) {
  // 38 characters are the 36 of a GUID's text and its two braces; anything else is looked up as a
  // subtype name.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    const std::optional<GUID> guid = GuidFromText(text.substr(1, 36));
    if (guid) subtype = *guid;
    return guid.has_value();
  }
  return SubtypeFromText(text, subtype);
}

// Keys are matched without regard to case. An unknown key fails, and with it the whole capability,
// so a misspelt option does not pass unnoticed.
bool ParseOption(std::string_view key, std::string_view value, TVirtualCapability& capability) {
  long long number = 0;
  const std::string name = win::LowerCase(key);
  if (name == "step") return ParseSize(value, capability.granularity);
  if (name == "default") return ParseSize(value, capability.defaultSize);
  if (name == "bitrate") {
    // The limit is the largest DWORD, so -1 is refused rather than wrapped round to a huge rate.
    if (!ParseNumber(value, number) || number < 0 || number > 0xFFFFFFFFll) return false;
    capability.bitRate = DWORD(number);
    return true;
  }
  if (name == "standard") {
    if (!ParseNumber(value, number) || number < 0 || number > 0xFFFFFFFFll) return false;
    capability.videoStandard = DWORD(number);
    return true;
  }
  if (name == "interval") {
    if (!ParseNumber(value, number) || number < kShortestVirtualInterval || number > kLongestVirtualInterval) {
      return false;
    }
    capability.frameInterval = number;
    return true;
  }
  if (name == "fps") {
    if (!ParseNumber(value, number) || number <= 0 || number > 1000) return false;
    // The interval is in 100 ns units and rounds down: 30 gives 333333. The accepted 1 to 1000
    // give 10000000 to 10000. Of several rate options the last one counts.
    capability.frameInterval = 10'000'000 / number;
    return true;
  }
  if (name == "format") {
    if (win::LowerCase(value) == "videoinfo") capability.formatType = FORMAT_VideoInfo;
    else if (win::LowerCase(value) == "videoinfo2") capability.formatType = FORMAT_VideoInfo2;
    else return false;
    return true;
  }
  return false;
}

bool ParseSizes(std::string_view text, TVirtualCapability& capability) {
  const std::size_t dash = text.find('-');
  // A single size fixes the minimum, the maximum and the default: 640x480 offers just that.
  if (dash == std::string_view::npos) {
    if (!ParseSize(text, capability.maxSize)) return false;
    capability.minSize = capability.defaultSize = capability.maxSize;
    return true;
  }
  if (!ParseSize(text.substr(0, dash), capability.minSize) ||
      !ParseSize(text.substr(dash + 1), capability.maxSize)) {
    return false;
  }
  // A range defaults to its largest size; a "default=" option is read later and replaces it.
  capability.defaultSize = capability.maxSize;
  // The ends must be in order on both axes, so 1280x720-160x120 is refused.
  return capability.minSize.cx <= capability.maxSize.cx &&
         capability.minSize.cy <= capability.maxSize.cy;
}

LONG ParseLong(const std::string& text, LONG fallback) {
  long long value = 0;
  return ParseNumber(text, value) ? LONG(value) : fallback;
}

TVirtualCameraConfig ParseCamera(const win::TIniFile& file, const std::string& section) {
  TVirtualCameraConfig camera;
  // An empty name would list a device no one can pick.
  camera.friendlyName = file.Value(section, "FriendlyName").value_or("");
  if (camera.friendlyName.empty()) camera.friendlyName = section;
  // Any other text than "file", in any case, means a scene camera.
  camera.source = win::LowerCase(file.Value(section, "Source").value_or("scene")) == "file"
                      ? TVirtualSource::File
                      : TVirtualSource::Scene;
  camera.file = file.Value(section, "File").value_or("");
  // A noise that does not parse counts as 0, and 100 is cut to 64.
  camera.noise = std::clamp<LONG>(ParseLong(file.Value(section, "Noise").value_or("0"), 0), 0, 64);
  // One bad entry is passed over and the rest of the section is still read, so a single mistake
  // does not cost the whole camera.
  for (const std::string& name : file.Names(section)) {
    const std::string value = file.Value(section, name).value_or("");
    if (win::StartsWithText(name, "Capability")) {
      TVirtualCapability capability;
      // ParseCapability gives a reason only when the bounds are broken, so this text stands for
      // every other failure.
      std::string why = "it does not parse";
      if (ParseCapability(value, capability, &why)) camera.capabilities.push_back(capability);
      else LogRefused(camera.friendlyName, value, why);
    } else if (win::StartsWithText(name, "CrossbarInput") && win::LowerCase(name).ends_with("file")) {
      // "CrossbarInput1File" also begins with "CrossbarInput"; without this branch its path would
      // be read as an input of its own.
      continue;  // read with its input below
    } else if (win::StartsWithText(name, "CrossbarInput")) {
      const auto words = Words(value);
      long long type = 0;
      // An input needs a type number and a name; a line without both is skipped and not logged.
      if (words.size() >= 2 && ParseNumber(words[0], type)) {
        const std::size_t nameAt = value.find(words[1]);
        camera.crossbarInputs.push_back(
            {LONG(type), value.substr(nameAt), file.Value(section, name + "File").value_or("")});
      }
    } else if (win::StartsWithText(name, "TunerChannel")) {
      const auto words = Words(value);
      long long channel = 0;
      if (!words.empty() && ParseNumber(words[0], channel)) {
        // A channel has a signal unless told otherwise: "5" has one, "7 nosignal" shows snow.
        const bool signal = words.size() < 2 || win::LowerCase(words[1]) != "nosignal";
        camera.tunerChannels.push_back({LONG(channel), signal});
      }
    }
  }
  return camera;
}

}  // namespace

// Shared by the parser and OpenVirtualCamera, so configured and coded capabilities meet the same
// bounds. The reason is written only on refusal.
bool CapabilityFits(const TVirtualCapability& capability, std::string& why) {
  // Widened before multiplying, because the product of two LONG sides could overflow.
  const long long pixels = (long long)capability.maxSize.cx * capability.maxSize.cy;
  if (pixels > kMaxFramePixels) {
    why = std::to_string(capability.maxSize.cx) + "x" + std::to_string(capability.maxSize.cy) +
          " is " + std::to_string(pixels) + " pixels, more than the " +
          std::to_string(kMaxFramePixels) + " a frame may have";
    return false;
  }
  const std::size_t bytes = FrameBytes(capability.subtype, capability.maxSize.cx, capability.maxSize.cy);
  // Catches subtypes that take more than 32 bits a pixel, which the pixel count alone would let
  // through.
  if (bytes > kMaxFrameBytes) {
    why = "a frame would take " + std::to_string(bytes) + " bytes, more than " +
          std::to_string(kMaxFrameBytes);
    return false;
  }
  if (capability.frameInterval < kShortestVirtualInterval || capability.frameInterval > kLongestVirtualInterval) {
    why = "a frame interval of " + std::to_string(capability.frameInterval) +
          " is outside 10000..10000000 (1000 to 1 frames a second)";
    return false;
  }
  return true;
}

void LogRefused(const std::string& camera, const std::string& declaration, const std::string& why) {
  win::SystemLog("Virtual camera \"" + camera + "\": capability \"" + declaration + "\" refused: " + why);
}

std::string VirtualCameraFileName() {
  // A variable that is set but empty counts as not set, and the per-user file is used.
  if (std::string named = win::GetEnvironmentVariable("RASTOVA_VIRTUAL_CAMERAS"); !named.empty()) return named;
  return win::RegistryFileName();
}

bool ParseCapability(std::string_view text, TVirtualCapability& capability, std::string* why) {
  const auto words = Words(text);
  // The subtype and the size come first, in that order; only the words after them are options.
  if (words.size() < 2) return false;
  // Everything is read into a local copy, so the caller's capability stays as it was on failure.
  TVirtualCapability parsed;
  if (!ParseSubtype(words[0], parsed.subtype) || !ParseSizes(words[1], parsed)) return false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      long long fps = 0;
      // A word without "=" can only be a rate such as "30fps". Words shorter than three characters
      // fail the first test, so the subtraction in the second cannot wrap round.
      if (!win::StartsWithText(word.substr(word.size() > 3 ? word.size() - 3 : 0), "fps") ||
          !ParseNumber(word.substr(0, word.size() - 3), fps) || fps <= 0 || fps > 1000) {
        return false;
      }
      parsed.frameInterval = 10'000'000 / fps;
      continue;
    }
    if (!ParseOption(word.substr(0, equals), word.substr(equals + 1), parsed)) return false;
  }
  std::string reason;
  // Checked after the last option, because an option may still change the interval.
  if (!CapabilityFits(parsed, reason)) {
    if (why) *why = reason;
    return false;
  }
  capability = parsed;
  return true;
}

std::vector<TVirtualCameraConfig> ParseVirtualCameras(const win::TIniFile& file) {
  std::vector<TVirtualCameraConfig> cameras;
  for (const std::string& section : file.Sections()) {
    // Only the beginning of the name counts, so "VirtualCamera2" is a camera too.
    if (win::StartsWithText(section, "VirtualCamera")) cameras.push_back(ParseCamera(file, section));
  }
  return cameras;
}

}  // namespace rastova::dshow
