// Frames: the grabber's callbacks, copying the latest frame into a bitmap,
// and the duration of one frame.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxRowPacking.h"
#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "lib/core/kxException.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kInvalidSource = 4;
constexpr std::int32_t kInvalidDestination = 5;
constexpr auto kMeasureLimit = std::chrono::milliseconds(10'000);
constexpr auto kEnoughWithTwo = std::chrono::milliseconds(2'000);
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr int kMediaTimeFormat = 5;

// The grabber's connected media type, freed when it goes out of scope.
class TConnectedType {
public:
  explicit TConnectedType(ISampleGrabber& grabber) : found_(grabber.GetConnectedMediaType(&type_) == S_OK) {}
  ~TConnectedType() {
    if (found_) FreeMediaType(type_);
  }
  TConnectedType(const TConnectedType&) = delete;
  TConnectedType& operator=(const TConnectedType&) = delete;

  const VIDEOINFOHEADER* VideoInfo() const { return found_ ? VideoInfoOf(type_) : nullptr; }
  const GUID& Subtype() const { return type_.subtype; }

private:
  AM_MEDIA_TYPE type_;
  bool found_;
};

// Whether the bitmap's rows lie in one block of memory, the last row at its
// lowest address, so that a bottom-up frame can be written in one piece.
bool IsSingleBottomUpBlock(const TKXBitmap& bitmap) {
  return bitmap.Location() == kxMemory && bitmap.SegmentCount() == 0 && bitmap.RowOrder() == kxBottomUp;
}

}  // namespace

// ---------------------------------------------------------------- callbacks

HRESULT TKXSampleGrabberCB::SampleCB(double, IMediaSample*) { return S_OK; }

HRESULT TKXSampleGrabberCB::BufferCB(double sampleTime, BYTE* buffer, LONG length) {
  try {
    TKXDirectShow* engine = engine_.load();
    if (engine && sink_) sink_(sampleTime, buffer, length);
    if (engine && engine->FrameNotifyEnabled())
      win::PostMessage(engine->NotifyWindow(), engine->NewFrameMessage(), 0, win::LPARAM(engine));
  } catch (...) {
    // The streaming thread must go on whatever happens to one notification.
  }
  return S_OK;
}

HRESULT TKXDSFrameTimeCB::SampleCB(double, IMediaSample*) { return S_OK; }

HRESULT TKXDSFrameTimeCB::BufferCB(double sampleTime, BYTE*, LONG) {
  const std::int32_t index = count_.fetch_add(1);
  if (index < kSamples) times_[std::size_t(index)].store(sampleTime);
  return S_OK;
}

std::int64_t TKXDSFrameTimeCB::ShortestInterval() const {
  const int recorded = std::min(Count(), kSamples);
  double shortest = std::numeric_limits<double>::infinity();
  for (int i = 1; i < recorded; ++i) {
    const double gap = times_[std::size_t(i)].load() - times_[std::size_t(i - 1)].load();
    if (gap > 0.0001 && gap < shortest) shortest = gap;
  }
  return std::isinf(shortest) ? 0 : std::llround(shortest * 10'000'000.0);
}

// ---------------------------------------------------------------- grabbing

void TKXDirectShow::GetSample(TKXBitmap* bitmap, bool resizeToPrevious) {
  if (!bitmap) throw EKXException(kInvalidDestination);
  if (!graph_) return;
  if (graph_->windowlessControl) GetWindowImage(*bitmap, resizeToPrevious);
  if (graph_->grabber) CopyGrabbedFrame(nullptr, 0, bitmap);
}

void TKXDirectShow::CopyGrabbedFrame(const std::uint8_t* buffer, std::int64_t size, TKXBitmap* bitmap) {
  if (!bitmap) throw EKXException(kInvalidDestination);
  if (!graph_ || !graph_->grabber) return;
  ISampleGrabber& grabber = *graph_->grabber;
  if (!graph_->grabbedFormatKnown && !LearnGrabbedFormat()) return;
  const auto [width, height, subtype] = graph_->grabbedFormat;

  if (bitmap->Location() == kxFile) bitmap->SetLocation(kxMemory);
  if (bitmap->PixelFormat() != kx24RGB || bitmap->Width() != width || bitmap->Height() != height) {
    // Fresh storage is zeroed: a bitmap shown before the first sample is black.
    if (!bitmap->Allocate(width, height, kx24RGB)) return;
  }
  const bool source24 = subtype == MEDIASUBTYPE_RGB24;
  if (!source24 && subtype != MEDIASUBTYPE_RGB32) return;
  if (buffer) {
    CopyFrame(buffer, size, !source24, *bitmap);
    return;
  }

  LONG available = 0;
  if (FAILED(grabber.GetCurrentBuffer(&available, nullptr)) || available <= 0) return;
  const std::int64_t bitmapBytes = bitmap->RowLength() * height;
  if (source24 && bitmapBytes == available && IsSingleBottomUpBlock(*bitmap)) {
    // The grabber writes the sample straight into the bitmap's memory.
    std::uint8_t* lowest = bitmap->ScanLine(height - 1);
    if (FAILED(grabber.GetCurrentBuffer(&available, lowest))) std::memset(lowest, 0, std::size_t(bitmapBytes));
    return;
  }
  CopyLatestFrame(!source24, *bitmap);
}

// Converts the grabber's latest frame where it lies, under the grabber's
// lock: a copy out of the grabber first would cost as much as the packing.
void TKXDirectShow::CopyLatestFrame(bool source32, TKXBitmap& bitmap) {
  struct TJob {
    bool source32;
    TKXBitmap& bitmap;
    std::exception_ptr error;
  } job{source32, bitmap, nullptr};
  const auto copy = [](void* context, const BYTE* buffer, LONG size) {
    TJob& job = *static_cast<TJob*>(context);
    try {
      CopyFrame(buffer, size, job.source32, job.bitmap);
    } catch (...) {
      job.error = std::current_exception();  // raised once the grabber's lock is free
    }
  };
  graph_->grabberReader->ReadCurrentBuffer(copy, &job);
  if (job.error) std::rethrow_exception(job.error);
}

// Remembers the size and subtype of the grabber's frames; false while it
// has no usable video type.
bool TKXDirectShow::LearnGrabbedFormat() {
  TGraph& g = *graph_;
  const TConnectedType connected(*g.grabber);
  const VIDEOINFOHEADER* info = connected.VideoInfo();
  if (!info || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight <= 0) return false;
  g.grabbedFormat = {info->bmiHeader.biWidth, info->bmiHeader.biHeight, connected.Subtype()};
  g.grabbedFormatKnown = true;
  return true;
}

// Copies a bottom-up frame of the bitmap's size, first row last.
void TKXDirectShow::CopyFrame(const std::uint8_t* source, std::int64_t size, bool source32, TKXBitmap& bitmap) {
  const std::int32_t width = bitmap.Width(), height = bitmap.Height();
  const std::int64_t stride = source32 ? std::int64_t(width) * 4 : KXRowLength(width, 24, 32);
  if (size < stride * height) throw EKXException(kInvalidSource);
  if (!source32 && bitmap.RowAlignment() == 32 && IsSingleBottomUpBlock(bitmap)) {
    std::memcpy(bitmap.ScanLine(height - 1), source, std::size_t(stride * height));
    return;
  }
  for (std::int32_t row = height - 1; row >= 0; --row, source += stride) {
    std::uint8_t* target = bitmap.ScanLine(row);
    if (source32)
      DropFourthBytes(source, target, width);
    else
      std::memcpy(target, source, std::size_t(width) * 3);
  }
}

// ---------------------------------------------------------------- frame time

std::int64_t TKXDirectShow::GetAverageTimePerFrame() {
  if (!graph_) return 0;
  TKXFPExceptionsDisabler guard;
  std::int64_t result = 0;
  if (graph_->streamConfig) {
    kxds::TMediaTypeHolder type;
    const VIDEOINFOHEADER* info = nullptr;
    if (graph_->streamConfig->GetFormat(type.Put()) == S_OK && type.Get()) info = VideoInfoOf(*type.Get());
    if (!info) return 0;
    result = info->AvgTimePerFrame;
  } else if (graph_->grabber) {
    const TConnectedType connected(*graph_->grabber);
    if (!connected.VideoInfo()) return 0;
    result = connected.VideoInfo()->AvgTimePerFrame;
  }
  if (result == 0 && graph_->fileSource && fileOutput_.empty() && graph_->control) result = MeasureFileFrameTime();
  return result;
}

// Plays the file briefly and puts state, position and time format back.
std::int64_t TKXDirectShow::MeasureFileFrameTime() {
  const std::int32_t state = State();
  const std::int32_t timeFormat = GetTimeFormat();
  SetTimeFormat(kMediaTimeFormat);
  const std::int64_t position = Position();
  const Clock::time_point started = Clock::now();
  const std::int64_t result = graph_->grabber ? MeasureWithGrabber() : MeasureWithPosition(started);
  if (state == kxgsStopped) {
    Stop();
    SetPosition(position);
  } else if (state == kxgsPaused) {
    Pause();
    SetPosition(position);
  }
  SetTimeFormat(timeFormat);
  return result;
}

std::int64_t TKXDirectShow::MeasureWithGrabber() {
  ISampleGrabber& grabber = *graph_->grabber;
  const auto timer = MakeCom<TKXDSFrameTimeCB>();
  grabber.SetCallback(timer.Get(), 1);
  Run();
  const Clock::time_point started = Clock::now();
  for (;;) {
    const auto elapsed = Clock::now() - started;
    const int count = timer->Count();
    if (count >= TKXDSFrameTimeCB::kSamples || elapsed >= kMeasureLimit || (count >= 2 && elapsed > kEnoughWithTwo))
      break;
    std::this_thread::sleep_for(kPollStep);
  }
  Pause();
  grabber.SetCallback(grabberCallback_.Get(), 1);
  return timer->ShortestInterval();
}

std::int64_t TKXDirectShow::MeasureWithPosition(std::chrono::steady_clock::time_point started) {
  Run();
  std::int64_t reference = 0;
  while (Clock::now() - started < kMeasureLimit) {
    const std::int64_t position = Position();
    if (reference == 0)
      reference = position;
    else if (position != reference)
      return position - reference;
    std::this_thread::sleep_for(kPollStep);
  }
  return 0;
}

}  // namespace rastova
