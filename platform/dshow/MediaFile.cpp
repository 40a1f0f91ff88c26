#include "platform/dshow/MediaFile_p.h"

#include <cerrno>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/DShow.h"
#include "platform/dshow/FfmpegDeleters.h"
#include "platform/dshow/FfmpegPicturePool.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VideoDevice.h"
#include "platform/win/StageTimes.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

// Frames in a row whose time stamps do not rise before playback counts as
// ended: a damaged or lying file may otherwise repeat itself for ever.
constexpr int kMaxStalledFrames = 16;

// Frames a file may hold past those its declared duration allows before
// playback counts as ended.
std::int64_t FrameMargin(std::int64_t declared) { return std::max<std::int64_t>(100, declared / 4); }

HRESULT LogOpenFailure(const std::string& path, const std::string& why, HRESULT code) {
  win::SystemLog(path + ": cannot play the file: " + why);
  return code;
}

// Why FFmpeg could not open the file: a missing or unreadable file is told
// apart from one it cannot read.
HRESULT ExplainOpenFailure(const std::string& path, int ffmpegError) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    win::LogSystemError(path, "stat", error);
    return error == ENOENT ? HRESULT_FILE_NOT_FOUND
           : error == ENOTDIR ? HRESULT_PATH_NOT_FOUND
           : error == EACCES ? E_ACCESSDENIED
                             : E_FAIL;
  }
  if (ffmpegError == AVERROR(EACCES)) return LogOpenFailure(path, FfmpegText(ffmpegError), E_ACCESSDENIED);
  if (S_ISREG(info.st_mode) && info.st_size == 0) {
    return LogOpenFailure(path, "the file is empty", VFW_E_INVALID_FILE_FORMAT);
  }
  return LogOpenFailure(path, FfmpegText(ffmpegError), VFW_E_UNKNOWN_FILE_TYPE);
}

class TFfmpegReader final : public TMediaFileReader {
public:
  static std::unique_ptr<TMediaFileReader> Open(const std::string& path, HRESULT* error, TStreams wanted) {
    HRESULT scratch = S_OK;
    HRESULT& code = error ? *error : scratch;
    AVFormatContext* raw = nullptr;
    const int opened = OpenLocalInput(path, &raw);
    if (opened < 0) {
      code = ExplainOpenFailure(path, opened);
      return nullptr;
    }
    auto reader = std::unique_ptr<TFfmpegReader>(new TFfmpegReader(path));
    reader->format_.reset(raw);
    code = reader->OpenStreams(wanted);
    if (FAILED(code)) return nullptr;
    return reader;
  }

  const std::string& Path() const override { return path_; }
  bool HasVideo() const override { return stream_ >= 0; }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  REFERENCE_TIME DeclaredFrameInterval() const override { return declaredInterval_; }
  REFERENCE_TIME FrameInterval() const override { return interval_; }
  REFERENCE_TIME Duration() const override { return duration_; }
  std::int64_t FrameCount() const override { return frameCount_; }
  bool HasAudio() const override { return audioRate_ > 0; }
  int AudioSampleRate() const override { return audioRate_; }
  int AudioChannels() const override { return audioChannels_; }
  REFERENCE_TIME FrameTime() const override { return frameTime_; }

  TStep Advance() override {
    if (!HasVideo()) return TStep::End;
    const win::TStageTimer timer(win::TStage::Decode);
    const TStep step = DecodeNext();
    if (step != TStep::Frame) return step;
    frameTime_ = TimeOfFrame();
    ++frameIndex_;
    return PlayedPastItsEnd() ? TStep::End : TStep::Frame;
  }

  bool Seek(REFERENCE_TIME time) override {
    if (!HasVideo()) return true;  // no frames: the sound's reader seeks itself
    // A player stepping frame by frame asks for the frame the reader has
    // just decoded: it is current already, no seek or decoding needed.
    const REFERENCE_TIME tolerance = interval_ / 2;
    if (frameTime_ + tolerance >= time && frameTime_ < time + tolerance) return true;
    // The next frame comes by decoding on: a seek would decode again from
    // the key frame before it, and empty the decoder threads' pipeline.
    if (time > frameTime_ && time <= frameTime_ + interval_ + tolerance) {
      while (frameTime_ + tolerance < time) {
        const TStep step = DecodeNext();
        if (step == TStep::End) return true;  // past the end the last frame stays current
        if (step != TStep::Frame) return false;
        frameTime_ = TimeOfFrame();
      }
      return true;
    }
    const AVStream* stream = format_->streams[stream_];
    std::int64_t target = av_rescale_q(std::max<REFERENCE_TIME>(time, 0), kReferenceTimeBase,
                                       stream->time_base);
    target += origin_;
    if (av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(format_.get(), stream_, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) < 0) {
      return false;
    }
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    lastTime_ = -1;
    highestTime_ = -1;
    stalledFrames_ = 0;
    frameIndex_ = time / interval_;
    // Decode up to the frame that shows at `time`: the first one whose
    // successor would start after it.
    bool any = false;
    while (DecodeNext() == TStep::Frame) {
      any = true;
      frameTime_ = TimeOfFrame();
      if (frameTime_ + tolerance >= time) return true;
    }
    return any;  // past the end: the last frame stays current
  }

