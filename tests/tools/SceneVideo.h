#pragma once
// Videos with known ground truth for kxtrack's tests: the scene camera's
// picture (textured background, three coloured rectangles moving along known
// paths, see dshow::SceneGroundTruth), frame by frame, written as MPEG-4.

#include <string>

namespace rastova::test {

inline constexpr int kSceneVideoRate = 25;

// Writes frames 0 .. frames-1 of the scene at width x height; raises on failure.
void WriteSceneVideo(const std::string& path, int width, int height, int frames);

// Writes the picture (any image OpenCV reads) sliding to and fro, `frames`
// frames at its own size; raises on failure.
void WriteSlidingPictureVideo(const std::string& path, const std::string& picture, int frames);

}  // namespace rastova::test
