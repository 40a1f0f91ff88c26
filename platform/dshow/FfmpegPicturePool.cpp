#include "platform/dshow/FfmpegPicturePool.h"

#include <cstddef>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace rastova::dshow {
namespace {

// Planes start this far apart at least, and end with this much to spare:
// SIMD loads may run past a row's end.
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kPadding = 64 + 16;

std::size_t AlignedUp(std::size_t value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }

bool Poolable(const AVCodecContext& codec, int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(format));
  return descriptor && (codec.codec->capabilities & AV_CODEC_CAP_DR1) &&
         !(descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL));
}

}  // namespace

TFfmpegPicturePool::~TFfmpegPicturePool() { av_buffer_pool_uninit(&pool_); }

void TFfmpegPicturePool::AttachTo(AVCodecContext& codec) {
  codec.opaque = this;
  codec.get_buffer2 = &TFfmpegPicturePool::GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
  // Safe on any thread (it locks): frame threads then ask for pictures
  // themselves instead of waiting for the thread that feeds the decoder.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  codec.thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

int TFfmpegPicturePool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  if (codec->codec_type != AVMEDIA_TYPE_VIDEO || !Poolable(*codec, frame->format))
    return avcodec_default_get_buffer2(codec, frame, flags);
  return static_cast<TFfmpegPicturePool*>(codec->opaque)->Fill(*codec, *frame);
}

int TFfmpegPicturePool::Fill(AVCodecContext& codec, AVFrame& frame) {
  std::lock_guard lock(lock_);
  if ((frame.format != format_ || frame.width != width_ || frame.height != height_) && !Prepare(codec, frame))
    return AVERROR(EINVAL);
  frame.buf[0] = av_buffer_pool_get(pool_);
  if (!frame.buf[0]) return AVERROR(ENOMEM);
  for (int i = 0; i < planes_; ++i) {
    frame.data[i] = frame.buf[0]->data + offsets_[i];
    frame.linesize[i] = linesizes_[i];
  }
  frame.extended_data = frame.data;
  return 0;
}

bool TFfmpegPicturePool::Prepare(AVCodecContext& codec, const AVFrame& frame) {
  const auto format = AVPixelFormat(frame.format);
  int width = frame.width, height = frame.height;
  int strideAlign[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(&codec, &width, &height, strideAlign);
  // Wider until every row length keeps the decoder's alignment (the
  // planes' lengths keep their ratios, which some decoders rely on).
  int linesizes[4] = {};
  for (bool aligned = false; !aligned; width += width & -width) {
    if (av_image_fill_linesizes(linesizes, format, width) < 0) return false;
    aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && (strideAlign[i] == 0 || linesizes[i] % strideAlign[i] == 0);
  }
  std::ptrdiff_t strides[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
  std::size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, format, height, strides) < 0) return false;
  std::size_t total = 0;
  planes_ = 0;
  for (int i = 0; i < 4 && sizes[i] > 0; ++i, ++planes_) {
    offsets_[i] = total;
    linesizes_[i] = linesizes[i];
    total = AlignedUp(total + sizes[i] + kPadding);
  }
  // Pictures of the old layout still out keep the old pool until they return.
  av_buffer_pool_uninit(&pool_);
  pool_ = av_buffer_pool_init(total, av_buffer_allocz);
  if (!pool_) return false;
  format_ = frame.format;
  width_ = frame.width;
  height_ = frame.height;
  return true;
}

}  // namespace rastova::dshow
