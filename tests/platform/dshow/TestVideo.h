#pragma once
// Writes a small test video with FFmpeg's encoders.

#include <cstdint>
#include <string>

namespace rastova::dshow::testing {

// A video of `frames` frames of width x height at `fps`; frame i is filled
// with solid colour i % 3 (red, green, blue). The extension picks the
// container and its usual codec: MPEG-2 for .mpg/.mpeg, MPEG-4 part 2 for
// .mp4, MJPEG otherwise. False on failure.
bool WriteColourCycleVideo(const std::string& path, int width, int height, int frames, int fps);

// The same video with a sine tone of `toneHz` (mono 16-bit PCM at
// `sampleRate`, amplitude 10000) that lasts exactly as long as the frames.
bool WriteColourCycleVideoWithTone(const std::string& path, int width, int height, int frames, int fps,
                                   int sampleRate, double toneHz);

// A file of sound alone: the tone for `milliseconds`, mono 16-bit PCM at
// `sampleRate`, in the container the extension picks.
bool WriteTone(const std::string& path, int sampleRate, double toneHz, int milliseconds);

}  // namespace rastova::dshow::testing
