/*
 * Encodes BGR frames and muxes them into a container file. The constructor settles container,
 * codec and encoder, then creates the output and writes the header. WriteFrame packs a picture
 * into the row buffer and passes it to the encoder, whose packets come back through WritePacket
 * into the muxer. Finish must come last: it drains, writes the trailer, closes and commits the
 * output. Failures are raised as exceptions by Fail.
 */
#include "platform/dshow/VideoFileWriter.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VideoEncoder_p.h"
#include "platform/win/ReplacingFile.h"

namespace rastova::dshow {
namespace {

// MPEG-4 part 2 allows time base denominators up to this.
constexpr int kLargestTimeBase = 65535;

struct TNamedCodec {
  const char* name;
  AVCodecID id;
};
constexpr TNamedCodec kNamedCodecs[] = {
    {"h264", AV_CODEC_ID_H264}, {"mpeg4", AV_CODEC_ID_MPEG4}, {"ffv1", AV_CODEC_ID_FFV1}, {"mjpeg", AV_CODEC_ID_MJPEG}};

// avformat_free_context does not close the file, so this does it first. After Finish has closed
// it, avio_closep has left pb null and only the context is freed.
struct TOutputCloser {
  void operator()(AVFormatContext* format) const {
    if (format->pb) avio_closep(&format->pb);
    avformat_free_context(format);
  }
};

[[noreturn]] void Fail(const std::string& path, const std::string& what, int error = 0) {
  std::string text = "cannot write the video \"" + path + "\": " + what;
  // Only FFmpeg's negative codes add a text; 0 means that there is no code to explain.
  if (error < 0) text += " (" + FfmpegText(error) + ")";
  throw std::runtime_error(text);
}

bool HasEncoder(AVCodecID id) { return avcodec_find_encoder(id) != nullptr; }

// FFmpeg answers 1 for yes, 0 for no and a negative code when the muxer cannot tell. Only a plain
// yes counts, so a container that cannot tell is refused.
bool Holds(const AVOutputFormat& muxer, AVCodecID id) {
  return avformat_query_codec(&muxer, id, FF_COMPLIANCE_NORMAL) == 1;
}

// AVI readers know MPEG-4 part 2 best; the newer containers take H.264
// when this FFmpeg can make it.
AVCodecID DefaultCodecOf(const AVOutputFormat& muxer) {
  if (std::strcmp(muxer.name, "avi") != 0 && HasEncoder(AV_CODEC_ID_H264) && Holds(muxer, AV_CODEC_ID_H264))
    return AV_CODEC_ID_H264;
  return AV_CODEC_ID_MPEG4;
}

const TNamedCodec* CodecNamed(const std::string& name) {
  for (const TNamedCodec& codec : kNamedCodecs)
    if (name == codec.name) return &codec;
  return nullptr;
}

std::string NameOf(AVCodecID id) {
  for (const TNamedCodec& codec : kNamedCodecs)
    if (codec.id == id) return codec.name;
  return avcodec_get_name(id);
}

}  // namespace

std::vector<std::string> AvailableVideoCodecNames() {
  std::vector<std::string> names;
  for (const TNamedCodec& codec : kNamedCodecs)
    if (HasEncoder(codec.id)) names.push_back(codec.name);
  return names;
}

struct TVideoFileWriter::TState {
  std::string path;
  // Declared before the format context: the muxer lets go of the file first.
  std::unique_ptr<win::TReplacingFile> output;
  std::unique_ptr<AVFormatContext, TOutputCloser> format;
  std::unique_ptr<TVideoEncoder> encoder;
  AVStream* stream = nullptr;  // owned by the format context
  std::vector<std::uint8_t> rows;  // one frame, top-down rows of the encoder's stride
  int rowBytes = 0;
  std::int64_t written = 0;
  bool finished = false;

