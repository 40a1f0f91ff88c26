#include "platform/dshow/FileWriter_p.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/FfmpegDeleters_p.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/win/SystemLog.h"

namespace rastova::dshow {
namespace {

struct TPixelLayout {
  GUID subtype;
  AVPixelFormat format;
};
// Frames the writer converts itself; RGB arrives bottom-up.
constexpr TPixelLayout kLayouts[] = {
    {MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24}, {MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA},
    {MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422}, {MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422},
    {MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12},    {MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P},
    {MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P}, {MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P},
    {MEDIASUBTYPE_Y800, AV_PIX_FMT_GRAY8},
};

AVPixelFormat LayoutOf(const GUID& subtype) {
  for (const TPixelLayout& layout : kLayouts) {
    if (layout.subtype == subtype) return layout.format;
  }
  return AV_PIX_FMT_NONE;
}

HRESULT CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return HRESULT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT: return HRESULT_DISK_FULL;
    default: return E_FAIL;
  }
}

HRESULT CodeOfFfmpeg(int error) {
  return error < 0 && error > -4096 ? CodeOfErrno(AVUNERROR(error)) : E_FAIL;
}

struct TFormatFreer {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

}  // namespace

// One file being written: the muxer, and the encoder unless frames are
// stored as they come.
class TFileWriter::TEncoder {
public:
  // Null with the failure's code when the file cannot be started.
  static std::unique_ptr<TEncoder> Start(TContainer container, const std::string& path,
                                         const AM_MEDIA_TYPE& type, HRESULT* error) {
    auto encoder = std::unique_ptr<TEncoder>(new TEncoder(path));
    *error = encoder->Open(container, type);
    if (FAILED(*error)) return nullptr;
    return encoder;
  }

  // Encodes and writes one frame; a failure code when writing failed.
  HRESULT Write(const BYTE* data, std::size_t length, REFERENCE_TIME time) {
    std::int64_t pts = av_rescale_q(time, {1, 10'000'000}, timeBase_);
    if (pts <= lastPts_) pts = lastPts_ + 1;  // strictly rising, as the muxers want
    lastPts_ = pts;
    if (!codec_) return WriteStored(data, length, pts);
    if (!Convert(data, length)) return S_OK;  // a short frame is dropped, the file goes on
    frame_->pts = pts;
    if (const int sent = avcodec_send_frame(codec_.get(), frame_.get()); sent < 0) {
      return Report("encoding a frame", sent);
    }
    return DrainPackets();
  }

  // Drains the encoder and writes the index; the file is then complete.
  HRESULT Finish() {
    HRESULT result = S_OK;
    if (codec_ && avcodec_send_frame(codec_.get(), nullptr) >= 0) result = DrainPackets();
    if (const int written = av_write_trailer(format_.get()); written < 0 && SUCCEEDED(result)) {
      result = Report("writing the index", written);
    }
    if (const int closed = avio_closep(&format_->pb); closed < 0 && SUCCEEDED(result)) {
      result = Report("closing", closed);
    }
    return result;
  }

private:
  explicit TEncoder(std::string path) : path_(std::move(path)) {}

  HRESULT Report(const char* what, int error) {
    win::SystemLog(path_ + ": " + what + " failed: " + FfmpegText(error));
    return CodeOfFfmpeg(error);
  }

