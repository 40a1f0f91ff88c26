#pragma once
// Deleters that let std::unique_ptr own FFmpeg's objects, and the few
// helpers every FFmpeg user shares, in this layer and in the tools that
// read and write video files: the layer's time base, error texts, opening
// a local file, the threads a file's decoder gets, decoding a stream frame
// by frame.
// Include after the FFmpeg headers.

#include <chrono>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/cpu.h>
}

#include "platform/win/SystemLog.h"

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

// The layer's time unit, 100 ns, as an FFmpeg time base.
inline constexpr AVRational kReferenceTimeBase{1, 10'000'000};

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

// The thread count for the decoder of a file's width x height video: 0 (one
// per core the process may use) unless frame threads cannot pay. Decoded
// frames go on to at least two busy threads (the one converting them and
// the one taking them), so on two cores or fewer, frames up to 1280 x 720
// decode faster on the calling thread alone: frame threads would only take
// turns with those two, each frame costing hand-offs between them and some
// sixty reference allocations as their contexts are brought up to date.
// Larger frames take long enough to decode that the threads pay even there.
inline int FileDecoderThreads(int width, int height) {
  constexpr std::int64_t kSmallFrame = 1280 * 720;
  return av_cpu_count() <= 2 && std::int64_t(width) * height <= kSmallFrame ? 1 : 0;
}

// What decoding the next frame of a stream gave.
enum class TDecoded { Frame, End, Error };

// Receives the next frame of stream `stream` into `into`, reading packets
// and sending them to the decoder as it asks. `draining` is the caller's
// state: set once the file's end has been sent. A damaged packet or frame
// is skipped, only a long run of them fails; a truncated file simply ends,
// a failing disk does not. A decoder that gives no frame for a second is
// restarted at the next key frame; after another such second the stream
// counts as broken.
inline TDecoded DecodeNextFrame(AVFormatContext& format, AVCodecContext& codec, AVPacket& packet, int stream,
                                AVFrame& into, bool& draining, const std::string& path) {
  // Packets in a row that decode to nothing before the stream counts as broken.
  constexpr int kMaxFailedPackets = 256;
  constexpr auto kLongestSilence = std::chrono::seconds(1);
  int failedPackets = 0;
  auto deadline = std::chrono::steady_clock::now() + kLongestSilence;
  bool restarted = false, awaitingKeyFrame = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (restarted) {
        win::SystemLog(path + ": no frame decodes for a second even from a key frame: the file is damaged");
        return TDecoded::Error;
      }
      win::SystemLog(path + ": no frame decodes for a second: going on from the next key frame");
      avcodec_flush_buffers(&codec);
      restarted = awaitingKeyFrame = true;
      deadline = std::chrono::steady_clock::now() + kLongestSilence;
    }
    const int received = avcodec_receive_frame(&codec, &into);
    if (received == 0) return TDecoded::Frame;
    if (received == AVERROR_EOF) return TDecoded::End;
    if (received != AVERROR(EAGAIN)) {
      if (++failedPackets > kMaxFailedPackets) return TDecoded::Error;
      continue;
    }
    if (draining) return TDecoded::End;
    const int read = av_read_frame(&format, &packet);
    if (read < 0) {
      if (read == AVERROR(EIO)) {
        win::SystemLog(path + ": reading the file failed: " + FfmpegText(read));
        return TDecoded::Error;
      }
      draining = true;
      avcodec_send_packet(&codec, nullptr);
      continue;
    }
    const bool ours = packet.stream_index == stream;
    if (ours && awaitingKeyFrame && !(packet.flags & AV_PKT_FLAG_KEY)) {
      av_packet_unref(&packet);
      continue;
    }
    if (ours) awaitingKeyFrame = false;
    const bool refused = ours && avcodec_send_packet(&codec, &packet) < 0;
    av_packet_unref(&packet);
    if (refused && ++failedPackets > kMaxFailedPackets) return TDecoded::Error;
  }
}

}  // namespace rastova::dshow
