// The classes CoCreateInstance knows from the start: those of the
// capture-graph layer.

#include "platform/com/ComRuntime.h"
#include "platform/dshow/CaptureGraphBuilder_p.h"
#include "platform/dshow/ColourConverter_p.h"
#include "platform/dshow/DeviceEnumerator_p.h"
#include "platform/dshow/FilterGraph_p.h"
#include "platform/dshow/NullRenderer_p.h"
#include "platform/dshow/SampleGrabber_p.h"
#include "platform/dshow/SystemClock_p.h"
#include "platform/dshow/VideoRenderer_p.h"

namespace rastova::com::detail {

std::vector<TClassEntry> PlatformClasses() {
  using namespace rastova::dshow;
  return {
      {CLSID_SystemDeviceEnum, FactoryOf<TSystemDeviceEnum>()},
      {CLSID_FilterGraph, FactoryOf<TFilterGraph>()},
      {CLSID_CaptureGraphBuilder2, FactoryOf<TCaptureGraphBuilder>()},
      {CLSID_Colour, FactoryOf<TColourConverter>()},
      {CLSID_AVIDec,
       [](REFIID iid, void** object) {
         return MakeCom<TColourConverter>(TColourConverter::TInputs::CompressedOnly)
             ->QueryInterface(iid, object);
       }},
      {CLSID_SampleGrabber, FactoryOf<TSampleGrabber>()},
      {CLSID_NullRenderer, FactoryOf<TNullRenderer>()},
      {CLSID_SystemClock, FactoryOf<TSystemClock>()},
      {CLSID_VideoMixingRenderer, FactoryOf<TVideoRenderer>()},
  };
}

}  // namespace rastova::com::detail