  // Runs as the encoder's sink, inside Encode or Finish. A failed write leaves as an exception
  // through the encoder's calls, not as an HRESULT.
  HRESULT WritePacket(AVPacket& packet) {
    // One frame each: MP4 and QuickTime would give the last one no time.
    if (packet.duration <= 0) packet.duration = 1;
    // The muxer may have replaced the stream's time base while writing the header, so it is read
    // here for each packet. With 1/25 in the encoder and 1/12800 in the stream, pts 3 becomes 3 *
    // 512 = 1536.
    av_packet_rescale_ts(&packet, encoder->Context().time_base, stream->time_base);
    packet.stream_index = stream->index;
    const int put = av_interleaved_write_frame(format.get(), &packet);
    if (put < 0) Fail(path, "writing failed", put);
    return S_OK;
  }
};

// The order of the steps matters. The encoder is opened before the stream is described, because
// the codec parameters, with any global headers, are copied from its open context. The output file
// is created only after that, so a wrong size, codec or container fails before there is a new
// file.
TVideoFileWriter::TVideoFileWriter(const std::string& path, const TSettings& settings, int width, int height,
                                   int rateNum, int rateDen)
    : state_(std::make_unique<TState>()), width_(width), height_(height) {
  TState& s = *state_;
  s.path = path;
  if (width <= 0 || height <= 0) Fail(path, "the frames have no size");
  if (rateNum <= 0 || rateDen <= 0) Fail(path, "the frame rate is not positive");
  AVFormatContext* raw = nullptr;
  if (const int made = avformat_alloc_output_context2(&raw, nullptr, nullptr, path.c_str()); made < 0 || !raw)
    Fail(path, "no container for this file name", made);
  s.format.reset(raw);

  const TNamedCodec* named = settings.codec.empty() ? nullptr : CodecNamed(settings.codec);
  if (!settings.codec.empty() && !named) Fail(path, "no codec is called \"" + settings.codec + "\"");
  const AVCodecID id = named ? named->id : DefaultCodecOf(*raw->oformat);
  codec_ = NameOf(id);
  if (!HasEncoder(id)) Fail(path, "this FFmpeg has no " + codec_ + " encoder");
  if (!Holds(*raw->oformat, id)) Fail(path, std::string("the ") + raw->oformat->name + " container cannot hold " + codec_);

  AVRational timeBase{rateDen, rateNum};
  // The time base is the frame rate turned over and reduced: 30000 / 1001 gives 1001/30000, and
  // 30000 / 1000 gives 1/30. A fraction that does not fit the limit becomes the nearest one that
  // does.
  av_reduce(&timeBase.num, &timeBase.den, rateDen, rateNum, kLargestTimeBase);
  HRESULT error = S_OK;
  // RGB24 rows top-down: a negative height.
  s.encoder = TVideoEncoder::Open(id, {MEDIASUBTYPE_RGB24, width, -height}, timeBase,
                                  raw->oformat->flags & AVFMT_GLOBALHEADER, path, &error, settings.quality);
  if (!s.encoder) Fail(path, "the " + codec_ + " encoder does not start for " + std::to_string(width) + "x" +
                                 std::to_string(height) + " frames");
  s.stream = avformat_new_stream(raw, nullptr);
  if (!s.stream) Fail(path, "out of memory");
  s.stream->time_base = timeBase;
  if (const int copied = avcodec_parameters_from_context(s.stream->codecpar, &s.encoder->Context()); copied < 0)
    Fail(path, "the stream cannot be described", copied);

  // "file:" keeps a name such as "rtmp:x.avi" a local file.
  std::string created;
  s.output = win::TReplacingFile::Create(path, &created);
  if (!s.output) Fail(path, "its folder does not take a new file (" + created + ")");
  // The container follows the name asked for; the frames go to the new file
  // beside it.
  const std::string url = "file:" + s.output->OpenName();
  AVDictionary* options = nullptr;
  // Only FFmpeg's file protocol may be used for the output, whatever the name looks like.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avio_open2(&raw->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) Fail(path, "the file does not open", opened);
  if (const int header = avformat_write_header(raw, nullptr); header < 0) Fail(path, "the header", header);
  // The rows must have the stride the encoder reckons with: for a width of 5 that is 16 bytes, 15
  // of picture and 1 of padding.
  s.rowBytes = DibStride(width, 24);
  s.rows.resize(std::size_t(s.rowBytes) * std::size_t(height));
}

TVideoFileWriter::~TVideoFileWriter() = default;

void TVideoFileWriter::WriteFrame(const std::uint8_t* topRow, std::ptrdiff_t stride) {
  TState& s = *state_;
  if (s.finished) Fail(s.path, "the video is already finished");
  // Rows are copied one by one because the caller's stride may differ from rowBytes or be
  // negative. For a bottom-up picture of 480 rows of 1920 bytes, topRow is byte 479 * 1920 and
  // stride is -1920. The padding keeps the zeros from resize.
  for (int y = 0; y < height_; ++y)
    std::memcpy(s.rows.data() + std::size_t(y) * std::size_t(s.rowBytes), topRow + y * stride,
                std::size_t(width_) * 3);
  // Frames are numbered 0, 1, 2 and so on; one number is one tick of the encoder's time base.
  const HRESULT encoded = s.encoder->Encode(s.rows.data(), s.rows.size(), s.written++,
                                            [&s](AVPacket& packet) { return s.WritePacket(packet); });
  if (FAILED(encoded)) Fail(s.path, "encoding failed");
}

void TVideoFileWriter::Finish() {
  TState& s = *state_;
  if (s.finished) return;
  // Set before the work starts, so once Finish has been called, even if it raised, WriteFrame is
  // refused and another Finish returns at once.
  s.finished = true;
  if (FAILED(s.encoder->Finish([&s](AVPacket& packet) { return s.WritePacket(packet); })))
    Fail(s.path, "encoding failed");
  if (const int trailer = av_write_trailer(s.format.get()); trailer < 0) Fail(s.path, "the trailer", trailer);
  // Closing writes out what is still buffered, so a late write error shows here, before Commit
  // replaces the old file.
  if (const int closed = avio_closep(&s.format->pb); closed < 0) Fail(s.path, "closing failed", closed);
  std::string committed;
  if (!s.output->Commit(&committed)) Fail(s.path, "it could not take the old file's place (" + committed + ")");
}

}  // namespace rastova::dshow
