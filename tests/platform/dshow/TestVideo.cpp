/*
 * Writes short FFmpeg clips whose pictures and sound can be computed from the frame number and the
 * sample index. WriteVideo and WriteTone let the path's extension choose the container, open the
 * encoders, and write the header only once the streams exist. Each frame or block of sound then
 * goes through Encode, which turns it into packets for the file, and a flush and the trailer end
 * the clip. After the container context exists, a failure clears a running ok flag: the remaining
 * encoding is skipped, but the releases at the end still run.
 */
#include "TestVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace rastova::dshow::testing {
namespace {

// BT.601 video-range YUV of pure red, green and blue.
constexpr std::uint8_t kColours[3][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}};

// Hands over one frame and writes the packets the encoder has ready, which may be none or several,
// since an encoder can hold frames back. A null frame flushes what is still held. The loop ends at
// the first nonzero result, be it a wish for more input or the end of the flush.
bool Encode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVFrame* frame,
            AVPacket* packet) {
  if (avcodec_send_frame(codec, frame) < 0) return false;
  while (avcodec_receive_packet(codec, packet) == 0) {
    if (packet->duration == 0) packet->duration = 1;  // one frame: containers then know the clip's length
    // The muxer may change a stream's time base when the header is written. At 25 fps, frame 3 has
    // pts 3; in a stream counting 1/90000 s it becomes 10800. The duration is scaled too, so it
    // has to be set before this.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // Interleaves the packets of picture and sound, and takes over the packet's reference, so the
    // same packet can be used again.
    if (av_interleaved_write_frame(format, packet) < 0) return false;
  }
  return true;
}

struct TEncoding {
  AVCodecID codec;
  AVPixelFormat pixelFormat;
};

// Each pixel format returned is planar 4:2:0, which the fill loop in WriteVideo relies on: three
// planes, the last two at half height.
TEncoding EncodingFor(const AVOutputFormat& container) {
  const std::string name = container.name;
  if (name == "mpeg" || name == "vob") return {AV_CODEC_ID_MPEG2VIDEO, AV_PIX_FMT_YUV420P};
  if (name == "mp4") return {AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P};
  return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P};
}

struct TTone {
  int sampleRate = 0;  // 0: no sound
  double hz = 0;
};

// Opens a mono 16-bit PCM stream for the tone; null when there is none.
AVCodecContext* OpenToneStream(AVFormatContext* format, const TTone& tone, AVStream** stream) {
  // Null also stands for a failure further down, so a caller that asked for sound has to look at
  // the sample rate, as WriteVideo does.
  if (tone.sampleRate <= 0) return nullptr;
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
  *stream = encoder ? avformat_new_stream(format, nullptr) : nullptr;
  AVCodecContext* codec = *stream ? avcodec_alloc_context3(encoder) : nullptr;
  if (!codec) return nullptr;
  codec->sample_fmt = AV_SAMPLE_FMT_S16;
  codec->sample_rate = tone.sampleRate;
  av_channel_layout_default(&codec->ch_layout, 1);
  // One tick is one sample, so EncodeTone can use a sample's index as its timestamp.
  codec->time_base = {1, tone.sampleRate};
  (*stream)->time_base = codec->time_base;
  // Opened first, because opening completes the settings that are then copied to the stream.
  // Freeing the context also nulls the pointer, so a failure returns null.
  if (avcodec_open2(codec, encoder, nullptr) < 0 || avcodec_parameters_from_context((*stream)->codecpar, codec) < 0) {
    avcodec_free_context(&codec);
  }
  return codec;
}

// The tone's samples from `first` up to `end`, encoded as one frame.
bool EncodeTone(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet,
                const TTone& tone, std::int64_t first, std::int64_t end) {
  AVFrame* frame = av_frame_alloc();
  bool ok = frame != nullptr;
  if (ok) {
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = tone.sampleRate;
    av_channel_layout_default(&frame->ch_layout, 1);
    frame->nb_samples = int(end - first);
    ok = av_frame_get_buffer(frame, 0) >= 0;
  }
  for (std::int64_t i = first; ok && i < end; ++i) {
    // Computed from the sample's index in the whole clip, not in this frame, so the wave runs on
    // without a jump between frames. At 8000 Hz a 1000 Hz tone reaches its peak of 10000 at sample
    // 2.
    reinterpret_cast<std::int16_t*>(frame->data[0])[i - first] =
        std::int16_t(std::lround(10000 * std::sin(2 * std::numbers::pi * tone.hz * double(i) / tone.sampleRate)));
  }
  if (ok) frame->pts = first;
  ok = ok && Encode(codec, format, stream, frame, packet);
  av_frame_free(&frame);
  return ok;
}

