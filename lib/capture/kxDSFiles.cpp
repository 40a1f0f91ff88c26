// The graph's other sources and sinks: a media file played instead of the
// device, the file the streams are recorded into, and DVD playback.

#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "lib/core/kxException.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/ReplacingFile.h"
#include "platform/win/Text.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;
using kxds::RaiseConnectError;

namespace {

inline constexpr CLSID CLSID_DVDNavigator = MakeGuid("9B8C4620-2C1A-11D0-8493-00A02438AD48");

// The navigator's control and information interfaces, as far as the engine
// calls them.
struct IKXDvdControl2 : IUnknown {
  static constexpr IID iid = MakeGuid("33BC7430-EEC0-11D2-8201-00A0C9D74842");
  virtual HRESULT SetDVDDirectory(const char* path) = 0;
};
inline constexpr IID IID_IDvdInfo2 = MakeGuid("34151510-EEC0-11D2-8201-00A0C9D74842");

// A null filter is skipped, so callers can pass the result of a failed CreateInstance or an unset
// device without testing it.
void AddFilter(IGraphBuilder& graph, IBaseFilter* filter, const char* name) {
  if (filter) graph.AddFilter(filter, name);
}

// A filter of the class, added to the graph under the name; empty when the
// class cannot be made.
TComPtr<IBaseFilter> AddNew(IGraphBuilder& graph, REFCLSID clsid, const char* name) {
  // The returned pointer may be empty. RenderMpegChain relies on this: its link step treats an
  // empty filter as a failed connection.
  auto filter = CreateInstance<IBaseFilter>(clsid);
  AddFilter(graph, filter.Get(), name);
  return filter;
}

}  // namespace

// ---------------------------------------------------------------- input file

void TKXDirectShow::OpenInputFile(TGraph& g) {
  // AddSourceFilter picks a source filter for the file and adds it to the graph itself, so no
  // AddFilter call follows. Success without a filter is also refused, and reported as E_FAIL
  // because hr then holds no error.
  const HRESULT hr = g.graph->AddSourceFilter(fileInput_.c_str(), "FileFilter", g.fileSource.Put());
  if (FAILED(hr) || !g.fileSource) {
    const std::string step = "Unable to open the input file \"" + fileInput_ + "\"";
    RaiseConnectError(step.c_str(), FAILED(hr) ? hr : E_FAIL);
  }
}

// Picks one of three routes by extension, which must arrive in lower case with its dot, as
// LowerExtension gives it. It runs after the intermediate filter and the renderer have been set,
// since each route ends in them.
void TKXDirectShow::RenderFileSource(TGraph& g, const std::string& inputExtension) {
  ICaptureGraphBuilder2& builder = *g.builder;
  IBaseFilter* source = g.fileSource.Get();
  if (inputExtension == ".mov" || inputExtension == ".mp4") {
    // The first attempt leaves the media type open. When it fails, the second asks for the video
    // stream alone, and only the failure of both is an error.
    HRESULT hr = builder.RenderStream(nullptr, nullptr, source, g.intermediate, g.renderer);
    if (FAILED(hr)) hr = builder.RenderStream(nullptr, &MEDIATYPE_Video, source, g.intermediate, g.renderer);
    if (FAILED(hr)) RaiseConnectError("Unable to render input file", hr);
  } else if (inputExtension == ".mpeg" || inputExtension == ".mpg") {
    RenderMpegChain(g);
  } else {
    // The decompressor route takes two calls, source to intermediate through the decompressor and
    // then intermediate to renderer. If either fails, throughDecompressor is false and the direct
    // route is tried, first with an open type and then with video alone.
    const bool throughDecompressor =
        SUCCEEDED(builder.RenderStream(nullptr, nullptr, source, g.aviDecompressor.Get(), g.intermediate)) &&
        SUCCEEDED(builder.RenderStream(nullptr, nullptr, g.intermediate, nullptr, g.renderer));
    const bool rendered =
        throughDecompressor || SUCCEEDED(builder.RenderStream(nullptr, nullptr, source, g.intermediate, g.renderer)) ||
        SUCCEEDED(builder.RenderStream(nullptr, &MEDIATYPE_Video, source, g.intermediate, g.renderer));
    if (!rendered) RaiseConnectError("Unable to render video from input file", E_FAIL);
  }
  // A successful RenderStream does not prove that video reached the renderer, for instance when
  // the file holds sound alone, so the renderer's input pin is asked for its peer. With an output
  // file this test is left out.
  if (fileOutput_.empty() && g.renderer) {
    TComPtr<IPin> input, peer;
    builder.FindPin(g.renderer, PINDIR_INPUT, nullptr, nullptr, 0, 0, input.Put());
    if (!input || FAILED(input->ConnectedTo(peer.Put())) || !peer)
      RaiseConnectError("No video stream could be rendered from the input file", E_FAIL);
  }
  // The file's sound goes through the chosen audio codec if there is one. The result is ignored,
  // so a file without sound still connects.
  if (g.renderer && audioCodec_) builder.RenderStream(nullptr, nullptr, source, audioCodec_.Get(), g.renderer);
  // BuildCaptureGraph reads sourceFilter afterwards to render the sound and to look for device
  // interfaces. It is a plain pointer; g.fileSource holds the reference.
  g.sourceFilter = source;
}

