/*
 * Renders test clips and encodes them frame by frame, one from the generated scene and one from a
 * still image moved sideways. Both functions open a writer with the same settings and rate, refill
 * one picture buffer per frame, hand it over with its row stride and call Finish after the last
 * frame.
 */
#include "SceneVideo.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/dshow/VirtualCamera.h"
#include "platform/dshow/VideoFileWriter.h"

namespace rastova::test {
namespace {

// MPEG-4 part 2 at the quantiser 3: small files in which the scene's edges
// stay sharp.
const dshow::TVideoFileWriter::TSettings kClipSettings{"mpeg4", 97};

}  // namespace

void WriteSceneVideo(const std::string& path, int width, int height, int frames) {
  dshow::TVideoFileWriter writer(path, kClipSettings, width, height, kSceneVideoRate, 1);
  std::vector<std::uint8_t> picture(std::size_t(width) * height * 3);
  for (int i = 0; i < frames; ++i) {
    dshow::RenderScene(width, height, i, 0, picture.data());
    writer.WriteFrame(picture.data(), std::ptrdiff_t(width) * 3);
  }
  writer.Finish();
}

void WriteSlidingPictureVideo(const std::string& path, const std::string& picture, int frames) {
  const cv::Mat source = cv::imread(picture, cv::IMREAD_COLOR);
  if (source.empty()) throw std::runtime_error("cannot read " + picture);
  // Even sizes suit 4:2:0 video.
  const cv::Mat still = source(cv::Rect(0, 0, source.cols & ~1, source.rows & ~1));
  dshow::TVideoFileWriter writer(path, kClipSettings, still.cols, still.rows, kSceneVideoRate, 1);
  cv::Mat frame;
  for (int i = 0; i < frames; ++i) {
    // The picture swings up to 20 pixels either way; a full swing takes 2 pi / 0.2, about 31
    // frames. Frame 0 has shift 0.
    const double shift = 20.0 * std::sin(i * 0.2);
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, shift, 0, 1, 0);
    // Replicating the border fills the strip the shift uncovers with the picture's edge column
    // instead of black.
    cv::warpAffine(still, frame, move, still.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    writer.WriteFrame(frame.data, std::ptrdiff_t(frame.step));
  }
  writer.Finish();
}

}  // namespace rastova::test
