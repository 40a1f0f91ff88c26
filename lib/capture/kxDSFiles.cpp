// The graph's other sources and sinks: a media file played instead of the
// device, the file the streams are recorded into, and DVD playback.

#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "lib/core/kxException.h"
#include "platform/com/ComRuntime.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;
using kxds::RaiseConnectError;

namespace {

inline constexpr CLSID CLSID_DVDNavigator = MakeGuid("9B8C4620-2C1A-11D0-8493-00A02438AD48");

}  // namespace

void TKXDirectShow::OpenInputFile(TGraph&) {
  // The graph layer has no file source yet.
  RaiseConnectError(("Unable to open the input file \"" + fileInput_ + "\"").c_str(), E_NOTIMPL);
}

void TKXDirectShow::CreateOutputFile(TGraph&) {
  const std::string extension = kxds::LowerExtension(fileOutput_);
  if (extension != ".avi" && extension != ".asf" && extension != ".wmv")
    throw EKXException(KXFormat(
        "Unsupported output file type: \"%s\". FileOutput must be an .avi, .asf or .wmv file", fileOutput_.c_str()));
  // The graph layer has no file writer yet.
  RaiseConnectError("Unable to create output file", E_NOTIMPL);
}

void TKXDirectShow::RenderFileSource(TGraph& g, const std::string&) { g.sourceFilter = g.fileSource.Get(); }

void TKXDirectShow::AddWindowlessRenderer(TGraph&, bool) {}

void TKXDirectShow::BuildDvdGraph() {
  TKXFPExceptionsDisabler guard;
  graph_ = std::make_unique<TGraph>();
  TGraph& g = *graph_;
  g.graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  if (!g.graph) throw EKXException("DirectShow connection failed: Unable to create the filter graph");
  // Without a navigator the engine stays connected with an empty graph.
  const auto navigator = CreateInstance<IBaseFilter>(CLSID_DVDNavigator);
  if (!navigator) return;
}

void TKXDirectShow::GetWindowlessImage(TKXBitmap&, bool) {}
void TKXDirectShow::SetVideoPosition(const RECT&, const RECT&) {}
void TKXDirectShow::GetNativeVideoSize(std::int32_t&, std::int32_t&) {}
void TKXDirectShow::RepaintVideo(win::HWND) {}

bool TKXDirectShow::ShowPropertyPages(TKXPropertyPagesKind, TKXPropertyPagesTarget, bool) {
  if (!Connected()) Connect();
  return false;
}

}  // namespace rastova
