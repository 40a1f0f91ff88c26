#pragma once
// Decoded pictures for an FFmpeg video decoder from a pool of our own, each
// picture's planes in one pooled buffer. FFmpeg's own pool gives each plane
// a buffer of its own, and every reference its frame threads take to a
// picture then costs one allocation per plane; here it costs one.
//
// Attach it to a decoder context before avcodec_open2; the pool must
// outlive the context. Pictures of a codec that cannot decode into given
// memory, of a hardware format or with a palette come from FFmpeg's own
// pool as before.

#include <mutex>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;

namespace rastova::dshow {

class TFfmpegPicturePool {
public:
  TFfmpegPicturePool() = default;
  ~TFfmpegPicturePool();
  TFfmpegPicturePool(const TFfmpegPicturePool&) = delete;
  TFfmpegPicturePool& operator=(const TFfmpegPicturePool&) = delete;

  void AttachTo(AVCodecContext& codec);

private:
  static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
  int Fill(AVCodecContext& codec, AVFrame& frame);
  // Lays out pictures of the frame's size and format; false when it cannot.
  bool Prepare(AVCodecContext& codec, const AVFrame& frame);

  // Several decoder threads may ask at once.
  std::mutex lock_;
  AVBufferPool* pool_ = nullptr;
  int format_ = -1, width_ = 0, height_ = 0;
  int linesizes_[4] = {};
  std::size_t offsets_[4] = {};
  int planes_ = 0;
};

}  // namespace rastova::dshow
