#pragma once
// The scene camera's picture: a textured background with coloured
// rectangles that move and rotate along known paths (SceneGroundTruth tells
// where they are in any frame), and the frames a camera makes of it.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/com/MediaType.h"

namespace rastova::dshow {

// Where the scene camera's objects are in a frame of the given size.
struct TSceneObject {
  double centreX = 0, centreY = 0;  // pixels, picture row 0 at the top
  double width = 0, height = 0;
  double angle = 0;  // degrees, clockwise on screen
  std::uint8_t blue = 0, green = 0, red = 0;
};
std::vector<TSceneObject> SceneGroundTruth(int width, int height, std::int64_t frameIndex);

// Renders the scene (top-down BGR24, rows of 3 * width bytes) into `bgr`.
void RenderScene(int width, int height, std::int64_t frameIndex, int noise, std::uint8_t* bgr);

// A camera's frames in its output format, made at the cost of what changed
// rather than of the whole frame: between frames of one scene only the
// places the objects left and entered are redrawn and converted, and noise
// is read from a table drawn once. Without noise and brightness a frame is
// exactly FromBgr of the picture RenderScene draws. Streaming thread only.
class TSceneFrames {
public:
  // `subtype`: a format FromBgr produces, or MJPG for top-down BGR24
  // pictures that the camera then encodes.
  TSceneFrames(int width, int height, const com::GUID& subtype);

  // Frame `frameIndex` of the scene whose background is tinted as
  // `variant` says (0: untinted). False when `stop` came while a new
  // background was being drawn.
  bool DrawScene(int variant, std::int64_t frameIndex, const std::stop_token& stop);
  // A picture of its own (top-down BGR24, e.g. a video's frame).
  void DrawPicture(const std::uint8_t* bgr);
  // Plain mid grey: snow once noise is added.
  void DrawGrey();

  // The frame last drawn with `brightness` (-64..64) and noise of amplitude
  // `noise` (0..64) added; valid until the next call.
  const std::uint8_t* Finish(int brightness, int noise, std::int64_t frameIndex);
  std::size_t FrameBytes() const;

private:
  enum : int { kNothing = -3, kGrey = -2, kPicture = -1 };

  bool PrepareBackground(int variant, const std::stop_token& stop);
  void RestoreBackground(const com::RECT& area);
  void Convert(const com::RECT& area);

  int width_, height_;
  com::GUID subtype_;
  bool bgrFrames_;  // frames are the BGR picture itself
  std::vector<std::uint8_t> background_, picture_, clean_, frame_;
  int backgroundVariant_ = kNothing;
  int shown_ = kNothing;  // the scene variant the picture shows, else one of the above
  std::vector<com::RECT> drawn_;  // where the shown scene's objects lie
};

}  // namespace rastova::dshow
