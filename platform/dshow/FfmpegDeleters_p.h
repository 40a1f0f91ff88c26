#pragma once
// Deleters that let std::unique_ptr own FFmpeg's objects (not part of the API).
// Include after the FFmpeg headers.

namespace rastova::dshow {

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

}  // namespace rastova::dshow
