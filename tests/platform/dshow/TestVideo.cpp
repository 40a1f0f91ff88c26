#include "TestVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <string>

namespace rastova::dshow::testing {
namespace {

// BT.601 video-range YUV of pure red, green and blue.
constexpr std::uint8_t kColours[3][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}};

bool Encode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame,
            AVPacket* packet) {
  if (avcodec_send_frame(codec, frame) < 0) return false;
  while (avcodec_receive_packet(codec, packet) == 0) {
    if (packet->duration == 0) packet->duration = 1;  // one frame: containers then know the clip's length
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (av_interleaved_write_frame(format, packet) < 0) return false;
  }
  return true;
}

struct TEncoding {
  AVCodecID codec;
  AVPixelFormat pixelFormat;
};

TEncoding EncodingFor(const AVOutputFormat& container) {
  const std::string name = container.name;
  if (name == "mpeg" || name == "vob") return {AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P};
  if (name == "mp4") return {AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P};
  return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P};
}

}  // namespace

bool WriteColourCycleVideo(const std::string& path, int width, int height, int frames, int fps) {
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0) return false;
  const TEncoding encoding = EncodingFor(*format->oformat);
  const AVCodec* encoder = avcodec_find_encoder(encoding.codec);
  AVStream* stream = encoder ? avformat_new_stream(format, nullptr) : nullptr;
  AVCodecContext* codec = encoder ? avcodec_alloc_context3(encoder) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = stream && codec && frame && packet;
  if (ok) {
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = encoding.pixelFormat;
    codec->gop_size = 5;  // keyframes often enough to seek in a short clip
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->time_base = {1, fps};
    stream->time_base = codec->time_base;
    ok = avcodec_open2(codec, encoder, nullptr) >= 0 &&
         avcodec_parameters_from_context(stream->codecpar, codec) >= 0 &&
         avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
  }
  if (ok) {
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    ok = av_frame_get_buffer(frame, 0) >= 0;
  }
  for (int i = 0; ok && i < frames; ++i) {
    ok = av_frame_make_writable(frame) >= 0;
    const std::uint8_t* colour = kColours[i % 3];
    for (int plane = 0; ok && plane < 3; ++plane) {
      const int rows = plane == 0 ? height : (height + 1) / 2;
      for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
        for (int x = 0; x < frame->linesize[plane]; ++x) row[x] = colour[plane];
      }
    }
    frame->pts = i;
    ok = ok && Encode(codec, format, stream, frame, packet);
  }
  ok = ok && Encode(codec, format, stream, nullptr, packet) && av_write_trailer(format) >= 0;
  if (format && format->pb) avio_closep(&format->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  avformat_free_context(format);
  return ok;
}

}  // namespace rastova::dshow::testing
