#include "platform/dshow/FileWriter_p.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VideoEncoder_p.h"
#include "platform/win/ReplacingFile.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

HRESULT CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HRESULT_DISK_FULL;
    default: return E_FAIL;
  }
}

HRESULT CodeOfFfmpeg(int error) {
  return error < 0 && error > -4096 ? CodeOfErrno(AVUNERROR(error)) : E_FAIL;
}

const char* MuxerOf(TFileWriter::TContainer container) {
  return container == TFileWriter::TContainer::Avi ? "avi" : "asf";
}

// Whether the container can hold the compressed format as it comes. ASF
// readers expect Windows Media Video, so MJPEG is re-encoded for it.
bool CanStore(TFileWriter::TContainer container, const TVideoCodec& codec) {
  if (container == TFileWriter::TContainer::Asf && codec.id == AV_CODEC_ID_MJPEG) return false;
  const AVOutputFormat* muxer = av_guess_format(MuxerOf(container), nullptr, nullptr);
  return muxer && avformat_query_codec(muxer, codec.id, FF_COMPLIANCE_NORMAL) == 1;
}

struct TFormatFreer {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

}  // namespace

// One file being written: the muxer, and the encoder unless frames come
// compressed and are stored as they come.
class TFileWriter::TEncoder {
public:
  // Null with the failure's code when the file cannot be started.
  // `openName` reaches the file being written, `name` is the one to report.
  static std::unique_ptr<TEncoder> Start(TContainer container, const std::string& openName,
                                         const std::string& name, const AM_MEDIA_TYPE& type, HRESULT* error) {
    auto encoder = std::unique_ptr<TEncoder>(new TEncoder(openName, name));
    *error = encoder->Open(container, type);
    if (FAILED(*error)) return nullptr;
    return encoder;
  }

  // Encodes (or stores) and writes one frame; a failure code when writing failed.
  HRESULT Write(const BYTE* data, std::size_t length, REFERENCE_TIME time, bool syncPoint) {
    std::int64_t pts = av_rescale_q(time, {1, 10'000'000}, timeBase_);
    if (pts <= lastPts_) pts = lastPts_ + 1;  // strictly rising, as the muxers want
    lastPts_ = pts;
    if (!encoder_) return WriteStored(data, length, pts, syncPoint);
    return encoder_->Encode(data, length, pts, [this](AVPacket& packet) { return WriteEncoded(packet); });
  }

  // Drains the encoder and writes the index; the file is then complete.
  HRESULT Finish() {
    HRESULT result = S_OK;
    if (encoder_) result = encoder_->Finish([this](AVPacket& packet) { return WriteEncoded(packet); });
    if (const int written = av_write_trailer(format_.get()); written < 0 && SUCCEEDED(result)) {
      result = Report("writing the index", written);
    }
    if (const int closed = avio_closep(&format_->pb); closed < 0 && SUCCEEDED(result)) {
      result = Report("closing", closed);
    }
    return result;
  }

private:
  TEncoder(std::string openName, std::string name) : openName_(std::move(openName)), path_(std::move(name)) {}

  HRESULT Report(const char* what, int error) {
    win::SystemLog(path_ + ": " + what + " failed: " + FfmpegText(error));
    return CodeOfFfmpeg(error);
  }

