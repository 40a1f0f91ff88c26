/*
 * Does the arithmetic and media type work that video devices share. The time functions clamp to
 * the ends of the 64-bit range, so a huge interval or timestamp cannot change a result's sign.
 * MakeVideoType builds a complete type from size and rate, and CapabilityAllows tests a type
 * against a device's ranges.
 */
#include "platform/dshow/VideoDevice.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/dshow/PixelFormats.h"

namespace rastova::dshow {

REFERENCE_TIME AddTimes(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both terms have the same sign, so the sign of b tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
}

REFERENCE_TIME FrameTimeAt(std::int64_t index, REFERENCE_TIME interval) {
  REFERENCE_TIME product = 0;
  if (!__builtin_mul_overflow(index, interval, &product)) return product;
  // Equal signs mean the true product is positive. A zero factor never gets here, as it cannot
  // overflow.
  return (index < 0) == (interval < 0) ? std::numeric_limits<REFERENCE_TIME>::max()
                                       : std::numeric_limits<REFERENCE_TIME>::min();
}

REFERENCE_TIME TimeSince(REFERENCE_TIME earlier, REFERENCE_TIME later) {
  REFERENCE_TIME difference = 0;
  if (!__builtin_sub_overflow(later, earlier, &difference)) return difference;
  // Subtracting a negative time can only overflow upwards, a positive one only downwards.
  return earlier < 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
}

DWORD NominalBitRate(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame) {
  if (avgTimePerFrame <= 0) return 0;
  const double bits = double(width) * std::abs(height) * BitsPerPixel(subtype);
  // 640x480 at 16 bits and 400,000 units a frame gives 122,880,000. The cap is the largest DWORD,
  // since converting a larger double would be undefined.
  return DWORD(std::min(bits * 10'000'000.0 / double(avgTimePerFrame), 4294967295.0));
}

TMediaType MakeVideoType(const GUID& subtype, int width, int height,
                         REFERENCE_TIME avgTimePerFrame, DWORD bitRate, const GUID& formatType) {
  VIDEOINFOHEADER info;
  const int rows = std::abs(height);
  info.rcSource = {0, 0, width, rows};
  info.rcTarget = info.rcSource;
  info.AvgTimePerFrame = avgTimePerFrame;
  info.bmiHeader.biWidth = width;
  // The sign is kept here to mark a top-down picture, while the rectangles and sizes use the
  // absolute row count.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biBitCount = WORD(BitsPerPixel(subtype));
  const bool rgb = subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32;
  info.bmiHeader.biCompression = rgb ? BI_RGB : subtype.Data1;
  std::size_t frameBytes = FrameBytes(subtype, width, rows);
  // At 640x480 this bound is 614,400 bytes.
  if (frameBytes == 0) frameBytes = std::size_t(width) * rows * 2;  // compressed: an upper bound
  info.bmiHeader.biSizeImage = DWORD(frameBytes);
  info.dwBitRate = bitRate ? bitRate : NominalBitRate(subtype, width, rows, avgTimePerFrame);
  TMediaType type = TMediaType::Video(subtype, formatType, info);
  // Only MJPG is marked as varying in size here; TVideoCompressor::OutputType clears the field for
  // its own formats.
  type->lSampleSize = subtype == MEDIASUBTYPE_MJPG ? 0 : ULONG(frameBytes);
  return type;
}

bool CapabilityAllows(const TVideoCapability& capability, const AM_MEDIA_TYPE& type) {
  const AM_MEDIA_TYPE& own = capability.mediaType.Get();
  if (type.majortype != MEDIATYPE_Video || type.subtype != own.subtype) return false;
  const BITMAPINFOHEADER* header = BitmapHeaderOf(type);
  if (!header) return false;
  const VIDEO_STREAM_CONFIG_CAPS& caps = capability.caps;
  const LONG width = header->biWidth, height = std::abs(header->biHeight);
  // Steps count from the minimum, not from zero: with a minimum of 160 and a step of 16, 176
  // passes and 170 does not. A step of zero or less allows every size in the range.
  auto onStep = [](LONG value, LONG min, std::int32_t step) {
    return step <= 0 || (value - min) % step == 0;
  };
  if (width < caps.MinOutputSize.cx || width > caps.MaxOutputSize.cx) return false;
  if (height < caps.MinOutputSize.cy || height > caps.MaxOutputSize.cy) return false;
  if (!onStep(width, caps.MinOutputSize.cx, caps.OutputGranularityX)) return false;
  if (!onStep(height, caps.MinOutputSize.cy, caps.OutputGranularityY)) return false;
  const REFERENCE_TIME interval = AvgTimePerFrameOf(type);
  if (interval == 0) return true;
  return interval >= caps.MinFrameInterval && interval <= caps.MaxFrameInterval;
}

}  // namespace rastova::dshow
