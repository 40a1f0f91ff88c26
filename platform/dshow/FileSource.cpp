/*
 * Serves a media file as a source filter whose pins exist only for the streams the file has.
 * Leaving the stopped state starts one thread per connected pin; each takes a frame or block from
 * its reader, turns media time into stream time by subtracting segmentStart_, waits for the graph
 * clock and delivers. lock_ and wake_ pass the running state, start time and clock to these
 * threads. The readers and end flags have no lock, so the threads must be joined before a seek
 * touches them, as SetPositions does.
 */
#include "platform/dshow/FileSource_p.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {
namespace {

// The PCM description the audio pin offers (the published 18-byte layout).
#pragma pack(push, 2)
struct TWaveFormat {
  WORD formatTag = 1;  // PCM
  WORD channels = 0;
  DWORD samplesPerSec = 0;
  DWORD avgBytesPerSec = 0;
  WORD blockAlign = 0;
  WORD bitsPerSample = 16;
  WORD extraSize = 0;
};
#pragma pack(pop)
// Without the packing, the alignment of the DWORDs would round the size up to 20, and the byte
// comparison in CheckMediaType would take in padding.
static_assert(sizeof(TWaveFormat) == 18);

TMediaType AudioType(int sampleRate, int channels) {
  TWaveFormat format;
  format.channels = WORD(channels);
  format.samplesPerSec = DWORD(sampleRate);
  format.blockAlign = WORD(channels * 2);
  // Needs blockAlign set first: stereo at 44100 Hz makes that 4, and this 176400.
  format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
  TMediaType type;
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->bFixedSizeSamples = 1;
  type->lSampleSize = format.blockAlign;
  type.SetFormat(FORMAT_WaveFormatEx, &format, sizeof format);
  return type;
}

// A wait on the graph clock wakes at least this often to notice a change.
constexpr REFERENCE_TIME kLongestWait = 1'000'000;  // 100 ms

}  // namespace

TComPtr<IBaseFilter> TFileSource::Open(const std::string& path, HRESULT* error) {
  // A file of sound alone opens too: only its audio pin is there to render.
  auto reader = TMediaFileReader::Open(path, error, TMediaFileReader::TStreams::VideoOrSound);
  if (!reader) return {};
  return TComPtr<IBaseFilter>(MakeCom<TFileSource>(std::move(reader)).Get());
}

TFileSource::TFileSource(std::unique_ptr<TMediaFileReader> reader)
    : reader_(std::move(reader)), audioSample_(MakeCom<TSample>()) {
  if (reader_->HasVideo()) video_ = &AddPin(std::make_unique<TPin>(*this, "Video", PINDIR_OUTPUT));
  if (reader_->HasAudio()) audio_ = &AddPin(std::make_unique<TPin>(*this, "Audio", PINDIR_OUTPUT));
}

TFileSource::~TFileSource() { StopStreaming(); }

void* TFileSource::QueryExtraInterface(REFIID iid) {
  return iid == IMediaSeeking::iid ? static_cast<IMediaSeeking*>(this) : nullptr;
}

// ---- Pins ----------------------------------------------------------------

std::vector<TMediaType> TFileSource::MediaTypes(const TPin& pin) {
  if (&pin != video_) return {AudioType(reader_->AudioSampleRate(), reader_->AudioChannels())};
  const REFERENCE_TIME declared = reader_->DeclaredFrameInterval();
  return {MakeVideoType(MEDIASUBTYPE_RGB24, reader_->Width(), reader_->Height(), declared),
          MakeVideoType(MEDIASUBTYPE_RGB32, reader_->Width(), reader_->Height(), declared)};
}

HRESULT TFileSource::CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) {
  if (&pin == audio_) {
    const TMediaType offered = AudioType(reader_->AudioSampleRate(), reader_->AudioChannels());
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM ||
        type.formattype != FORMAT_WaveFormatEx || type.cbFormat < offered->cbFormat ||
        std::memcmp(type.pbFormat, offered->pbFormat, offered->cbFormat) != 0) {
      return S_FALSE;
    }
    // The sound is opened once a pin downstream wants it; a file whose
    // sound cannot be decoded refuses the connection.
    if (!audioReader_) {
      audioReader_ = TAudioFileReader::Open(reader_->Path(), reader_->AudioSampleRate(),
                                            reader_->AudioChannels(), nullptr);
    }
    return audioReader_ ? S_OK : S_FALSE;
  }
  if (type.majortype != MEDIATYPE_Video) return S_FALSE;
  if (type.subtype != MEDIASUBTYPE_RGB24 && type.subtype != MEDIASUBTYPE_RGB32) return S_FALSE;
  // The height is compared with its sign: a top-down type, with a negative biHeight, is refused
  // because DeliverCurrentFrame writes its rows bottom-up.
  const VIDEOINFOHEADER* info = VideoInfoOf(type);
  return info && info->bmiHeader.biWidth == reader_->Width() &&
                 info->bmiHeader.biHeight == reader_->Height()
             ? S_OK
             : S_FALSE;
}