// Demultiplexer, MPEG-2 decoder and colour converter in a chain; every link
// must connect.
void TKXDirectShow::RenderMpegChain(TGraph& g) {
  g.mpegDemultiplexer = AddNew(*g.graph, CLSID_MPEG2Demultiplexer, "MPEG-2 Demultiplexer");
  g.mpegDecoder = AddNew(*g.graph, CLSID_CMPEG2VidDecoderDS, "MPEG-2 Decoder");
  g.dmoWrapper = CreateInstance<IBaseFilter>(CLSID_DMOWrapperFilter);
  // The wrapper is an empty shell until Init tells it which DMO to host, so Init comes before it
  // joins the graph and before any link is tried.
  if (const auto wrapper = g.dmoWrapper.As<IDMOWrapperFilter>()) {
    wrapper->Init(CLSID_CColorConvertDMO, DMOCATEGORY_VIDEO_EFFECT);
    AddFilter(*g.graph, g.dmoWrapper.Get(), "Color Converter DMO");
  }
  ICaptureGraphBuilder2& builder = *g.builder;
  // A link fails when either end is null, so a filter that could not be created ends in the same
  // error as a refused connection. The && chain below stops at the first failed link, as later
  // ones depend on it.
  const auto link = [&](IBaseFilter* from, const GUID* type, IBaseFilter* to) {
    return from && to && SUCCEEDED(builder.RenderStream(nullptr, type, from, nullptr, to));
  };
  const bool rendered = link(g.fileSource.Get(), nullptr, g.mpegDemultiplexer.Get()) &&
                        link(g.mpegDemultiplexer.Get(), &MEDIATYPE_Video, g.mpegDecoder.Get()) &&
                        link(g.mpegDecoder.Get(), nullptr, g.dmoWrapper.Get()) &&
                        link(g.dmoWrapper.Get(), nullptr, g.intermediate) && link(g.intermediate, nullptr, g.renderer);
  if (!rendered) RaiseConnectError("Unable to render MPEG input file", E_FAIL);
}

// ---------------------------------------------------------------- output file

// A recording into a file the capture reads would destroy its own source.
void TKXDirectShow::RefuseOutputThatIsAnInput() const {
  // Collects the files behind the chosen virtual camera, if it has any, and the input file, then
  // compares each with the output through NamesSameFile. A match throws before anything has been
  // opened for writing.
  std::vector<std::string> inputs = dshow::VirtualCameraFiles(videoInputName_);
  if (!fileInput_.empty()) inputs.push_back(fileInput_);
  for (const std::string& input : inputs) {
    if (win::NamesSameFile(fileOutput_, input)) {
      throw EKXException(KXFormat("The output file \"%s\" is the capture's own input \"%s\": it would be overwritten",
                                  fileOutput_.c_str(), input.c_str()));
    }
  }
}

void TKXDirectShow::CreateOutputFile(TGraph& g) {
  // This check has to stay ahead of SetOutputFileName, which sets up the file writer for the path.
  RefuseOutputThatIsAnInput();
  // Lower-casing makes the choice independent of how the name is written: "Clip.WMV" gives ".wmv"
  // and so the ASF type. Other extensions, or none, leave type null and throw.
  const std::string extension = kxds::LowerExtension(fileOutput_);
  const GUID* type = extension == ".avi"                          ? &MEDIASUBTYPE_Avi
                     : extension == ".asf" || extension == ".wmv" ? &MEDIASUBTYPE_Asf
                                                                  : nullptr;
  if (!type)
    throw EKXException(KXFormat(
        "Unsupported output file type: \"%s\". FileOutput must be an .avi, .asf or .wmv file", fileOutput_.c_str()));
  const HRESULT hr = g.builder->SetOutputFileName(type, fileOutput_.c_str(), g.multiplexerFilter.Put(), nullptr);
  if (FAILED(hr) || !g.multiplexerFilter) RaiseConnectError("Unable to create output file", FAILED(hr) ? hr : E_FAIL);
  // The multiplexer is also the renderer until a window renderer replaces it.
  g.multiplexer = g.renderer = g.multiplexerFilter.Get();
}

// ---------------------------------------------------------------- DVD

void TKXDirectShow::BuildDvdGraph() {
  TKXFPExceptionsDisabler guard;
  graph_ = std::make_unique<TGraph>();
  TGraph& g = *graph_;
  g.graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  if (!g.graph) throw EKXException("DirectShow connection failed: Unable to create the filter graph");
  // Without a navigator the engine stays connected with an empty graph.
  g.dvdNavigator = CreateInstance<IBaseFilter>(CLSID_DVDNavigator);
  // Returning here leaves control, seeking and events empty, so Run answers kxcrFailed and State
  // answers kxgsStopped, although Connected is true.
  if (!g.dvdNavigator) return;
  g.graph->AddFilter(g.dvdNavigator.Get(), "DVD Navigator");
  // This sets the engine's own option, not one of the graph, so it stays true after the DVD graph
  // is gone.
  renderToWindow_ = true;
  AddWindowlessRenderer(g, false);
  g.events = g.graph.As<IMediaEventEx>();
  g.control = g.graph.As<IMediaControl>();
  g.seeking = g.graph.As<IMediaSeeking>();
  if (NotifyWindow() != 0 && g.events)
    g.events->SetNotifyWindow(OAHWND(NotifyWindow()), LONG(eventMessage_), LONG_PTR(this));
  const auto control = g.dvdNavigator.As<IKXDvdControl2>();
  g.dvdControl = control;
  // The word "default", in any mix of cases, leaves the navigator to choose the disc itself; other
  // text is handed over as the directory.
  if (control && win::LowerCase(dvdInputPath_) != "default") control->SetDVDDirectory(dvdInputPath_.c_str());
  g.dvdNavigator->QueryInterface(IID_IDvdInfo2, g.dvdInfo.PutVoid());
}

}  // namespace rastova