bool WriteVideo(const std::string& path, int width, int height, int frames, int fps, const TTone& tone) {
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
    // Some containers keep the codec's headers in their own; the encoder has to know this before
    // it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->color_range = AVCOL_RANGE_MPEG;
    codec->time_base = {1, fps};
    stream->time_base = codec->time_base;
    ok = avcodec_open2(codec, encoder, nullptr) >= 0 &&
         avcodec_parameters_from_context(stream->codecpar, codec) >= 0;
  }
  AVStream* toneStream = nullptr;
  AVCodecContext* toneCodec = ok ? OpenToneStream(format, tone, &toneStream) : nullptr;
  // Tells a tone that failed to open from one that was never asked for.
  if (tone.sampleRate > 0) ok = ok && toneCodec;
  if (ok) {
    ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(format, nullptr) >= 0;
  }
  if (ok) {
    frame->format = codec->pix_fmt;
    frame->width = width;
    frame->height = height;
    ok = av_frame_get_buffer(frame, 0) >= 0;
  }
  for (int i = 0; ok && i < frames; ++i) {
    // The encoder may still refer to the last frame's buffer; this gives the frame a buffer of its
    // own before it is overwritten.
    ok = av_frame_make_writable(frame) >= 0;
    const std::uint8_t* colour = kColours[i % 3];
    for (int plane = 0; ok && plane < 3; ++plane) {
      // Rounded up, so an odd height keeps its last chroma row: 61 rows of luma need 31 of chroma.
      const int rows = plane == 0 ? height : (height + 1) / 2;
      for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
        for (int x = 0; x < frame->linesize[plane]; ++x) row[x] = colour[plane];
      }
    }
    frame->pts = i;
    ok = ok && Encode(codec, format, stream, frame, packet);
    // The sound that plays with this frame.
    if (toneCodec) {
      // Both ends come from the frame number, so rounding never adds up. At 8000 Hz and 30 fps the
      // boundaries are 0, 266, 533 and 800: blocks of 266, 267 and 267 samples.
      const auto sampleAt = [&](int f) { return std::int64_t(f) * tone.sampleRate / fps; };
      ok = ok && EncodeTone(toneCodec, format, toneStream, packet, tone, sampleAt(i), sampleAt(i + 1));
    }
  }
  ok = ok && Encode(codec, format, stream, nullptr, packet) && av_write_trailer(format) >= 0;
  // The file is open only if avio_open was reached and succeeded. It is closed before the context
  // that holds pb is freed.
  if (format && format->pb) avio_closep(&format->pb);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&codec);
  avcodec_free_context(&toneCodec);
  avformat_free_context(format);
  return ok;
}

}  // namespace

bool WriteColourCycleVideo(const std::string& path, int width, int height, int frames, int fps) {
  return WriteVideo(path, width, height, frames, fps, TTone{});
}

bool WriteColourCycleVideoWithTone(const std::string& path, int width, int height, int frames, int fps,
                                   int sampleRate, double toneHz) {
  return WriteVideo(path, width, height, frames, fps, TTone{sampleRate, toneHz});
}

bool WriteTone(const std::string& path, int sampleRate, double toneHz, int milliseconds) {
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str()) < 0) return false;
  const TTone tone{sampleRate, toneHz};
  AVStream* stream = nullptr;
  AVCodecContext* codec = OpenToneStream(format, tone, &stream);
  AVPacket* packet = av_packet_alloc();
  bool ok = codec && packet && avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
            avformat_write_header(format, nullptr) >= 0;
  const std::int64_t samples = std::int64_t(sampleRate) * milliseconds / 1000;
  // Blocks of a tenth of a second: 250 ms at 8000 Hz are 2000 samples, written as 800, 800 and
  // 400. The minimum of 1 keeps the loop moving at rates below 10.
  const std::int64_t block = std::max(sampleRate / 10, 1);
  for (std::int64_t first = 0; ok && first < samples; first += block)
    ok = EncodeTone(codec, format, stream, packet, tone, first, std::min(first + block, samples));
  ok = ok && Encode(codec, format, stream, nullptr, packet) && av_write_trailer(format) >= 0;
  if (format->pb) avio_closep(&format->pb);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_free_context(format);
  return ok;
}

}  // namespace rastova::dshow::testing
