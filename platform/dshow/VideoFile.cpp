#include "platform/dshow/VideoFile_p.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace rastova::dshow {
namespace {

struct TFormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct TCodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct TFrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TPacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct TScalerFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

class TFfmpegDecoder final : public TVideoFileDecoder {
public:
  int Width() const override { return codec_->width; }
  int Height() const override { return codec_->height; }
  com::REFERENCE_TIME FrameInterval() const override { return interval_; }

  bool Next(int width, int height, std::uint8_t* bgr) override {
    if (!DecodeFrame()) return false;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height,
                                       AVPixelFormat(frame_->format), width, height,
                                       AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                       nullptr));
    if (!scaler_) return false;
    std::uint8_t* planes[4] = {bgr, nullptr, nullptr, nullptr};
    int strides[4] = {width * 3, 0, 0, 0};
    return sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, planes,
                     strides) == height;
  }

  static std::unique_ptr<TVideoFileDecoder> Open(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // A configured path names a local file: no network or pipe protocol may
    // read it as a URL.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    auto decoder = std::unique_ptr<TFfmpegDecoder>(new TFfmpegDecoder());
    decoder->format_.reset(raw);
    if (!decoder->OpenStream()) return nullptr;
    return decoder;
  }

private:
  TFfmpegDecoder() = default;

  bool OpenStream() {
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return false;
    codec_.reset(avcodec_alloc_context3(codec));
    const AVStream* stream = format_->streams[stream_];
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) return false;
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0) return false;
    if (codec_->width <= 0 || codec_->height <= 0) return false;
    const AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) interval_ = com::REFERENCE_TIME(10'000'000LL * rate.den / rate.num);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    return frame_ && packet_;
  }

  // The next decoded frame into frame_, rewinding once at the end.
  bool DecodeFrame() {
    bool rewound = false;
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == 0) return true;
      if (received == AVERROR_EOF) {
        if (rewound) return false;  // nothing decodes from the start either
        rewound = true;
        av_seek_frame(format_.get(), stream_, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec_.get());
        draining_ = false;
        continue;
      }
      if (received != AVERROR(EAGAIN)) return false;
      if (draining_) return false;
      if (av_read_frame(format_.get(), packet_.get()) < 0) {
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
  }

  std::unique_ptr<AVFormatContext, TFormatCloser> format_;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec_;
  std::unique_ptr<AVFrame, TFrameFreer> frame_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  std::unique_ptr<SwsContext, TScalerFreer> scaler_;
  int stream_ = -1;
  bool draining_ = false;
  com::REFERENCE_TIME interval_ = 0;
};

}  // namespace

std::unique_ptr<TVideoFileDecoder> TVideoFileDecoder::Open(const std::string& path) {
  return TFfmpegDecoder::Open(path);
}

}  // namespace rastova::dshow
