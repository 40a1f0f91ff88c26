/*
 * Describes a V4L2 node's formats as media types and sets the node to one of them. The constructor
 * keeps the pixel formats that have a subtype; Capabilities expands each by size and then by frame
 * interval, asking the driver anew on every call. SetFormat goes the other way, from a media type
 * back to a pixel format, size and interval.
 */
#include "platform/dshow/V4l2Formats_p.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/dshow/PixelFormats.h"

namespace rastova::dshow {
namespace {

struct TFormatEntry {
  std::uint32_t pixelFormat;
  GUID subtype;
};
// Both 24-bit orders arrive as RGB24 (blue first, bottom-up): the device
// turns them round before delivering.
constexpr TFormatEntry kFormats[] = {
    {V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2},  {V4L2_PIX_FMT_UYVY, MEDIASUBTYPE_UYVY},
    {V4L2_PIX_FMT_MJPEG, MEDIASUBTYPE_MJPG}, {V4L2_PIX_FMT_NV12, MEDIASUBTYPE_NV12},
    {V4L2_PIX_FMT_YUV420, MEDIASUBTYPE_IYUV}, {V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24},
    {V4L2_PIX_FMT_RGB24, MEDIASUBTYPE_RGB24}, {V4L2_PIX_FMT_GREY, MEDIASUBTYPE_Y800},
};

// Rounds to the nearest unit: 1001/30000 s gives 333,667. A zero denominator, as CurrentFraction
// returns on failure, gives 0.
REFERENCE_TIME ToReferenceTime(const v4l2_fract& interval) {
  if (interval.denominator == 0) return 0;
  return REFERENCE_TIME((double(kUnitsPerSecond) * interval.numerator) / interval.denominator + 0.5);
}

}  // namespace

// The pointer leads into the static table, so it stays valid and callers need not copy the GUID.
const GUID* SubtypeOf(std::uint32_t pixelFormat) {
  for (const auto& entry : kFormats) {
    if (entry.pixelFormat == pixelFormat) return &entry.subtype;
  }
  return nullptr;
}

bool ReadCurrentFormat(const TV4l2Node& node, v4l2_format& format) {
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return node.Xioctl(VIDIOC_G_FMT, &format) == 0;
}

// The driver's order is kept, and it decides which capability comes first. Formats without a
// subtype are dropped here, so later code may dereference SubtypeOf for anything in pixelFormats_.
TV4l2Formats::TV4l2Formats(std::shared_ptr<TV4l2Node> node) : node_(std::move(node)) {
  for (std::uint32_t index = 0;; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node_->Xioctl(VIDIOC_ENUM_FMT, &description) < 0) break;
    if (SubtypeOf(description.pixelformat)) pixelFormats_.push_back(description.pixelformat);
  }
}

// Leaves a node alone if its current format has a subtype; otherwise tries the first capability.
// With no capabilities, the node stays as it is.
void TV4l2Formats::ChooseDescribableFormat() {
  v4l2_format format{};
  if (ReadCurrentFormat(*node_, format) && SubtypeOf(format.fmt.pix.pixelformat)) return;
  const auto capabilities = Capabilities();
  if (!capabilities.empty()) SetFormat(capabilities.front().mediaType.Get());
}

std::vector<TVideoCapability> TV4l2Formats::Capabilities() const {
  std::vector<TVideoCapability> all;
  for (std::uint32_t pixelFormat : pixelFormats_) AddFormatCapabilities(pixelFormat, all);
  return all;
}

// An empty type when the format cannot be read or has no subtype; an unreadable interval only
// makes the frame time 0.
TMediaType TV4l2Formats::CurrentFormat() const {
  v4l2_format format{};
  if (!ReadCurrentFormat(*node_, format)) return TMediaType();
  const GUID* subtype = SubtypeOf(format.fmt.pix.pixelformat);
  if (!subtype) return TMediaType();
  return MakeVideoType(*subtype, int(format.fmt.pix.width), int(format.fmt.pix.height),
                       ToReferenceTime(CurrentFraction()));
}

HRESULT TV4l2Formats::SetFormat(const AM_MEDIA_TYPE& type) {
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  if (!header) return VFW_E_INVALIDMEDIATYPE;
  for (std::uint32_t pixelFormat : pixelFormats_) {
    // Two pixel formats share RGB24, so the first one the driver listed is taken.
    if (*SubtypeOf(pixelFormat) != type.subtype) continue;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = std::uint32_t(header->biWidth);
    // The sign of biHeight tells the row order, which V4L2 has no place for here: -480 asks for
    // 480 rows.
    format.fmt.pix.height = std::uint32_t(std::abs(header->biHeight));
    format.fmt.pix.pixelformat = pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (const HRESULT hr = node_->Call(VIDIOC_S_FMT, &format); FAILED(hr)) return hr;
    // VIDIOC_S_FMT may adjust the request and still succeed, so the answer is compared: 640x480 in
    // reply to 650x480 is refused.
    if (format.fmt.pix.pixelformat != pixelFormat ||
        LONG(format.fmt.pix.width) != header->biWidth ||
        LONG(format.fmt.pix.height) != std::abs(header->biHeight)) {
      return VFW_E_INVALIDMEDIATYPE;  // the driver would deliver something else
    }
    SetInterval(AvgTimePerFrameOf(type));
    return S_OK;
  }
  return VFW_E_INVALIDMEDIATYPE;
}

v4l2_fract TV4l2Formats::CurrentFraction() const {
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (node_->Xioctl(VIDIOC_G_PARM, &parm) < 0) return {0, 0};
  return parm.parm.capture.timeperframe;
}

