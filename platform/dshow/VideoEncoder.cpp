/*
 * Turns uncompressed frames into compressed packets. Open builds an encoder object, and Start
 * gives it the codec, one frame, one packet and a scaler that changes the pixel layout but not the
 * size. Encode then converts the input into that frame, sends it to FFmpeg and lets Drain hand the
 * finished packets to the caller's sink; Finish sends the end mark and drains the rest. The frame
 * and the packet are reused from call to call, so calls on one encoder must not overlap.
 */
#include "platform/dshow/VideoEncoder_p.h"

#include <cstdint>
#include <cstdlib>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/dshow/PixelFormats.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

struct TPixelLayout {
  GUID subtype;
  AVPixelFormat format;
};
// Frames the encoder converts itself; RGB arrives bottom-up.
constexpr TPixelLayout kLayouts[] = {
    {MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24}, {MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA},
    {MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422}, {MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422},
    {MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12},    {MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P},
    {MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P}, {MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P},
    {MEDIASUBTYPE_Y800, AV_PIX_FMT_GRAY8},
};

// AV_PIX_FMT_NONE stands for "not encodable", which IsEncodableLayout relies on. I420, IYUV and
// YV12 share one format, so Convert has to look at the subtype itself to tell their plane order.
AVPixelFormat LayoutOf(const GUID& subtype) {
  for (const TPixelLayout& layout : kLayouts) {
    if (layout.subtype == subtype) return layout.format;
  }
  return AV_PIX_FMT_NONE;
}

constexpr TVideoCodec kCodecs[] = {
    {MEDIASUBTYPE_MJPG, AV_CODEC_ID_MJPEG, "MJPEG Compressor"},
    {FourCCSubtype("FMP4"), AV_CODEC_ID_MPEG4, "MPEG-4 Part 2 Compressor"},
    {FourCCSubtype("FFV1"), AV_CODEC_ID_FFV1, "FFV1 Lossless Compressor"},
    {FourCCSubtype("H264"), AV_CODEC_ID_H264, "H.264 Compressor"},
};

// The codec's own settings: a fixed quality keeps the picture the same
// whatever the motion; x264 is told to keep up with a live source. A
// quality of 1..100 maps to x264's rate factor 51..0 and to the quantiser
// 31..2 of the others.
void Tune(AVCodecContext& codec, int quality) {
  codec.max_b_frames = 0;
  if (codec.codec_id == AV_CODEC_ID_H264) {
    av_opt_set(codec.priv_data, "preset", "veryfast", 0);
    av_opt_set(codec.priv_data, "tune", "zerolatency", 0);
    // The division rounds down: quality 75 gives 51 - 38 = 13. At 0 the option is not set and x264
    // keeps its own default.
    if (quality > 0) av_opt_set_int(codec.priv_data, "crf", 51 - quality * 51 / 100, 0);
    return;
  }
  if (codec.codec_id == AV_CODEC_ID_FFV1) return;  // lossless
  codec.flags |= AV_CODEC_FLAG_QSCALE;
  // Quality 50 gives 31 - 49 * 29 / 99 = 31 - 14 = 17. FFmpeg takes the value in lambda units,
  // hence the factor below.
  const int quantiser = quality > 0 ? 31 - (quality - 1) * 29 / 99 : 4;
  codec.global_quality = FF_QP2LAMBDA * quantiser;
}

// On FFmpeg's threads, as many as the cores this process may use (0), so
// that encoding keeps up with the frames handed to it; but up to 1280 x 720
// a picture is encoded faster on one thread: splitting it costs hand-offs
// to the other threads and back several times a frame, more than its share
// of the work.
int EncoderThreads(int width, int height) {
  constexpr std::int64_t kSmallPicture = 1280 * 720;
  // 1920 x 1080 is 2073600 pixels, over the limit of 921600, and gets 0. The product is formed in
  // 64 bits so that it cannot overflow an int.
  return std::int64_t(width) * height <= kSmallPicture ? 1 : 0;
}

}  // namespace

std::vector<TVideoCodec> AvailableVideoCodecs() {
  std::vector<TVideoCodec> available;
  for (const TVideoCodec& codec : kCodecs) {
    if (avcodec_find_encoder(codec.id)) available.push_back(codec);
  }
  return available;
}

const TVideoCodec* VideoCodecOf(const GUID& subtype) {
  for (const TVideoCodec& codec : kCodecs) {
    // The pointer leads into the static table: it stays valid and must not be freed.
    if (codec.subtype == subtype) return &codec;
  }
  return nullptr;
}

bool IsEncodableLayout(const GUID& subtype) { return LayoutOf(subtype) != AV_PIX_FMT_NONE; }

std::unique_ptr<TVideoEncoder> TVideoEncoder::Open(AVCodecID codec, const TFrames& frames, AVRational timeBase,
                                                   bool globalHeader, const std::string& name, HRESULT* error,
                                                   int quality) {
  auto encoder = std::unique_ptr<TVideoEncoder>(new TVideoEncoder(name));
  *error = encoder->Start(codec, frames, timeBase, globalHeader, quality);
  if (FAILED(*error)) return nullptr;
  return encoder;
}

HRESULT TVideoEncoder::Report(const char* what, int error) const {
  win::SystemLog(name_ + ": " + what + " failed: " + FfmpegText(error));
  return E_FAIL;
}

