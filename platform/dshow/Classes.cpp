// The classes CoCreateInstance knows from the start: those of the
// capture-graph layer.

#include "platform/com/ComRuntime.h"
#include "platform/dshow/CaptureGraphBuilder_p.h"
#include "platform/dshow/ColourConverter_p.h"
#include "platform/dshow/DeviceEnumerator_p.h"
#include "platform/dshow/FilterGraph_p.h"
#include "platform/dshow/MpegChain_p.h"
#include "platform/dshow/NullRenderer_p.h"
#include "platform/dshow/SampleGrabber_p.h"
#include "platform/dshow/SystemClock_p.h"
#include "platform/dshow/VideoRenderer_p.h"

namespace rastova::com::detail {

// Pairs each class identifier with a factory. Identifiers may share a class: two of the MPEG
// entries use TPassThroughFilter, and TColourConverter serves two identifiers with different input
// rules.
std::vector<TClassEntry> PlatformClasses() {
  using namespace rastova::dshow;
  return {
      {CLSID_SystemDeviceEnum, FactoryOf<TSystemDeviceEnum>()},
      {CLSID_FilterGraph, FactoryOf<TFilterGraph>()},
      {CLSID_CaptureGraphBuilder2, FactoryOf<TCaptureGraphBuilder>()},
      {CLSID_Colour, FactoryOf<TColourConverter>()},
      {CLSID_AVIDec,
       [](REFIID iid, void** object) {
         // The constructor argument is why this entry has its own lambda; without it the filter
         // would take uncompressed video too, like CLSID_Colour. The temporary pointer drops its
         // reference when the statement ends, so the reference from QueryInterface keeps the
         // object alive, and a refused interface destroys it.
         return MakeCom<TColourConverter>(TColourConverter::TInputs::CompressedOnly)
             ->QueryInterface(iid, object);
       }},
      {CLSID_SampleGrabber, FactoryOf<TSampleGrabber>()},
      {CLSID_NullRenderer, FactoryOf<TNullRenderer>()},
      {CLSID_SystemClock, FactoryOf<TSystemClock>()},
      {CLSID_VideoMixingRenderer, FactoryOf<TVideoRenderer>()},
      // The MPEG chain's stages (the file source decodes; see MpegChain_p.h).
      {CLSID_MPEG2Demultiplexer, FactoryOf<TPassThroughFilter>()},
      {CLSID_CMPEG2VidDecoderDS, FactoryOf<TPassThroughFilter>()},
      {CLSID_DMOWrapperFilter, FactoryOf<TDmoWrapperFilter>()},
  };
}

}  // namespace rastova::com::detail
