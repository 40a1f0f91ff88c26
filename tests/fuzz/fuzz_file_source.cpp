// The file source on mutated video files: opened, rendered into a sample
// grabber, played to its end (or for at most two seconds) without a clock,
// then stepped back to its second frame. The first byte picks the file's
// extension, which decides the graph the file gets.

#include <array>

#include "platform/com/ComRuntime.h"
#include "platform/dshow/DShow.h"
#include "tests/fuzz/FuzzSupport.h"

namespace rastova::dshow {
namespace {

constexpr std::array<const char*, 4> kExtensions = {".avi", ".mkv", ".mp4", ".mpg"};

void Play(const std::string& file) {
  auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  builder->SetFiltergraph(graph.Get());
  TComPtr<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(file.c_str(), "File", source.Put()))) return;
  auto grabberFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
  graph->AddFilter(grabberFilter.Get(), "SampleGrabber");
  auto grabber = grabberFilter.As<ISampleGrabber>();
  grabber->SetBufferSamples(1);
  AM_MEDIA_TYPE wanted;
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = MEDIASUBTYPE_RGB24;
  grabber->SetMediaType(&wanted);
  auto renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  graph->AddFilter(renderer.Get(), "NullRenderer");
  if (FAILED(builder->RenderStream(nullptr, nullptr, source.Get(), grabberFilter.Get(), renderer.Get()))) return;
  graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  auto control = graph.As<IMediaControl>();
  auto events = graph.As<IMediaEventEx>();
  control->Run();
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  events->GetEvent(&code, &p1, &p2, 2000);
  control->Pause();
  auto seeking = graph.As<IMediaSeeking>();
  LONGLONG frame = 1;
  seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
  seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  control->Stop();
}

}  // namespace
}  // namespace rastova::dshow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string file = rastova::fuzz::WriteScratchFile(
      data + 1, size - 1, rastova::dshow::kExtensions[data[0] % rastova::dshow::kExtensions.size()]);
  rastova::dshow::Play(file);
  return 0;
}