void TFileSource::OnConnected(TPin& pin) {
  if (&pin != video_) {
    // Where the video stands: the sound starts there too.
    audioReader_->Seek(reader_->FrameTime());
    audioAtEnd_ = audioFailed_ = false;
    return;
  }
  bits_ = pin.ConnectionType()->subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
  samples_.Reset(LONG(std::size_t(DibStride(reader_->Width(), bits_)) * std::size_t(reader_->Height())));
}

void TFileSource::OnDisconnected(TPin& pin) {
  if (&pin == audio_) audioReader_.reset();
}

// ---- States and streaming ------------------------------------------------

HRESULT TFileSource::Run(REFERENCE_TIME start) {
  {
    // Stored before the base class changes the state, so a thread woken by running_ already
    // computes due times from the new start.
    std::lock_guard lock(lock_);
    start_ = start;
  }
  return TFilterBase::Run(start);
}

HRESULT TFileSource::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (to == State_Stopped) {
    // Must run without lock_: a streaming thread needs the lock to leave its wait, so joining it
    // while holding the lock would never end.
    StopStreaming();
    return S_OK;
  }
  if (from == State_Stopped) StartStreaming();
  {
    std::lock_guard lock(lock_);
    running_ = to == State_Running;
    clock_.Reset();
    if (running_) GetSyncSource(clock_.Put());
  }
  wake_.notify_all();
  return S_OK;
}

void TFileSource::StartStreaming() {
  if (thread_.joinable() || audioThread_.joinable()) return;
  const bool video = video_ && video_->IsConnected();
  // Checking a media type can open audioReader_ without a connection following, so both are
  // tested.
  const bool audio = audio_ && audio_->IsConnected() && audioReader_;
  // Set before either thread starts, because a stream already at its end may count itself off at
  // once.
  streamsLeft_ = int(video) + int(audio);
  if (video) thread_ = std::jthread([this](std::stop_token stop) { Stream(stop); });
  if (audio) audioThread_ = std::jthread([this](std::stop_token stop) { StreamAudio(stop); });
}

// A Deliver call in progress is not cut short, so the join lasts until downstream returns. A
// streaming thread must not call this, as it would join itself.
void TFileSource::StopStreaming() {
  for (std::jthread* thread : {&thread_, &audioThread_}) {
    if (!thread->joinable()) continue;
    thread->request_stop();
    thread->join();
    *thread = std::jthread();
  }
}

