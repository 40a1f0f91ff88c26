#pragma once
// Internal to the capture-graph layer: the system device enumerator class.

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

// Lists the video input category (V4L2 cameras, then virtual ones) and the
// video compressor category (the compressors this FFmpeg can encode with);
// any other category is empty.
class TSystemDeviceEnum final : public TComObject<ICreateDevEnum> {
public:
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) override;
};

}  // namespace rastova::dshow
