/*
 * Opens a video file and hands out its frames one at a time as packed BGR rows. The constructor
 * prepares the demuxer, decoder and row buffer; after that each Next() pulls one frame from the
 * decoder, feeding it packets as needed, and ends in Convert(), which overwrites the shared rows.
 */
#include "bench/support/FfmpegFrameReader.h"

#include <stdexcept>

namespace rastova::bench {

TFfmpegFrameReader::TFfmpegFrameReader(const std::string& path, int threads) {
  AVFormatContext* opened = nullptr;
  if (dshow::OpenLocalInput(path, &opened) < 0) throw std::runtime_error("cannot open " + path);
  format_.reset(opened);
  if (avformat_find_stream_info(format_.get(), nullptr) < 0) throw std::runtime_error("no streams in " + path);
  const AVCodec* codec = nullptr;
  stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream_ < 0) throw std::runtime_error("no video in " + path);
  codec_.reset(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar);
  // Needs the frame size copied from the stream's parameters above, and must be set before
  // avcodec_open2, which starts the threads.
  codec_->thread_count = threads == kSourceThreads ? dshow::FileDecoderThreads(codec_->width, codec_->height) : threads;
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (avcodec_open2(codec_.get(), codec, nullptr) < 0) throw std::runtime_error("no decoder for " + path);
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  rows_.resize(std::size_t(codec_->width) * 3 * std::size_t(codec_->height));
}

bool TFfmpegFrameReader::Next() {
  for (;;) {
    const int received = avcodec_receive_frame(codec_.get(), frame_.get());
    if (received == 0) return Convert();
    if (received != AVERROR(EAGAIN)) return false;
    if (av_read_frame(format_.get(), packet_.get()) < 0) {
      // A null packet starts draining: frames the decoder still holds come out on later calls,
      // then receive reports the end and Next() returns false.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    // Receive has just asked for input, so the decoder has room for this packet; other streams'
    // packets are dropped.
    if (packet_->stream_index == stream_) avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
}

bool TFfmpegFrameReader::Convert() {
  // sws_getCachedContext takes over the old context, returning it if the parameters match and
  // otherwise freeing it, hence release().
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height,
                                     AVPixelFormat(frame_->format), frame_->width, frame_->height, AV_PIX_FMT_BGR24,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler_) return false;
  std::uint8_t* planes[4] = {rows_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {frame_->width * 3, 0, 0, 0};
  const bool converted =
      sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, planes, strides) == frame_->height;
  av_frame_unref(frame_.get());
  return converted;
}

}  // namespace rastova::bench
