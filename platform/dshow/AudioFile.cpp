/*
 * Decodes the best audio stream of a file with FFmpeg and resamples it to 16-bit PCM, one block at
 * a time. The member Open must succeed before the other methods are used, and the static factory
 * sees to this by returning only opened readers. Peek decodes and converts until a block waits,
 * the accessors describe that block, and Take releases it so that the next Peek moves on. Seek
 * clears the decoder, the resampler and the waiting block together, then uses the same Peek and
 * Take cycle to skip forward.
 */
#include "platform/dshow/AudioFile_p.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/DShow.h"
#include "platform/dshow/FfmpegDeleters.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

struct TResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

class TFfmpegAudioReader final : public TAudioFileReader {
public:
  TFfmpegAudioReader(std::string path, int sampleRate, int channels)
      : path_(std::move(path)), sampleRate_(sampleRate), channels_(channels) {}

  HRESULT Open() {
    AVFormatContext* raw = nullptr;
    if (const int opened = OpenLocalInput(path_, &raw); opened < 0) return Fail("opening", opened);
    // Ownership passes to format_ as soon as the open succeeds, so the early returns below close
    // the input.
    format_.reset(raw);
    if (const int found = avformat_find_stream_info(format_.get(), nullptr); found < 0) {
      return Fail("reading its streams", found);
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // A negative stream index is itself an FFmpeg error code, which is why it can be passed to
    // Fail.
    if (stream_ < 0 || !codec) return Fail("finding a decoder for its sound", stream_);
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    // The stream's parameters must be in the context before avcodec_open2, as decoders may need
    // its rate, layout and extra data to start.
    if (const int started = avcodec_parameters_to_context(codec_.get(), format_->streams[stream_]->codecpar);
        started < 0) {
      return Fail("starting its sound decoder", started);
    }
    if (const int started = avcodec_open2(codec_.get(), codec, nullptr); started < 0) {
      return Fail("starting its sound decoder", started);
    }
    origin_ = OriginOfTimeLine();
    return S_OK;
  }

  TStep Peek() override {
    // A frame can yield no samples when the resampler keeps them back, so this repeats until a
    // block is ready. Without a Take in between, further calls return the same block and decode
    // nothing.
    while (!waiting_) {
      const TStep step = DecodeNext();
      if (step != TStep::Block) return step;
      if (!ConvertBlock()) return TStep::Error;
    }
    return TStep::Block;
  }

  std::vector<std::uint8_t>& Pcm() override { return pcm_; }
  REFERENCE_TIME BlockStart() const override { return start_; }
  REFERENCE_TIME BlockEnd() const override { return end_; }
  void Take() override { waiting_ = false; }

  bool Seek(REFERENCE_TIME time) override {
    const AVStream* stream = format_->streams[stream_];
    // Callers count from origin_, the file in its own ticks, so the origin is added before
    // rescaling. With an origin of 5,000,000 and a time base of 1/48000, a time of 10,000,000 (1
    // s) becomes 15,000,000 units, or tick 72,000.
    const std::int64_t target =
        av_rescale_q(std::max<REFERENCE_TIME>(time, 0) + origin_, kReferenceTimeBase, stream->time_base);
    // The backward flag lands at or before the target, leaving only forward skipping to do. If
    // seeking by timestamp fails, the file is rewound to byte 0 and the loop below decodes its way
    // to the time.
    if (av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(format_.get(), stream_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0) {
      return false;
    }
    avcodec_flush_buffers(codec_.get());
    resampler_.reset();  // its delayed samples belong to the old place
    draining_ = waiting_ = false;
    // Forgets the end of the last block before the seek, which ConvertBlock would otherwise take
    // as the start of a frame without a timestamp.
    end_ = -1;
    // Blocks that have sounded before `time` are passed over.
    while (Peek() == TStep::Block && end_ <= time) Take();
    // Running into the end or a decoding error while skipping also counts as success here; the
    // caller learns of it from Peek.
    return true;
  }

private:
  HRESULT Fail(const char* what, int error) {
    win::SystemLog(path_ + ": " + what + " failed: " + FfmpegText(error));
    return error == AVERROR(EACCES) ? E_ACCESSDENIED : VFW_E_UNSUPPORTED_STREAM;
  }

  // The video's first timestamp, else the sound's own, in 100 ns units.
  REFERENCE_TIME OriginOfTimeLine() const {
    const int video = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Measuring from the video keeps a late sound late: with video starting at 0 and sound at 0.5
    // s, the first block starts at 5,000,000. A stream without a start time passes the choice to
    // the next one.
    for (const int index : {video, stream_}) {
      if (index < 0) continue;
      const AVStream* stream = format_->streams[index];
      if (stream->start_time != AV_NOPTS_VALUE) {
        return av_rescale_q(stream->start_time, stream->time_base, kReferenceTimeBase);
      }
    }
    return 0;
  }

  TStep DecodeNext() {
    switch (DecodeNextFrame(*format_, *codec_, *packet_, stream_, *frame_, draining_, path_)) {
      case TDecoded::Frame: return TStep::Block;
      case TDecoded::End: return TStep::End;
      case TDecoded::Error: break;
    }
    return TStep::Error;
  }

  // Takes the input layout, format and rate from the decoded frame, so it can run only once frame_
  // holds one. The resampler then stays in use until a seek drops it.
  bool StartResampler() {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels_);
    SwrContext* raw = nullptr;
    const int made = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, sampleRate_, &frame_->ch_layout,
                                         AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    resampler_.reset(raw);
    return made >= 0 && swr_init(resampler_.get()) >= 0;
  }

  // Converts the decoded frame into the waiting block and times it; a
  // frame the resampler keeps back for now leaves no block waiting.
  bool ConvertBlock() {
    if (!resampler_ && !StartResampler()) {
      win::SystemLog(path_ + ": its sound cannot be converted to PCM");
      return false;
    }
    // This is an upper bound that includes samples held back earlier, so the buffer is sized for
    // it first and cut to the real count after converting. In stereo, 1024 samples take 1024 * 4 =
    // 4096 bytes.
    const int room = swr_get_out_samples(resampler_.get(), frame_->nb_samples);
    const std::size_t frameBytes = std::size_t(channels_) * 2;
    pcm_.resize(std::size_t(std::max(room, 0)) * frameBytes);
    std::uint8_t* out = pcm_.data();
    const int converted = swr_convert(resampler_.get(), &out, room,
                                      const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
    if (converted < 0) return false;
    pcm_.resize(std::size_t(converted) * frameBytes);
    const AVStream* stream = format_->streams[stream_];
    const std::int64_t pts = frame_->best_effort_timestamp;
    // Here end_ still belongs to the previous block, so a frame without a timestamp continues
    // where that one stopped, or at 0 when there was none.
    start_ = pts == AV_NOPTS_VALUE ? std::max<REFERENCE_TIME>(end_, 0)
                                   : av_rescale_q(pts, stream->time_base, kReferenceTimeBase) - origin_;
    // The length follows from output samples at the output rate: 480 samples at 48,000 Hz last
    // 100,000 units, or 10 ms.
    end_ = start_ + av_rescale(converted, 10'000'000, sampleRate_);
    waiting_ = converted > 0;
    return true;
  }

  std::string path_;
  int sampleRate_, channels_;
  std::unique_ptr<AVFormatContext, TInputCloser> format_;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec_;
  std::unique_ptr<AVFrame, TFrameFreer> frame_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  std::unique_ptr<SwrContext, TResamplerFreer> resampler_;
  int stream_ = -1;
  REFERENCE_TIME origin_ = 0;
  bool draining_ = false;
  bool waiting_ = false;
  std::vector<std::uint8_t> pcm_;
  REFERENCE_TIME start_ = 0, end_ = -1;
};

}  // namespace

std::unique_ptr<TAudioFileReader> TAudioFileReader::Open(const std::string& path, int sampleRate, int channels,
                                                         HRESULT* error) {
  HRESULT scratch = S_OK;
  // Lets callers pass a null `error`: the code then goes to the local variable.
  HRESULT& code = error ? *error : scratch;
  if (sampleRate <= 0 || channels <= 0) {
    code = VFW_E_UNSUPPORTED_STREAM;
    return nullptr;
  }
  auto reader = std::make_unique<TFfmpegAudioReader>(path, sampleRate, channels);
  code = reader->Open();
  if (FAILED(code)) return nullptr;
  return reader;
}

}  // namespace rastova::dshow
