#include "tools/kxtrack/KXTrackVideoWriter.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/FfmpegDeleters_p.h"

namespace rastova::kxtrack {
namespace {

using dshow::TCodecFreer;
using dshow::TFrameFreer;
using dshow::TPacketFreer;
using dshow::TScalerFreer;

// MPEG-4 part 2 allows time base denominators up to this.
constexpr int kLargestTimeBase = 65535;
// Fixed quantiser: small files whose red outline stays crisp.
constexpr int kQuantiser = 3;
// Pictures handed over but not yet encoded, at most: one being encoded, one
// waiting, one being filled keep both threads busy.
constexpr std::size_t kQueueDepth = 3;

struct TOutputCloser {
  void operator()(AVFormatContext* format) const {
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};

std::string FfmpegText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error = 0) {
  std::string text = "cannot write the video \"" + path + "\": " + what;
  if (error < 0) text += " (" + FfmpegText(error) + ")";
  throw std::runtime_error(text);
}

}  // namespace

struct TKXTrackVideoWriter::TState {
  std::string path;
  std::unique_ptr<AVFormatContext, TOutputCloser> format;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec;
  std::unique_ptr<AVFrame, TFrameFreer> frame;
  std::unique_ptr<AVPacket, TPacketFreer> packet;
  std::unique_ptr<SwsContext, TScalerFreer> scaler;
  AVStream* stream = nullptr;  // owned by the format context
  std::int64_t written = 0;
  bool finished = false;

  // Converts one top-down picture (rows of 3 * width bytes) and encodes it.
  void EncodePicture(const std::uint8_t* picture) {
    AVFrame& target = *frame;
    // The encoder may still hold the previous picture.
    if (const int writable = av_frame_make_writable(&target); writable < 0) Fail(path, "out of memory", writable);
    const std::uint8_t* planes[1] = {picture};
    const int strides[1] = {3 * target.width};
    sws_scale(scaler.get(), planes, strides, 0, target.height, target.data, target.linesize);
    target.pts = written++;
    target.quality = codec->global_quality;
    Encode(&target);
  }

  // Sends one frame (null: the end) and writes every packet that comes out.
  void Encode(const AVFrame* input) {
    if (const int sent = avcodec_send_frame(codec.get(), input); sent < 0) Fail(path, "encoding failed", sent);
    for (;;) {
      const int received = avcodec_receive_packet(codec.get(), packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      if (received < 0) Fail(path, "encoding failed", received);
      av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (const int put = av_interleaved_write_frame(format.get(), packet.get()); put < 0)
        Fail(path, "writing failed", put);
    }
  }
};

// Pictures queued in order, their buffers reused, and the thread that
// encodes them.
class TKXTrackVideoWriter::TEncodingThread {
public:
  TEncodingThread(TState& state, std::size_t pictureBytes) : state_(state) {
    for (std::size_t i = 0; i < kQueueDepth; ++i) spare_.emplace_back(pictureBytes);
    thread_ = std::thread([this] { Run(); });
  }
  // Drops what is still queued: a writer destroyed unfinished.
  ~TEncodingThread() {
    {
      std::lock_guard lock(lock_);
      queued_.clear();
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TEncodingThread(const TEncodingThread&) = delete;
  TEncodingThread& operator=(const TEncodingThread&) = delete;

  // Copies the picture into a spare buffer, waiting for one, and queues it.
  void Queue(const std::uint8_t* topRow, std::ptrdiff_t stride, int width, int height) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return !spare_.empty() || failure_; });
    RaiseFailure();
    std::vector<std::uint8_t> picture = std::move(spare_.back());
    spare_.pop_back();
    lock.unlock();
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) std::memcpy(picture.data() + y * row, topRow + y * stride, row);
    lock.lock();
    queued_.push_back(std::move(picture));
    changed_.notify_all();
  }

  // Waits until everything queued is encoded, ends the thread and raises
  // its failure, if any.
  void Drain() {
    {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [&] { return (queued_.empty() && !busy_) || failure_; });
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
    RaiseFailure();
  }

private:
  void Run() {
    std::unique_lock lock(lock_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || !queued_.empty(); });
      if (queued_.empty()) return;
      std::vector<std::uint8_t> picture = std::move(queued_.front());
      queued_.pop_front();
      busy_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (!failure_) state_.EncodePicture(picture.data());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      busy_ = false;
      if (failure) failure_ = failure;
      spare_.push_back(std::move(picture));
      changed_.notify_all();
    }
  }

  void RaiseFailure() {
    if (failure_) std::rethrow_exception(failure_);
  }

  TState& state_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queued_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool busy_ = false;
  bool ending_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

