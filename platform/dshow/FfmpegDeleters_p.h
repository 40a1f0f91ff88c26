#pragma once
// Deleters that let std::unique_ptr own FFmpeg's objects, and the few
// helpers every FFmpeg user of this layer shares (not part of the API).
// Include after the FFmpeg headers.

#include <string>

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
struct TInputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

inline std::string FfmpegText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Opens a media file for reading. The path names a local file: no network
// or pipe protocol may read it as a URL.
inline int OpenLocalInput(const std::string& path, AVFormatContext** context) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(context, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  return opened;
}

}  // namespace rastova::dshow