  bool ConvertFrame(int width, int height, int bitsPerPixel, std::uint8_t* firstRow,
                    int stride) override {
    if (!HasVideo()) return false;
    const win::TStageTimer timer(win::TStage::Conversion);
    const AVPixelFormat target = bitsPerPixel == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    // Same-size conversions need no filtering; the fast mode is exact there.
    const int flags = width == frame_->width && height == frame_->height ? SWS_FAST_BILINEAR
                                                                          : SWS_BILINEAR;
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame_->width, frame_->height,
                                       AVPixelFormat(frame_->format), width, height, target, flags,
                                       nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    std::uint8_t* planes[4] = {firstRow, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    return sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, frame_->height, planes,
                     strides) == height;
  }

private:
  explicit TFfmpegReader(std::string path) : path_(std::move(path)) {}

  HRESULT OpenStreams(TStreams wanted) {
    if (const int found = avformat_find_stream_info(format_.get(), nullptr); found < 0) {
      return LogOpenFailure(path_, FfmpegText(found), VFW_E_INVALID_FILE_FORMAT);
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ == AVERROR_STREAM_NOT_FOUND && wanted == TStreams::VideoOrSound) return OpenSoundOnly();
    return OpenVideo(codec);
  }

  // A file of sound alone: its format and length, and no frames.
  HRESULT OpenSoundOnly() {
    stream_ = -1;
    ReadAudio();
    if (!HasAudio()) return LogOpenFailure(path_, "no video or sound stream", VFW_E_UNSUPPORTED_STREAM);
    interval_ = 400'000;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      duration_ = av_rescale(format_->duration, 10'000'000, AV_TIME_BASE);
    }
    return S_OK;
  }

  HRESULT OpenVideo(const AVCodec* codec) {
    if (stream_ == AVERROR_DECODER_NOT_FOUND) {
      return LogOpenFailure(path_, "no decoder for its video", VFW_E_UNSUPPORTED_STREAM);
    }
    if (stream_ < 0 || !codec) return LogOpenFailure(path_, "no video stream", VFW_E_UNSUPPORTED_STREAM);
    const AVStream* stream = format_->streams[stream_];
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    next_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !next_ || !packet_) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) {
      return LogOpenFailure(path_, "its video decoder does not start", VFW_E_UNSUPPORTED_STREAM);
    }
    // Decoding runs on FFmpeg's own threads, frame by frame where the codec
    // allows it, where they pay.
    codec_->thread_count = FileDecoderThreads(codec_->width, codec_->height);
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    pictures_.AttachTo(*codec_);
    if (avcodec_open2(codec_.get(), codec, nullptr) < 0 || codec_->width <= 0 ||
        codec_->height <= 0) {
      return LogOpenFailure(path_, "its video decoder does not start", VFW_E_UNSUPPORTED_STREAM);
    }
    // The picture size of the whole stream: the decoder may change its own.
    width_ = codec_->width;
    height_ = codec_->height;
    if (!FrameSizeWithinBounds(width_, height_)) {
      return LogOpenFailure(path_, TooLarge(width_, height_), VFW_E_UNSUPPORTED_STREAM);
    }
    ReadTiming(*stream);
    ReadAudio();
    // A file counts as playable once its first frame decodes.
    if (DecodeNext() != TStep::Frame) {
      return LogOpenFailure(path_, "no frame of its video decodes", VFW_E_INVALID_FILE_FORMAT);
    }
    origin_ = TimeOrigin(*stream);
    frameTime_ = TimeOfFrame();
    return S_OK;
  }

  static std::string TooLarge(int width, int height) {
    return "its frames of " + std::to_string(width) + "x" + std::to_string(height) + " exceed " +
           std::to_string(kMaxFrameSide) + " pixels a side or 7680x4320 in area";
  }

  // Where the stream's times count from: its declared start, unless its
  // first frame lies past the declared duration from there, when the header
  // lies and the first frame's own time stamp is the start.
  std::int64_t TimeOrigin(const AVStream& stream) const {
    const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    const std::int64_t first = frame_->best_effort_timestamp;
    if (first == AV_NOPTS_VALUE) return start;
    const REFERENCE_TIME firstTime = av_rescale_q(first - start, stream.time_base, kReferenceTimeBase);
    return firstTime > AddTimes(duration_, interval_) ? first : start;
  }

  // A file whose time stamps stop rising, or that goes on well past the
  // frames it declares, has ended: the rest is damage.
  bool PlayedPastItsEnd() {
    stalledFrames_ = frameTime_ > highestTime_ ? 0 : stalledFrames_ + 1;
    highestTime_ = std::max(highestTime_, frameTime_);
    if (stalledFrames_ >= kMaxStalledFrames) {
      win::SystemLog(path_ + ": its time stamps stop rising at " + std::to_string(frameTime_ / 10'000) +
                     " ms; playback ends there");
      return true;
    }
    const std::int64_t declared = duration_ / interval_;
    if (declared > 0 && frameIndex_ > declared + FrameMargin(declared)) {
      win::SystemLog(path_ + ": it holds more frames than its declared duration of " +
                     std::to_string(duration_ / 10'000) + " ms allows; playback ends at frame " +
                     std::to_string(frameIndex_));
      return true;
    }
    return false;
  }

  void ReadTiming(const AVStream& stream) {
    const AVRational declared = stream.avg_frame_rate;
    if (declared.num > 0 && declared.den > 0) {
      declaredInterval_ = av_rescale(10'000'000, declared.den, declared.num);
    }
    interval_ = declaredInterval_;
    if (interval_ <= 0) {
      const AVRational guessed = av_guess_frame_rate(format_.get(), const_cast<AVStream*>(&stream), nullptr);
      interval_ = guessed.num > 0 && guessed.den > 0 ? av_rescale(10'000'000, guessed.den, guessed.num)
                                                     : 400'000;
    }
    // A rate beyond 10 million frames a second rounds to no interval at all.
    if (interval_ <= 0) interval_ = 400'000;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
      duration_ = av_rescale_q(stream.duration, stream.time_base, kReferenceTimeBase);
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      duration_ = av_rescale(format_->duration, 10'000'000, AV_TIME_BASE);
    }
    // A file's figures are outside input: the sums saturate.
    frameCount_ = stream.nb_frames > 0 ? stream.nb_frames
                                       : AddTimes(duration_, interval_ / 2) / interval_;
    if (duration_ == 0) duration_ = FrameTimeAt(frameCount_, interval_);
  }

  void ReadAudio() {
    const int audio = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
    if (audio < 0) return;
    const AVCodecParameters* parameters = format_->streams[audio]->codecpar;
    audioRate_ = std::max(parameters->sample_rate, 0);
    audioChannels_ = std::max(parameters->ch_layout.nb_channels, 1);
  }

  REFERENCE_TIME TimeOfFrame() {
    const AVStream* stream = format_->streams[stream_];
    std::int64_t pts = frame_->best_effort_timestamp;
    REFERENCE_TIME time = 0;
    if (pts == AV_NOPTS_VALUE) {
      time = lastTime_ < 0 ? 0 : lastTime_ + interval_;
    } else {
      time = av_rescale_q(pts - origin_, stream->time_base, kReferenceTimeBase);
    }
    lastTime_ = time;
    return time;
  }

  TStep DecodeNext() {
    // Into a scratch frame: a failed receive empties its target, and the
    // current frame must outlive the end of the stream.
    switch (DecodeNextFrame(*format_, *codec_, *packet_, stream_, *next_, draining_, path_)) {
      case TDecoded::Frame:
        // The decoder may change the picture size within the stream.
        if (!FrameSizeWithinBounds(next_->width, next_->height)) {
          win::SystemLog(path_ + ": " + TooLarge(next_->width, next_->height));
          return TStep::Error;
        }
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), next_.get());
        return TStep::Frame;
      case TDecoded::End: return TStep::End;
      case TDecoded::Error: break;
    }
    return TStep::Error;
  }


  std::string path_;
  TFfmpegPicturePool pictures_;  // before codec_: outlives it
  std::unique_ptr<AVFormatContext, TInputCloser> format_;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec_;
  std::unique_ptr<AVFrame, TFrameFreer> frame_, next_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  std::unique_ptr<SwsContext, TScalerFreer> scaler_;
  int stream_ = -1;
  int width_ = 0, height_ = 0;
  bool draining_ = false;
  REFERENCE_TIME declaredInterval_ = 0;
  REFERENCE_TIME interval_ = 0;
  REFERENCE_TIME duration_ = 0;
  std::int64_t frameCount_ = 0;
  REFERENCE_TIME frameTime_ = 0;
  REFERENCE_TIME lastTime_ = -1;
  REFERENCE_TIME highestTime_ = -1;
  std::int64_t origin_ = 0;       // stream time of time 0
  std::int64_t frameIndex_ = 0;   // of the current frame, counted from the start
  int stalledFrames_ = 0;
  int audioRate_ = 0;
  int audioChannels_ = 0;
};

}  // namespace

std::unique_ptr<TMediaFileReader> TMediaFileReader::Open(const std::string& path, HRESULT* error,
                                                         TStreams wanted) {
  return TFfmpegReader::Open(path, error, wanted);
}

}  // namespace rastova::dshow
