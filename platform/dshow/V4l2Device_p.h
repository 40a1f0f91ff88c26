#pragma once
// Internal to the capture-graph layer: the V4L2 provider and device.

#include <vector>

#include "platform/dshow/V4l2.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

std::vector<TDeviceEntry> V4l2Devices();

}  // namespace rastova::dshow