  HRESULT Open(TContainer container, const AM_MEDIA_TYPE& type) {
    const REFERENCE_TIME interval = AvgTimePerFrameOf(type);
    // A frame's time base keeps AVI's constant rate; unknown rates count as 30.
    timeBase_ = interval > 0 ? av_make_q(int(std::min<REFERENCE_TIME>(interval, 1'000'000'000)), 10'000'000)
                             : AVRational{1, 30};
    av_reduce(&timeBase_.num, &timeBase_.den, timeBase_.num, timeBase_.den, 1 << 30);
    AVFormatContext* raw = nullptr;
    if (const int made = avformat_alloc_output_context2(&raw, nullptr, MuxerOf(container), openName_.c_str());
        made < 0) {
      return Report("starting the file", made);
    }
    format_.reset(raw);
    stream_ = avformat_new_stream(format_.get(), nullptr);
    if (!stream_) return E_OUTOFMEMORY;
    stream_->time_base = timeBase_;
    const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
    const TVideoCodec* stored = VideoCodecOf(type.subtype);
    const HRESULT prepared = stored ? PrepareStored(stored->id, header->biWidth, std::abs(header->biHeight))
                                    : PrepareEncoder(container, type);
    if (FAILED(prepared)) return prepared;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&format_->pb, openName_.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return Report("opening", opened);
    if (const int written = avformat_write_header(format_.get(), nullptr); written < 0) {
      return Report("writing the header", written);
    }
    return S_OK;
  }

  HRESULT PrepareStored(AVCodecID id, int width, int height) {
    AVCodecParameters* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = id;
    parameters->width = width;
    parameters->height = height;
    packet_.reset(av_packet_alloc());
    return packet_ ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT PrepareEncoder(TContainer container, const AM_MEDIA_TYPE& type) {
    // ASF readers expect Windows Media Video; MJPEG is what every AVI reader knows.
    const AVCodecID id = container == TContainer::Avi ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_WMV2;
    const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
    HRESULT error = S_OK;
    encoder_ = TVideoEncoder::Open(id, {type.subtype, header->biWidth, header->biHeight}, timeBase_,
                                   format_->oformat->flags & AVFMT_GLOBALHEADER, path_, &error);
    if (!encoder_) return error;
    return avcodec_parameters_from_context(stream_->codecpar, &encoder_->Context()) < 0 ? E_FAIL : S_OK;
  }

  HRESULT WriteStored(const BYTE* data, std::size_t length, std::int64_t pts, bool syncPoint) {
    if (av_new_packet(packet_.get(), int(length)) < 0) return E_OUTOFMEMORY;
    std::copy(data, data + length, packet_->data);
    packet_->pts = packet_->dts = pts;
    packet_->duration = 1;
    if (syncPoint) packet_->flags |= AV_PKT_FLAG_KEY;
    return WritePacket(*packet_);
  }

  HRESULT WriteEncoded(AVPacket& packet) {
    av_packet_rescale_ts(&packet, encoder_->Context().time_base, stream_->time_base);
    return WritePacket(packet);
  }

  HRESULT WritePacket(AVPacket& packet) {
    packet.stream_index = stream_->index;
    const int written = av_interleaved_write_frame(format_.get(), &packet);
    if (written < 0) return Report("writing a frame", written);
    // The muxer buffers little; a failed flush shows a full disk at once.
    if (format_->pb && format_->pb->error < 0) return Report("writing a frame", format_->pb->error);
    return S_OK;
  }

  std::string openName_;
  std::string path_;
  std::unique_ptr<AVFormatContext, TFormatFreer> format_;
  std::unique_ptr<TVideoEncoder> encoder_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  AVStream* stream_ = nullptr;  // owned by format_
  AVRational timeBase_{1, 30};
  std::int64_t lastPts_ = -1;
};

TComPtr<IBaseFilter> TFileWriter::Create(TContainer container, const std::string& path,
                                         HRESULT* error) {
  auto writer = MakeCom<TFileWriter>(container);
  const HRESULT named = writer->SetFileName(path.c_str(), nullptr);
  if (error) *error = named;
  if (FAILED(named)) return {};
  return TComPtr<IBaseFilter>(writer.Get());
}

TFileWriter::TFileWriter(TContainer container) : container_(container) {
  input_ = &AddPin(std::make_unique<TPin>(*this, "Video", PINDIR_INPUT));
}

TFileWriter::~TFileWriter() {
  std::lock_guard lock(lock_);
  FinishFile();
}

void* TFileWriter::QueryExtraInterface(REFIID iid) {
  return iid == IFileSinkFilter::iid ? static_cast<IFileSinkFilter*>(this) : nullptr;
}

HRESULT TFileWriter::SetFileName(const char* fileName, const AM_MEDIA_TYPE*) {
  if (!fileName || !*fileName) return E_POINTER;
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  std::error_code ignored;
  if (std::filesystem::is_directory(fileName, ignored)) {
    win::SystemLog(std::string(fileName) + ": a folder cannot take a recording");
    return E_INVALIDARG;
  }
  // A trial file beside the target tells a missing or read-only folder at
  // once, not after the first frames are lost; the target stays untouched.
  if (!win::TReplacingFile::Create(fileName)) return CodeOfErrno(errno);
  path_ = fileName;
  return S_OK;
}

// Starts a recording in a new temporary file beside the target.
HRESULT TFileWriter::StartFile() {
  output_ = win::TReplacingFile::Create(path_);
  if (!output_) return CodeOfErrno(errno);
  HRESULT hr = S_OK;
  encoder_ = TEncoder::Start(container_, output_->OpenName(), path_, input_->ConnectionType().Get(), &hr);
  if (!encoder_) output_.reset();
  return hr;
}

// Completes the recording and puts it in the target's place; a recording
// that failed on the way is dropped and the old file stays as it was.
void TFileWriter::FinishFile() {
  if (!encoder_) return;
  if (FAILED(encoder_->Finish())) failed_ = true;
  encoder_.reset();
  std::string error;
  if (!failed_ && output_->Commit(&error)) {
    output_.reset();
    return;
  }
  failed_ = true;
  output_.reset();
  win::SystemLog(path_ + ": the recording failed and was not kept; the file there stays as it was");
}

HRESULT TFileWriter::GetCurFile(std::string* fileName, AM_MEDIA_TYPE* type) {
  if (!fileName) return E_POINTER;
  *fileName = path_;
  if (type) *type = AM_MEDIA_TYPE();
  return S_OK;
}

HRESULT TFileWriter::CheckMediaType(const TPin&, const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Video) return S_FALSE;
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  if (!header || header->biWidth <= 0 || header->biHeight == 0) return S_FALSE;
  if (header->biWidth > kMaxFrameSide || std::abs(header->biHeight) > kMaxFrameSide) return S_FALSE;
  if (const TVideoCodec* codec = VideoCodecOf(type.subtype)) return CanStore(container_, *codec) ? S_OK : S_FALSE;
  return IsEncodableLayout(type.subtype) ? S_OK : S_FALSE;
}

HRESULT TFileWriter::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  std::lock_guard lock(lock_);
  if (to == State_Stopped) {
    FinishFile();
    return S_OK;
  }
  if (from != State_Stopped || !input_->IsConnected()) return S_OK;
  failed_ = false;
  return StartFile();
}

void TFileWriter::Fail(HRESULT code) {
  failed_ = true;
  NotifyEvent(EC_ERRORABORT, code, 0);
}

HRESULT TFileWriter::OnReceive(TPin&, IMediaSample* sample) {
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  REFERENCE_TIME start = 0, end = 0;
  sample->GetTime(&start, &end);
  std::lock_guard lock(lock_);
  if (!encoder_ || failed_) return S_OK;
  const HRESULT written = encoder_->Write(data, std::size_t(std::max<LONG>(sample->GetActualDataLength(), 0)),
                                          start, sample->IsSyncPoint() == S_OK);
  if (FAILED(written)) Fail(written);
  return S_OK;
}

}  // namespace rastova::dshow
