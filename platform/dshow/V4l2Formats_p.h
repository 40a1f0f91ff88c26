#pragma once
// Internal to the capture-graph layer: the formats a V4L2 node delivers,
// offered as capabilities, and the format it is set to.

#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dshow/V4l2Node_p.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

// REFERENCE_TIME counts 100 ns units.
inline constexpr std::uint32_t kUnitsPerSecond = 10'000'000;

// The subtype a V4L2 pixel format is delivered as; null for one this layer
// does not describe.
const GUID* SubtypeOf(std::uint32_t pixelFormat);

// The node's current capture format; false when it cannot be read.
bool ReadCurrentFormat(const TV4l2Node& node, v4l2_format& format);

class TV4l2Formats {
public:
  // Looks up the pixel formats the node offers.
  explicit TV4l2Formats(std::shared_ptr<TV4l2Node> node);

  // One capability per discrete size and frame interval; a size range gives
  // one with its bounds and step.
  std::vector<TVideoCapability> Capabilities() const;
  TMediaType CurrentFormat() const;
  // VFW_E_INVALIDMEDIATYPE when the driver would deliver anything else.
  HRESULT SetFormat(const AM_MEDIA_TYPE& type);
  // Makes the node deliver a format this layer describes.
  void ChooseDescribableFormat();

private:
  // The frame intervals at one size: discrete values, or the fastest of a
  // range with the range's bounds.
  struct TIntervals {
    std::vector<v4l2_fract> values;
    REFERENCE_TIME min = 0, max = 0;
  };

  v4l2_fract CurrentFraction() const;
  void SetInterval(REFERENCE_TIME interval);
  TIntervals IntervalsAt(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height) const;
  void AddCapabilities(const GUID& subtype, std::uint32_t pixelFormat, SIZE min, SIZE max, SIZE step,
                       std::vector<TVideoCapability>& all) const;
  void AddFormatCapabilities(std::uint32_t pixelFormat, std::vector<TVideoCapability>& all) const;

  std::shared_ptr<TV4l2Node> node_;
  std::vector<std::uint32_t> pixelFormats_;
};

}  // namespace rastova::dshow