HRESULT TVideoEncoder::Start(AVCodecID id, const TFrames& frames, AVRational timeBase, bool globalHeader,
                             int quality) {
  subtype_ = frames.subtype;
  width_ = frames.width;
  height_ = std::abs(frames.height);
  // height_ loses the sign, so the row order is kept apart; Convert looks at it for the RGB
  // subtypes only.
  bottomUp_ = frames.height > 0;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) {
    win::SystemLog(name_ + ": FFmpeg offers no encoder for " + avcodec_get_name(id));
    return VFW_E_UNSUPPORTED_STREAM;
  }
  codec_.reset(avcodec_alloc_context3(codec));
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!codec_ || !frame_ || !packet_) return E_OUTOFMEMORY;
  codec_->width = width_;
  codec_->height = height_;
  codec_->time_base = timeBase;
  codec_->framerate = av_inv_q(timeBase);
  codec_->pix_fmt = id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  codec_->color_range = id == AV_CODEC_ID_MJPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // The options and flags have to be in place before avcodec_open2, which sets the encoder up from
  // them.
  Tune(*codec_, quality);
  codec_->thread_count = EncoderThreads(width_, height_);
  if (globalHeader) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (const int opened = avcodec_open2(codec_.get(), codec, nullptr); opened < 0) {
    Report("starting the encoder", opened);
    return VFW_E_UNSUPPORTED_STREAM;
  }
  frame_->format = codec_->pix_fmt;
  frame_->width = width_;
  frame_->height = height_;
  if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
  scaler_.reset(sws_getContext(width_, height_, LayoutOf(subtype_), width_, height_, codec_->pix_fmt,
                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  return scaler_ ? S_OK : VFW_E_UNSUPPORTED_STREAM;
}

// Draining after each sent frame matters for the next one: avcodec_send_frame answers EAGAIN while
// finished output waits to be fetched. The pts of a dropped frame goes unused, which leaves a gap
// in the times.
HRESULT TVideoEncoder::Encode(const BYTE* data, std::size_t length, std::int64_t pts, const TSink& sink) {
  if (!Convert(data, length)) return S_OK;  // a short frame is dropped, the stream goes on
  frame_->pts = pts;
  // A fixed quantiser is read from each frame, not from the context.
  frame_->quality = codec_->global_quality;
  if (const int sent = avcodec_send_frame(codec_.get(), frame_.get()); sent < 0) {
    return Report("encoding a frame", sent);
  }
  return Drain(sink);
}

// A null frame is FFmpeg's end mark. The encoder takes no more frames after it, so Encode must not
// follow; a second Finish returns S_OK without calling the sink.
HRESULT TVideoEncoder::Finish(const TSink& sink) {
  if (avcodec_send_frame(codec_.get(), nullptr) < 0) return S_OK;  // already drained
  return Drain(sink);
}

bool TVideoEncoder::Convert(const BYTE* data, std::size_t length) {
  const std::size_t needed = FrameBytes(subtype_, width_, height_);
  if (needed == 0 || length < needed) return false;
  const std::uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
  int strides[4] = {0, 0, 0, 0};
  const int chromaWidth = (width_ + 1) / 2, lumaBytes = width_ * height_;
  if (subtype_ == MEDIASUBTYPE_RGB24 || subtype_ == MEDIASUBTYPE_RGB32) {
    const int stride = DibStride(width_, subtype_ == MEDIASUBTYPE_RGB24 ? 24 : 32);
    strides[0] = bottomUp_ ? -stride : stride;
    // Starts at the last stored row, the picture's top, and walks back. A 5 x 3 RGB24 picture has
    // rows of 16 bytes (15 rounded up to a multiple of 4), so it starts at byte 32 and steps by
    // -16.
    if (bottomUp_) planes[0] = data + std::size_t(height_ - 1) * std::size_t(stride);
  } else if (subtype_ == MEDIASUBTYPE_NV12) {
    strides[0] = width_;
    planes[1] = data + lumaBytes;
    strides[1] = chromaWidth * 2;
  } else if (LayoutOf(subtype_) == AV_PIX_FMT_YUV420P) {
    const std::size_t chromaBytes = std::size_t(chromaWidth) * std::size_t((height_ + 1) / 2);
    // YV12 stores V before U, while FFmpeg's planes go Y, U, V. At 640 x 480 the first chroma
    // plane starts at byte 307200 and the second 76800 bytes later, at 384000.
    const bool vFirst = subtype_ == MEDIASUBTYPE_YV12;
    strides[0] = width_;
    strides[1] = strides[2] = chromaWidth;
    planes[vFirst ? 2 : 1] = data + lumaBytes;
    planes[vFirst ? 1 : 2] = data + lumaBytes + chromaBytes;
  } else {
    strides[0] = int(needed / std::size_t(height_));  // one packed row
  }
  // The encoder may still hold a reference to the picture sent last; the frame then gets a buffer
  // of its own, so that converting does not overwrite that picture.
  if (av_frame_make_writable(frame_.get()) < 0) return false;
  return sws_scale(scaler_.get(), planes, strides, 0, height_, frame_->data, frame_->linesize) == height_;
}

HRESULT TVideoEncoder::Drain(const TSink& sink) {
  for (;;) {
    const int received = avcodec_receive_packet(codec_.get(), packet_.get());
    // Both are normal ends: EAGAIN means the encoder wants another frame first, EOF that it is
    // empty after Finish.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return S_OK;
    if (received < 0) return Report("encoding a frame", received);
    const HRESULT taken = sink(*packet_);
    // The packet is reused, so the sink must take what it needs before it returns. If it has moved
    // the data out, the packet is blank and this does nothing.
    av_packet_unref(packet_.get());
    if (FAILED(taken)) return taken;
  }
}

}  // namespace rastova::dshow
