#pragma once
// Internal to the capture-graph layer: what the virtual cameras' declaration
// parser (VirtualCameraConfig.cpp) and the cameras themselves share.

#include <string>

#include "platform/dshow/VirtualCamera.h"

namespace rastova::dshow {

// Frame intervals as the fps= values allow them: 1000 to 1 frames a second.
inline constexpr REFERENCE_TIME kShortestVirtualInterval = 10'000;
inline constexpr REFERENCE_TIME kLongestVirtualInterval = 10'000'000;

// Whether the camera can produce frames of the capability; `why` says why not.
bool CapabilityFits(const TVirtualCapability& capability, std::string& why);
// Says in the system log which declaration of which camera was refused and why.
void LogRefused(const std::string& camera, const std::string& declaration, const std::string& why);

}  // namespace rastova::dshow
