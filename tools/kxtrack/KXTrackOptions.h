#pragma once
// kxtrack's command line: what to read, where to start tracking and where
// the results go.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova::kxtrack {

// A command line that cannot be obeyed; what() says why.
class TUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// When the progress line shows on standard error: only when that is a
// terminal (the default), always (--progress), or never (--quiet, which also
// keeps the closing summary back).
enum class TProgressMode { OnTerminal, Always, Quiet };

struct TKXTrackOptions {
  bool help = false;
  bool version = false;
  bool listDevices = false;
  std::string videoFile;                 // a video file to read ("-": standard input), or
  std::optional<std::string> device;     // a capture device by name or list position
  std::int32_t captureWidth = 0;         // device format; 0 x 0: the device's current one
  std::int32_t captureHeight = 0;
  std::optional<TKXVisionRect> startRect;  // start on this rectangle, or
  bool findFace = false;                   // on the first face found
  std::int64_t frameLimit = 0;             // 0: the whole file, or until interrupted
  std::string csvFile;                     // empty or "-": standard output
  std::string outputVideo;                 // empty: no annotated video
  std::string codec;                       // the annotated video's codec; empty: the container's default
  int quality = 0;                         // its quality, 1..100; 0: the codec's default
  TProgressMode progress = TProgressMode::OnTerminal;
  bool stats = false;                      // each stage's time per frame, at the end
};

// Reads the arguments after the program name. Raises TUsageError for an
// unknown option, a missing or malformed value, or a combination that
// makes no sense (two inputs, two starts, none of them).
TKXTrackOptions ParseKXTrackOptions(const std::vector<std::string>& arguments);

// The text --help prints.
std::string KXTrackHelpText();

}  // namespace rastova::kxtrack
