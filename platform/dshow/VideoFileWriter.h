#pragma once
// Writes 24-bit blue-green-red frames into a video file through the
// capture layer's encoder, for programs that make their own frames (kxtrack's
// annotated video). The container follows the file name's extension; the
// codec is chosen by name, or by the container's default.
//
// The path always names a local file (never a network or pipe URL). Frames
// all have the size given at opening and are numbered in the order written,
// at the given rate. The video is written to a new file beside the path
// (see platform/win/ReplacingFile.h); Finish completes it and only then puts
// it in the path's place. A writer destroyed without Finish, or whose
// writing failed, leaves the file at the path as it was.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace rastova::dshow {

// The codec names the writer knows, in the order of preference: "h264",
// "mpeg4", "ffv1", "mjpeg"; only those whose encoder this FFmpeg has.
std::vector<std::string> AvailableVideoCodecNames();

class TVideoFileWriter {
public:
  struct TSettings {
    std::string codec;  // a name of AvailableVideoCodecNames; empty: the container's default
    int quality = 0;    // 1 (smallest) .. 100 (best); 0: the codec's default
  };

  // Opens the file for width x height frames at rateNum / rateDen frames a
  // second. Raises std::runtime_error saying what failed (an unknown codec,
  // one the container cannot hold, a file that does not open).
  TVideoFileWriter(const std::string& path, const TSettings& settings, int width, int height, int rateNum,
                   int rateDen);
  ~TVideoFileWriter();
  TVideoFileWriter(const TVideoFileWriter&) = delete;
  TVideoFileWriter& operator=(const TVideoFileWriter&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The codec the file is written with.
  const std::string& Codec() const { return codec_; }

  // One frame: `topRow` is the picture's top row, the next row `stride`
  // bytes further (negative for rows stored bottom-up). Raises on failure.
  void WriteFrame(const std::uint8_t* topRow, std::ptrdiff_t stride);
  // Drains the encoder, writes the file's trailer and puts the file in the
  // path's place. Raises on failure.
  void Finish();

private:
  struct TState;
  std::unique_ptr<TState> state_;
  int width_;
  int height_;
  std::string codec_;
};

}  // namespace rastova::dshow