  HRESULT Open(TContainer container, const AM_MEDIA_TYPE& type) {
    const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
    width_ = header->biWidth;
    height_ = std::abs(header->biHeight);
    bottomUp_ = header->biHeight > 0;
    subtype_ = type.subtype;
    const REFERENCE_TIME interval = AvgTimePerFrameOf(type);
    // A frame's time base keeps AVI's constant rate; unknown rates count as 30.
    timeBase_ = interval > 0 ? av_make_q(int(std::min<REFERENCE_TIME>(interval, 1'000'000'000)), 10'000'000)
                             : AVRational{1, 30};
    av_reduce(&timeBase_.num, &timeBase_.den, timeBase_.num, timeBase_.den, 1 << 30);
    AVFormatContext* raw = nullptr;
    const char* muxer = container == TContainer::Avi ? "avi" : "asf";
    if (const int made = avformat_alloc_output_context2(&raw, nullptr, muxer, path_.c_str()); made < 0) {
      return Report("starting the file", made);
    }
    format_.reset(raw);
    stream_ = avformat_new_stream(format_.get(), nullptr);
    if (!stream_) return E_OUTOFMEMORY;
    stream_->time_base = timeBase_;
    const HRESULT prepared = type.subtype == MEDIASUBTYPE_MJPG && container == TContainer::Avi
                                 ? PrepareStored()
                                 : PrepareEncoder(container);
    if (FAILED(prepared)) return prepared;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return Report("opening", opened);
    if (const int written = avformat_write_header(format_.get(), nullptr); written < 0) {
      return Report("writing the header", written);
    }
    return S_OK;
  }

  HRESULT PrepareStored() {
    AVCodecParameters* parameters = stream_->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_MJPEG;
    parameters->width = width_;
    parameters->height = height_;
    packet_.reset(av_packet_alloc());
    return packet_ ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT PrepareEncoder(TContainer container) {
    // ASF readers expect Windows Media Video; MJPEG is what every AVI reader knows.
    const AVCodecID id = container == TContainer::Avi ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_WMV2;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) {
      win::SystemLog(path_ + ": FFmpeg offers no encoder for " + avcodec_get_name(id));
      return VFW_E_UNSUPPORTED_STREAM;
    }
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) return E_OUTOFMEMORY;
    codec_->width = width_;
    codec_->height = height_;
    codec_->time_base = timeBase_;
    codec_->framerate = av_inv_q(timeBase_);
    codec_->pix_fmt = id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    codec_->color_range = AVCOL_RANGE_JPEG;
    // A fixed quality keeps the picture the same whatever the motion.
    codec_->flags |= AV_CODEC_FLAG_QSCALE;
    codec_->global_quality = FF_QP2LAMBDA * 4;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int opened = avcodec_open2(codec_.get(), codec, nullptr); opened < 0) {
      return Report("starting the encoder", opened);
    }
    if (avcodec_parameters_from_context(stream_->codecpar, codec_.get()) < 0) return E_FAIL;
    frame_->format = codec_->pix_fmt;
    frame_->width = width_;
    frame_->height = height_;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) return E_OUTOFMEMORY;
    scaler_.reset(sws_getContext(width_, height_, LayoutOf(subtype_), width_, height_,
                                 codec_->pix_fmt, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    return scaler_ ? S_OK : VFW_E_UNSUPPORTED_STREAM;
  }

  bool Convert(const BYTE* data, std::size_t length) {
    const std::size_t needed = FrameBytes(subtype_, width_, height_);
    if (needed == 0 || length < needed) return false;
    const std::uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    const int chromaWidth = (width_ + 1) / 2, lumaBytes = width_ * height_;
    if (subtype_ == MEDIASUBTYPE_RGB24 || subtype_ == MEDIASUBTYPE_RGB32) {
      const int stride = DibStride(width_, subtype_ == MEDIASUBTYPE_RGB24 ? 24 : 32);
      strides[0] = bottomUp_ ? -stride : stride;
      if (bottomUp_) planes[0] = data + std::size_t(height_ - 1) * std::size_t(stride);
    } else if (subtype_ == MEDIASUBTYPE_NV12) {
      strides[0] = width_;
      planes[1] = data + lumaBytes;
      strides[1] = chromaWidth * 2;
    } else if (LayoutOf(subtype_) == AV_PIX_FMT_YUV420P) {
      const std::size_t chromaBytes = std::size_t(chromaWidth) * std::size_t((height_ + 1) / 2);
      const bool vFirst = subtype_ == MEDIASUBTYPE_YV12;
      strides[0] = width_;
      strides[1] = strides[2] = chromaWidth;
      planes[vFirst ? 2 : 1] = data + lumaBytes;
      planes[vFirst ? 1 : 2] = data + lumaBytes + chromaBytes;
    } else {
      strides[0] = int(needed / std::size_t(height_));  // one packed row
    }
    if (av_frame_make_writable(frame_.get()) < 0) return false;
    return sws_scale(scaler_.get(), planes, strides, 0, height_, frame_->data, frame_->linesize) ==
           height_;
  }

  HRESULT WriteStored(const BYTE* data, std::size_t length, std::int64_t pts) {
    if (av_new_packet(packet_.get(), int(length)) < 0) return E_OUTOFMEMORY;
    std::copy(data, data + length, packet_->data);
    packet_->pts = packet_->dts = pts;
    packet_->duration = 1;
    packet_->flags |= AV_PKT_FLAG_KEY;
    return WritePacket();
  }

  HRESULT DrainPackets() {
    for (;;) {
      const int received = avcodec_receive_packet(codec_.get(), packet_.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return S_OK;
      if (received < 0) return Report("encoding a frame", received);
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
      if (const HRESULT written = WritePacket(); FAILED(written)) return written;
    }
  }

  HRESULT WritePacket() {
    packet_->stream_index = stream_->index;
    const int written = av_interleaved_write_frame(format_.get(), packet_.get());
    if (written < 0) return Report("writing a frame", written);
    // The muxer buffers little; a failed flush shows a full disk at once.
    if (format_->pb && format_->pb->error < 0) return Report("writing a frame", format_->pb->error);
    return S_OK;
  }

  std::string path_;
  std::unique_ptr<AVFormatContext, TFormatFreer> format_;
  std::unique_ptr<AVCodecContext, TCodecFreer> codec_;
  std::unique_ptr<AVFrame, TFrameFreer> frame_;
  std::unique_ptr<AVPacket, TPacketFreer> packet_;
  std::unique_ptr<SwsContext, TScalerFreer> scaler_;
  AVStream* stream_ = nullptr;  // owned by format_
  AVRational timeBase_{1, 30};
  std::int64_t lastPts_ = -1;
  GUID subtype_;
  int width_ = 0, height_ = 0;
  bool bottomUp_ = true;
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
  if (encoder_) encoder_->Finish();
}

void* TFileWriter::QueryExtraInterface(REFIID iid) {
  return iid == IFileSinkFilter::iid ? static_cast<IFileSinkFilter*>(this) : nullptr;
}

HRESULT TFileWriter::SetFileName(const char* fileName, const AM_MEDIA_TYPE*) {
  if (!fileName || !*fileName) return E_POINTER;
  if (State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Creating the file now tells a missing or read-only folder at once,
  // not after the first frames are lost.
  const int file = ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) {
    const int error = errno;
    win::LogSystemError(fileName, "open", error);
    return CodeOfErrno(error);
  }
  ::close(file);
  path_ = fileName;
  return S_OK;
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
  if (header->biWidth > 16384 || std::abs(header->biHeight) > 16384) return S_FALSE;
  if (type.subtype == MEDIASUBTYPE_MJPG) return container_ == TContainer::Avi ? S_OK : S_FALSE;
  return LayoutOf(type.subtype) != AV_PIX_FMT_NONE ? S_OK : S_FALSE;
}

HRESULT TFileWriter::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  std::lock_guard lock(lock_);
  if (to == State_Stopped) {
    if (encoder_ && FAILED(encoder_->Finish())) failed_ = true;
    encoder_.reset();
    return S_OK;
  }
  if (from != State_Stopped || !input_->IsConnected()) return S_OK;
  HRESULT hr = S_OK;
  encoder_ = TEncoder::Start(container_, path_, input_->ConnectionType().Get(), &hr);
  failed_ = false;
  return hr;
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
  const HRESULT written =
      encoder_->Write(data, std::size_t(std::max<LONG>(sample->GetActualDataLength(), 0)), start);
  if (FAILED(written)) Fail(written);
  return S_OK;
}

}  // namespace rastova::dshow
