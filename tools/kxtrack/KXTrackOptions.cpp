/*
 * Turns the command line into a TKXTrackOptions and holds the help text. ParseKXTrackOptions walks
 * the arguments once from left to right, checks each value as it meets it and stores it, so a
 * repeated option replaces its earlier value. Rules that span several options wait for
 * CheckCombination after the walk, which makes them independent of the order typed. Whatever is
 * refused here raises TUsageError, so the caller never gets a half-filled set.
 */
#include "tools/kxtrack/KXTrackOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "platform/dshow/VideoFileWriter.h"

namespace rastova::kxtrack {
namespace {

// The whole text as a decimal number within [low, high], or nothing.
template <typename T>
std::optional<T> WholeNumber(const std::string& text, T low, T high) {
  T value{};
  const char* end = text.data() + text.size();
  // from_chars accepts neither leading spaces nor a plus sign, and reports a number too large for
  // T as an error. It stops at the first character that does not fit, so "12px" parses as 12 with
  // stop before "p"; comparing stop with end refuses it.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

// Empty parts are kept: "1,,3" gives three parts and an empty text gives one. Callers can
// therefore check the number of parts and leave the empty ones to WholeNumber, which refuses them.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    // Without a further separator at is npos, and at - start is still more than what remains, so
    // substr takes the rest of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

TKXVisionRect ParseRect(const std::string& text) {
  const auto parts = Split(text, ',');
  // Half the range, 1073741823, keeps X + W and Y + H of an accepted rectangle at 2147483646 or
  // less, which still fits in 32 bits.
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max() / 2;
  // With a wrong number of parts all four stay empty, so the loop below reports a bad count and a
  // bad number alike.
  std::optional<std::int32_t> values[4];
  if (parts.size() == 4) {
    values[0] = WholeNumber<std::int32_t>(parts[0], 0, kLargest);
    values[1] = WholeNumber<std::int32_t>(parts[1], 0, kLargest);
    values[2] = WholeNumber<std::int32_t>(parts[2], 1, kLargest);
    values[3] = WholeNumber<std::int32_t>(parts[3], 1, kLargest);
  }
  for (const auto& value : values)
    if (!value)
      throw TUsageError("--rect wants X,Y,W,H: four whole numbers, X and Y from 0, W and H from 1 (got \"" +
                        text + "\")");
  return {*values[0], *values[1], *values[2], *values[3]};
}

void ParseSize(const std::string& text, TKXTrackOptions& options) {
  const auto parts = Split(text, 'x');
  std::optional<std::int32_t> width, height;
  // The separator is a small "x" only: "640X480" stays one part and is refused. The lower limit of
  // 1 keeps 0 free to mean that no size was given, which CheckCombination relies on.
  if (parts.size() == 2) {
    width = WholeNumber<std::int32_t>(parts[0], 1, 16384);
    height = WholeNumber<std::int32_t>(parts[1], 1, 16384);
  }
  if (!width || !height) throw TUsageError("--size wants WxH, for example 640x480 (got \"" + text + "\")");
  options.captureWidth = *width;
  options.captureHeight = *height;
}

bool HasVideoExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder name, as in "clips.avi/out",
  // which has no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot);
  // tolower is undefined for negative values, which a plain char can hold for bytes outside ASCII;
  // hence the cast.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".avi" || extension == ".mkv" || extension == ".mp4" || extension == ".mov";
}

// Walks the arguments, handing out option values.
class TArgumentReader {
public:
  explicit TArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  bool AtEnd() const { return next_ >= arguments_.size(); }
  // Does not check the range, so AtEnd must have returned false first. The reference points into
  // the caller's vector, which has to outlive the reader.
  const std::string& Take() { return arguments_[next_++]; }
  // The value of `option`: after '=' in the same argument, else the next argument.
  std::string ValueOf(const std::string& option, const std::string& inlineValue, bool hasInline) {
    // An inline value counts even when empty: "--csv=" yields an empty text and leaves the next
    // argument alone.
    if (hasInline) return inlineValue;
    if (AtEnd()) throw TUsageError(option + " needs a value");
    // Taken as it stands, leading dash included, which is what lets "--csv -" name standard
    // output.
    return Take();
  }

private:
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
};

std::string JoinedWithCommas(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

void CheckCombination(const TKXTrackOptions& options) {
  // These three end the run without tracking, so a missing input or start is no error for them.
  if (options.help || options.version || options.listDevices) return;
  if ((!options.codec.empty() || options.quality != 0) && options.outputVideo.empty())
    throw TUsageError("--codec and --quality apply to --output only");
  const bool file = !options.videoFile.empty();
  // Equal means both were given or neither was, and file then tells which: a video file with
  // --device is true on both sides and gets "not both". The start check below works the same way.
  if (file == options.device.has_value())
    throw TUsageError(file ? "give a video file or --device, not both" : "give a video file or --device");
  if (options.startRect.has_value() == options.findFace)
    throw TUsageError(options.findFace ? "give --rect or --face, not both" : "give --rect X,Y,W,H or --face");
  if (file && options.captureWidth != 0) throw TUsageError("--size applies to --device only");
}

}  // namespace

TKXTrackOptions ParseKXTrackOptions(const std::vector<std::string>& arguments) {
  TKXTrackOptions options;
  TArgumentReader reader(arguments);
  bool optionsEnded = false;
  while (!reader.AtEnd()) {
    const std::string argument = reader.Take();
    // A lone "-" is an input name, and so is anything after "--", even with a leading dash. The
    // test for empty stands before the look at the first character and sends an empty argument to
    // its own message.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      if (!options.videoFile.empty()) throw TUsageError("more than one video file: \"" + argument + "\"");
      // An empty videoFile stands for none given, so an empty name must not be stored.
      if (argument.empty()) throw TUsageError("the video file name is empty");
      options.videoFile = argument;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const auto equals = argument.find('=');
    // Cuts at the first "=" only, so "--output=a=b.avi" gives the name "--output" and the value
    // "a=b.avi". Without one, equals is npos and the whole argument is the name.
    const std::string name = argument.substr(0, equals);
    const bool hasInline = equals != std::string::npos;
    const std::string inlineValue = hasInline ? argument.substr(equals + 1) : std::string();
    // A call may use up the next argument, so each branch calls it at most once and keeps the text
    // if an error message needs it later.
    const auto value = [&] { return reader.ValueOf(name, inlineValue, hasInline); };
    // Returns true so that a branch can assign it directly; the branches for --progress and
    // --quiet call it just to refuse an inline value.
    const auto flag = [&] {
      if (hasInline) throw TUsageError(name + " takes no value");
      return true;
    };
    if (name == "--help" || name == "-h") {
      options.help = flag();
    } else if (name == "--version") {
      options.version = flag();
    } else if (name == "--progress") {
      flag();
      options.progress = TProgressMode::Always;
    } else if (name == "--quiet" || name == "-q") {
      flag();
      // Shares its field with --progress, so the later of the two on the command line wins.
      options.progress = TProgressMode::Quiet;
    } else if (name == "--stats") {
      options.stats = flag();
    } else if (name == "--list-devices") {
      options.listDevices = flag();
    } else if (name == "--face") {
      options.findFace = flag();
    } else if (name == "--rect") {
      options.startRect = ParseRect(value());
    } else if (name == "--device") {
      options.device = value();
      if (options.device->empty()) throw TUsageError("--device needs a name or a number");
    } else if (name == "--size") {
      ParseSize(value(), options);
    } else if (name == "--frames") {
      const std::string text = value();
      const auto limit = WholeNumber<std::int64_t>(text, 1, std::numeric_limits<std::int64_t>::max());
      if (!limit) throw TUsageError("--frames wants a whole number from 1 (got \"" + text + "\")");
      options.frameLimit = *limit;
    } else if (name == "--csv") {
      options.csvFile = value();
      // An empty csvFile means standard output further on, so "--csv=" would otherwise pass as the
      // default.
      if (options.csvFile.empty()) throw TUsageError("--csv needs a file name");
    } else if (name == "--output") {
      options.outputVideo = value();
      // Also catches an empty value, which has no dot.
      if (!HasVideoExtension(options.outputVideo))
        throw TUsageError("--output wants a file ending in .avi, .mkv, .mp4 or .mov (got \"" +
                          options.outputVideo + "\")");
    } else if (name == "--codec") {
      options.codec = value();
      // Asking the writer for its names keeps the check and the list in the message in agreement.
      const std::vector<std::string> codecs = dshow::AvailableVideoCodecNames();
      if (std::find(codecs.begin(), codecs.end(), options.codec) == codecs.end())
        throw TUsageError("--codec wants one of " + JoinedWithCommas(codecs) + " (got \"" + options.codec + "\")");
    } else if (name == "--quality") {
      const std::string text = value();
      const auto quality = WholeNumber<int>(text, 1, 100);
      if (!quality) throw TUsageError("--quality wants a whole number from 1 to 100 (got \"" + text + "\")");
      options.quality = *quality;
    } else {
      throw TUsageError("unknown option " + name);
    }
  }
  // Must follow the loop, since --codec may come before the --output it depends on.
  CheckCombination(options);
  return options;
}

std::string KXTrackHelpText() {
  // Line breaks and indentation print as typed. Nothing ties this text to the parser, so a changed
  // option, limit or default has to be changed here as well.
  return R"(Usage: kxtrack [options] VIDEO (--rect X,Y,W,H | --face)
       kxtrack [options] --device NAME|NUMBER (--rect X,Y,W,H | --face)
       kxtrack --list-devices

Tracks one object through a video file or the frames of a capture device,
without windows, on the same road as the application: the capture engine
grabs each frame, the vision plug-in (kxvision.dll, found as the application
finds it) follows the object, and the vector canvas draws the tracked
region as a red rotated rectangle into the annotated video.

Input (exactly one):
  VIDEO                  a video file (any format FFmpeg reads; "-" reads it
                         from standard input); every frame is tracked, in order
  --device NAME|NUMBER   a capture device by its name or by its position in
                         --list-devices (0 is the first): a V4L2 camera or a
                         virtual camera (see "Virtual cameras" in README.md);
                         runs until --frames or Ctrl+C
  --size WxH             the device's capture size (default: its current one)

Start (exactly one):
  --rect X,Y,W,H         the object's rectangle in the first frame: left
                         column, top row, width and height in pixels; it must
                         lie inside the frame (W and H below 5 are widened to
                         5, as the application widens a small selection)
  --face                 searches every frame for a frontal face until one is
                         found, then tracks it

Output:
  --csv FILE             the per-frame table (default, and for "-": standard
                         output)
  --output FILE          an annotated video (.avi, .mkv, .mp4 or .mov) with
                         the tracked rectangle drawn in red
  --codec NAME           its codec: h264 (where this FFmpeg has it), mpeg4,
                         ffv1 (lossless) or mjpeg; default h264 for .mkv,
                         .mp4 and .mov, mpeg4 for .avi
  --quality N            its quality from 1 (smallest file) to 100 (best
                         picture); default: the codec's own
  --frames N             stops after N frames

  --progress             shows the progress line on standard error even when
                         that is not a terminal (frame, frames per second,
                         time, and for a file the percentage done)
  -q, --quiet            shows neither the progress line nor the summary
  --stats                shows at the end, on standard error, the time per
                         frame of each stage of the road: decode, conversion
                         (to 24-bit RGB), frame copy, tracker (the plug-in's
                         conversion and tracking), drawing and encoding (a
                         stage that did not run, such as a camera's own
                         decoding, is left out); the stages run on threads
                         of their own, so their times overlap and need not
                         add up to the time per frame

  --list-devices         lists the capture devices, one a line, and ends
  -h, --help             shows this text
  --version              shows the version

The table has a header line, then one line per frame:
  frame,time,centre_x,centre_y,width,height,angle,status
frame counts from 0; time is in seconds (the file's own timing, or since the
first frame of a device); centre, width and height are in pixels and angle
in degrees, clockwise, as the tracker reports them; status is "found" when
the tracker has a region with finite values within the frame's reach (this
region is drawn), else "lost", and a lost frame (before tracking starts, or
when the tracker has lost the object) leaves those five fields empty.
Numbers always have a decimal point, whatever the locale.

While it runs, a progress line shows on standard error when that is a
terminal. When it ends, a summary goes to standard error: frames, frames per
second and lost frames. Ctrl+C (or SIGTERM) stops at the current frame and
completes the table and the video: it says "interrupted after N frames".

Exit status: 0 done; 1 the input, the plug-in or an output failed (no such
file, not a video file, no decoder for its codec, unknown device, rectangle
outside the frame); 2 the command line is wrong; 130 interrupted by Ctrl+C
(143 by SIGTERM).
)";
}

}  // namespace rastova::kxtrack
