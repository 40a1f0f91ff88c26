#pragma once
// Writes a small test video with FFmpeg's encoders.

#include <cstdint>
#include <string>

namespace rastova::dshow::testing {

// An MJPEG AVI of `frames` frames of width x height at `fps`; frame i is
// filled with solid colour i % 3 (red, green, blue). False on failure.
bool WriteColourCycleVideo(const std::string& path, int width, int height, int frames, int fps);

}  // namespace rastova::dshow::testing