// Best effort: a node that cannot change its rate keeps it, and SetFormat still succeeds. An
// interval of 0 or less asks for no change.
void TV4l2Formats::SetInterval(REFERENCE_TIME interval) {
  if (interval <= 0) return;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (node_->Xioctl(VIDIOC_G_PARM, &parm) < 0) return;
  if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return;
  // The interval is already in 100 ns units, so it serves as the numerator: 333,333 over
  // 10,000,000 is about 30 frames a second.
  parm.parm.capture.timeperframe = {std::uint32_t(interval), kUnitsPerSecond};
  node_->Call(VIDIOC_S_PARM, &parm);
}

// Never returns an empty list, so each size yields at least one capability.
TV4l2Formats::TIntervals TV4l2Formats::IntervalsAt(std::uint32_t pixelFormat, std::uint32_t width,
                                                   std::uint32_t height) const {
  TIntervals intervals;
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = pixelFormat;
    interval.width = width;
    interval.height = height;
    if (node_->Xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      intervals.values.push_back(interval.discrete);
      continue;
    }
    intervals.min = ToReferenceTime(interval.stepwise.min);
    intervals.max = ToReferenceTime(interval.stepwise.max);
    // The shortest interval of the range is its fastest rate, and it stands for the whole range.
    intervals.values.push_back(interval.stepwise.min);
    break;
  }
  // A driver that lists no intervals is described by the one it is set to now.
  if (intervals.values.empty()) intervals.values.push_back(CurrentFraction());
  // A maximum still at 0 means no range was read, so the bounds come from the values: 1/30 and
  // 1/15 s give 333,333 and 666,667.
  if (intervals.max == 0) {
    intervals.min = intervals.max = ToReferenceTime(intervals.values.front());
    for (const v4l2_fract& value : intervals.values) {
      intervals.min = std::min(intervals.min, ToReferenceTime(value));
      intervals.max = std::max(intervals.max, ToReferenceTime(value));
    }
  }
  return intervals;
}

void TV4l2Formats::AddCapabilities(const GUID& subtype, std::uint32_t pixelFormat, SIZE min, SIZE max,
                                   SIZE step, std::vector<TVideoCapability>& all) const {
  // Intervals are asked for at the largest size, since that is the size the media type carries.
  const TIntervals intervals = IntervalsAt(pixelFormat, std::uint32_t(max.cx), std::uint32_t(max.cy));
  for (const v4l2_fract& fraction : intervals.values) {
    const REFERENCE_TIME interval = ToReferenceTime(fraction);
    // The bit rate from the exact frame rate, not the rounded frame time.
    const double framesPerSecond =
        fraction.numerator ? double(fraction.denominator) / fraction.numerator : 0.0;
    // For example, 640x480 at 16 bits and 30 frames a second makes 147,456,000.
    const double bits = double(max.cx) * max.cy * BitsPerPixel(subtype) * framesPerSecond;
    // Capped at the largest 32-bit value before the cast, as 3840x2160 at 24 bits and 30 frames a
    // second would exceed it.
    const DWORD bitRate = DWORD(std::min(bits + 0.5, 4294967295.0));
    TVideoCapability capability{MakeVideoType(subtype, max.cx, max.cy, interval, bitRate), {}};
    VIDEO_STREAM_CONFIG_CAPS& caps = capability.caps;
    caps.guid = FORMAT_VideoInfo;
    caps.InputSize = max;
    caps.MinCroppingSize = min;
    caps.MaxCroppingSize = max;
    caps.CropGranularityX = step.cx;
    caps.CropGranularityY = step.cy;
    caps.MinOutputSize = min;
    caps.MaxOutputSize = max;
    caps.OutputGranularityX = step.cx;
    caps.OutputGranularityY = step.cy;
    // Among several discrete intervals each capability stands for its own alone; a single value
    // takes the bounds, which may span a range.
    caps.MinFrameInterval = intervals.values.size() > 1 ? interval : intervals.min;
    caps.MaxFrameInterval = intervals.values.size() > 1 ? interval : intervals.max;
    const VIDEOINFOHEADER* info = VideoInfoOf(capability.mediaType.Get());
    // These fields are signed, so a rate such as 2,985,984,000 is cut to 2,147,483,647.
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond =
        LONG(std::min<DWORD>(info ? info->dwBitRate : 0, DWORD(std::numeric_limits<LONG>::max())));
    all.push_back(std::move(capability));
  }
}

void TV4l2Formats::AddFormatCapabilities(std::uint32_t pixelFormat, std::vector<TVideoCapability>& all) const {
  const GUID& subtype = *SubtypeOf(pixelFormat);
  for (std::uint32_t index = 0;; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = pixelFormat;
    if (node_->Xioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      const SIZE exact{LONG(size.discrete.width), LONG(size.discrete.height)};
      // A fixed size has equal bounds and a step of 0.
      AddCapabilities(subtype, pixelFormat, exact, exact, {0, 0}, all);
      continue;
    }
    const auto& range = size.stepwise;
    // A continuous range allows every size between its bounds, hence a step of 1.
    const bool continuous = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
    AddCapabilities(subtype, pixelFormat, {LONG(range.min_width), LONG(range.min_height)},
                    {LONG(range.max_width), LONG(range.max_height)},
                    {continuous ? 1 : LONG(range.step_width), continuous ? 1 : LONG(range.step_height)},
                    all);
    // V4L2 describes a size range in a single entry, so there is nothing more to ask for.
    break;
  }
}

}  // namespace rastova::dshow
