#pragma once
// A video file's frames decoded the plain FFmpeg way into 24-bit rows:
// av_read_frame, avcodec_send_packet/receive_frame and sws_scale, one
// packet and one frame reused. The baselines that decode files use it, so
// that they can decode on the threads our file source asks for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/FfmpegDeleters.h"

namespace rastova::bench {

class TFfmpegFrameReader {
public:
  // The threads our file source asks for at the file's frame size
  // (dshow::FileDecoderThreads).
  static constexpr int kSourceThreads = -1;

  // `threads`: the decoder's thread count (0: FFmpeg's one per core the
  // process may use), or kSourceThreads. Throws std::runtime_error when the
  // file cannot be decoded.
  TFfmpegFrameReader(const std::string& path, int threads);

  // Decodes and converts the next frame; false at the end.
  bool Next();

  int Width() const { return codec_->width; }
  int Height() const { return codec_->height; }
  // The last frame, top-down BGR rows of Width() * 3 bytes.
  std::uint8_t* Rows() { return rows_.data(); }

private:
  bool Convert();

  std::unique_ptr<AVFormatContext, dshow::TInputCloser> format_;
  std::unique_ptr<AVCodecContext, dshow::TCodecFreer> codec_;
  std::unique_ptr<AVPacket, dshow::TPacketFreer> packet_;
  std::unique_ptr<AVFrame, dshow::TFrameFreer> frame_;
  std::unique_ptr<SwsContext, dshow::TScalerFreer> scaler_;
  std::vector<std::uint8_t> rows_;
  int stream_ = -1;
};

}  // namespace rastova::bench
