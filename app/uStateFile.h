#pragma once
// The choices the application remembers between runs: the last capture
// device, its format and input. They live in a state file of our own,
// ${XDG_STATE_HOME:-~/.local/state}/Quillfen/Rastova.state, never in the
// read-only configuration file, and the file is replaced whole (written
// beside it, then renamed over it) so that a crash leaves the old one.
//
//   [Video Input]
//   Device=Desk Camera
//   Instance=0
//   Width=320
//   Height=240
//   PixelFormat=YUY2
//   Input=0

#include <cstdint>
#include <optional>
#include <string>

struct TRememberedChoices {
  std::string device;
  std::int32_t instance = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string pixelFormat;
  std::int32_t input = -1;  // crossbar input; -1: none
};

// Where the state file is; empty when neither XDG_STATE_HOME nor HOME is set.
std::string StateFilePath();

// The remembered choices; nothing when there is no usable file.
std::optional<TRememberedChoices> LoadRememberedChoices();

// Writes the choices; false (and the old file kept) when it cannot.
bool SaveRememberedChoices(const TRememberedChoices& choices);
