#pragma once
// Internal to the capture-graph layer: a looping video file decoder.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/ComBase.h"

namespace rastova::dshow {

class TVideoFileDecoder {
public:
  // Null when the file holds no decodable video stream.
  static std::unique_ptr<TVideoFileDecoder> Open(const std::string& path);
  virtual ~TVideoFileDecoder() = default;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Duration of one frame by the stream's frame rate; 0 when unknown.
  virtual com::REFERENCE_TIME FrameInterval() const = 0;
  // Decodes the next frame, starting over after the last, scaled into a
  // top-down BGR24 picture of width x height. False when nothing decodes.
  virtual bool Next(int width, int height, std::uint8_t* bgr) = 0;
};

}  // namespace rastova::dshow
