#pragma once
// Internal to the capture-graph layer: a V4L2 node's video inputs as a
// crossbar and its tuner.

#include <memory>

#include "platform/dshow/V4l2Node_p.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

// The node's front end; null when it has neither a choice of inputs nor a
// tuner input, so that no crossbar is shown for a plain camera.
std::shared_ptr<TAnalogFrontEnd> V4l2FrontEnd(std::shared_ptr<TV4l2Node> node);

}  // namespace rastova::dshow