void TFileSource::EndStream(bool failed) {
  // A failure leaves the count alone, so it cannot reach 0 and no EC_COMPLETE follows the abort.
  // With two streams, the first end silently takes 2 to 1.
  if (failed) NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
  else if (--streamsLeft_ == 0) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

bool TFileSource::WaitUntilRunning(std::stop_token& stop) {
  std::unique_lock lock(lock_);
  return wake_.wait(lock, stop, [&] { return running_; });
}

bool TFileSource::WaitUntilDue(REFERENCE_TIME time, std::stop_token& stop) {
  std::unique_lock lock(lock_);
  for (;;) {
    if (!wake_.wait(lock, stop, [&] { return running_; })) return false;
    if (!clock_) return true;  // no clock: as fast as downstream takes the frames
    REFERENCE_TIME now = 0;
    if (FAILED(clock_->GetTime(&now))) return true;
    const REFERENCE_TIME due = AddTimes(start_, time);
    if (now >= due) return true;
    const REFERENCE_TIME wait = std::min(due - now, kLongestWait);
    // Dividing 100 ns units by 10 gives microseconds: a frame due in 2'500'000 units is waited for
    // in slices of 100, 100 and 50 ms. With the constant false predicate a notification does not
    // end a slice, but a stop request does.
    wake_.wait_for(lock, stop, std::chrono::microseconds(wait / 10), [] { return false; });
    if (stop.stop_requested()) return false;
  }
}

void TFileSource::DeliverCurrentFrame() {
  const int width = reader_->Width(), height = reader_->Height();
  const int stride = DibStride(width, bits_);
  // Into a sample of its own, which a receiver may keep instead of copying.
  TSample& sample = samples_.Free();
  BYTE* buffer = nullptr;
  sample.GetPointer(&buffer);
  const LONG size = sample.GetSize();
  // Bottom-up: the picture's top row is the buffer's last.
  BYTE* lastRow = buffer + std::size_t(height - 1) * std::size_t(stride);
  // The negative stride walks upwards: for 1920x1080 RGB24 the stride is 5760 and lastRow lies
  // 1079 * 5760 = 6215040 bytes into the buffer. A frame that fails to convert is skipped and
  // position_ stays.
  if (!reader_->ConvertFrame(width, height, bits_, lastRow, -stride)) return;
  const REFERENCE_TIME frameTime = reader_->FrameTime();
  // The frame showing at a seek target may have begun earlier: with segmentStart_ at 50'000'000
  // and a frame at 49'800'000 the difference is -200'000, which becomes 0.
  const REFERENCE_TIME start = std::max<REFERENCE_TIME>(frameTime - segmentStart_, 0);
  sample.Set(buffer, size, size, start, AddTimes(start, reader_->FrameInterval()));
  position_ = frameTime;
  video_->Deliver(&sample);
}

void TFileSource::Stream(std::stop_token stop) {
  // The current frame goes out at once, paused or not, so that a paused
  // graph shows it; the following ones wait for their time.
  bool first = true;
  while (!atEnd_) {
    const REFERENCE_TIME time = std::max<REFERENCE_TIME>(reader_->FrameTime() - segmentStart_, 0);
    if (!first && !WaitUntilDue(time, stop)) return;
    first = false;
    DeliverCurrentFrame();
    // Advancing right after delivery leaves the reader on a frame not yet shown, so a stop during
    // the next wait loses nothing and a restart begins with that frame.
    const TMediaFileReader::TStep step = reader_->Advance();
    atEnd_ = step != TMediaFileReader::TStep::Frame;
    failed_ = step == TMediaFileReader::TStep::Error;
  }
  // The end counts once the graph runs (a paused graph has not played it).
  if (!WaitUntilRunning(stop)) return;
  EndStream(failed_);
}

void TFileSource::StreamAudio(std::stop_token stop) {
  TAudioFileReader::TStep step = TAudioFileReader::TStep::End;
  while (!audioAtEnd_) {
    step = audioReader_->Peek();
    if (step != TAudioFileReader::TStep::Block) {
      audioAtEnd_ = true;
      audioFailed_ = step == TAudioFileReader::TStep::Error;
      break;
    }
    const REFERENCE_TIME start = std::max<REFERENCE_TIME>(audioReader_->BlockStart() - segmentStart_, 0);
    if (!WaitUntilDue(start, stop)) return;
    std::vector<std::uint8_t>& pcm = audioReader_->Pcm();
    // Kept from falling before start: a block from 4.90 s to 4.95 s with a segment start of 5 s
    // gets 0 for both times.
    const REFERENCE_TIME end = std::max<REFERENCE_TIME>(audioReader_->BlockEnd() - segmentStart_, start);
    audioSample_->Set(pcm.data(), LONG(pcm.size()), LONG(pcm.size()), start, end);
    audio_->Deliver(audioSample_.Get());
    audioReader_->Take();
  }
  if (!WaitUntilRunning(stop)) return;
  EndStream(audioFailed_);
}

// ---- Seeking -------------------------------------------------------------

LONGLONG TFileSource::FromMediaTime(REFERENCE_TIME time) const {
  if (timeFormat_ != TIME_FORMAT_FRAME) return time;
  const REFERENCE_TIME interval = reader_->FrameInterval();
  // Rounds to the nearest frame: with an interval of 333'333 a time of 999'990 gives 3, where
  // plain division would give 2. The interval must not be 0.
  return (time + interval / 2) / interval;
}

REFERENCE_TIME TFileSource::ToMediaTime(LONGLONG value) const {
  return timeFormat_ == TIME_FORMAT_FRAME ? FrameTimeAt(value, reader_->FrameInterval()) : value;
}

HRESULT TFileSource::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME || *format == TIME_FORMAT_FRAME ? S_OK : S_FALSE;
}

HRESULT TFileSource::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = timeFormat_;
  return S_OK;
}

HRESULT TFileSource::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  if (IsFormatSupported(format) != S_OK) return E_INVALIDARG;
  timeFormat_ = *format;
  return S_OK;
}

HRESULT TFileSource::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = timeFormat_ == TIME_FORMAT_FRAME ? reader_->FrameCount() : reader_->Duration();
  return S_OK;
}

HRESULT TFileSource::GetCurrentPosition(LONGLONG* position) {
  if (!position) return E_POINTER;
  *position = FromMediaTime(position_.load());
  return S_OK;
}

// Only the current position is used; the stop position is ignored. A relative move counts from
// position_, and in frame format the offset is converted to time first.
HRESULT TFileSource::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  constexpr DWORD kPositioningMask = 0x3, kRelative = 0x2;
  const DWORD how = currentFlags & kPositioningMask;
  if (how == AM_SEEKING_NoPositioning) return S_OK;
  if (!current) return E_POINTER;
  REFERENCE_TIME target = ToMediaTime(*current);
  if (how == kRelative) target = AddTimes(position_.load(), target);
  target = std::clamp<REFERENCE_TIME>(target, 0, std::max<REFERENCE_TIME>(reader_->Duration(), 0));
  // Noted before StopStreaming, after which neither thread is joinable.
  const bool streaming = thread_.joinable() || audioThread_.joinable();
  StopStreaming();
  if (!reader_->Seek(target)) return E_FAIL;
  if (audioReader_ && !audioReader_->Seek(target)) return E_FAIL;
  // Stream time 0 is the target itself, not the start of the frame showing there, so sound and
  // picture share one origin.
  segmentStart_ = target;
  atEnd_ = failed_ = false;
  audioAtEnd_ = audioFailed_ = false;
  position_ = reader_->FrameTime();
  // The state test also restarts streaming when an earlier seek failed and returned with the
  // threads stopped.
  if (streaming || State() != State_Stopped) StartStreaming();
  return S_OK;
}

}  // namespace rastova::dshow