TKXTrackVideoWriter::TKXTrackVideoWriter(const std::string& path, int width, int height, int framesPerSecondNum,
                                         int framesPerSecondDen)
    : state_(std::make_unique<TState>()) {
  TState& s = *state_;
  s.path = path;
  if (width <= 0 || height <= 0) Fail(path, "the frames have no size");
  if (framesPerSecondNum <= 0 || framesPerSecondDen <= 0) Fail(path, "the frame rate is not positive");
  // "file:" keeps a name such as "rtmp:x.avi" a local file.
  const std::string url = "file:" + path;
  AVFormatContext* raw = nullptr;
  if (const int made = avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()); made < 0 || !raw)
    Fail(path, "no container for this file name", made);
  s.format.reset(raw);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!encoder) Fail(path, "this FFmpeg has no MPEG-4 encoder");
  s.stream = avformat_new_stream(raw, nullptr);
  s.codec.reset(avcodec_alloc_context3(encoder));
  s.frame.reset(av_frame_alloc());
  s.packet.reset(av_packet_alloc());
  if (!s.stream || !s.codec || !s.frame || !s.packet) Fail(path, "out of memory");

  AVCodecContext& codec = *s.codec;
  codec.width = width;
  codec.height = height;
  codec.pix_fmt = AV_PIX_FMT_YUV420P;
  av_reduce(&codec.time_base.num, &codec.time_base.den, framesPerSecondDen, framesPerSecondNum, kLargestTimeBase);
  codec.framerate = {codec.time_base.den, codec.time_base.num};
  codec.gop_size = 12;
  codec.flags |= AV_CODEC_FLAG_QSCALE;
  codec.global_quality = FF_QP2LAMBDA * kQuantiser;
  if (raw->oformat->flags & AVFMT_GLOBALHEADER) codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  s.stream->time_base = codec.time_base;
  if (const int opened = avcodec_open2(&codec, encoder, nullptr); opened < 0)
    Fail(path, "the encoder does not take " + std::to_string(width) + "x" + std::to_string(height) + " frames",
         opened);
  if (const int copied = avcodec_parameters_from_context(s.stream->codecpar, &codec); copied < 0)
    Fail(path, "the stream cannot be described", copied);

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avio_open2(&raw->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) Fail(path, "the file does not open", opened);
  if (const int header = avformat_write_header(raw, nullptr); header < 0) Fail(path, "the header", header);

  AVFrame& frame = *s.frame;
  frame.format = codec.pix_fmt;
  frame.width = width;
  frame.height = height;
  if (const int got = av_frame_get_buffer(&frame, 0); got < 0) Fail(path, "out of memory", got);
  s.scaler.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                nullptr, nullptr, nullptr));
  if (!s.scaler) Fail(path, "no colour conversion to YUV 4:2:0");
  thread_ = std::make_unique<TEncodingThread>(s, std::size_t(width) * 3 * std::size_t(height));
}

TKXTrackVideoWriter::~TKXTrackVideoWriter() = default;

int TKXTrackVideoWriter::Width() const { return state_->codec->width; }
int TKXTrackVideoWriter::Height() const { return state_->codec->height; }

void TKXTrackVideoWriter::WriteFrame(const std::uint8_t* topRow, std::ptrdiff_t stride) {
  TState& s = *state_;
  if (s.finished) Fail(s.path, "the video is already finished");
  thread_->Queue(topRow, stride, s.codec->width, s.codec->height);
}

void TKXTrackVideoWriter::Finish() {
  TState& s = *state_;
  if (s.finished) return;
  s.finished = true;
  thread_->Drain();
  s.Encode(nullptr);
  if (const int trailer = av_write_trailer(s.format.get()); trailer < 0) Fail(s.path, "the trailer", trailer);
  if (const int closed = avio_closep(&s.format->pb); closed < 0) Fail(s.path, "closing failed", closed);
}

}  // namespace rastova::kxtrack
