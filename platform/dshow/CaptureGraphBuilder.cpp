/*
 * Builds capture chains in one filter graph: finds pins, connects them and undoes partial work.
 * The graph is either set once or made on first need, and connections are made and broken through
 * it. RenderStream picks a start pin with FindPin, or has TeePreview split a busy capture stream,
 * and hands it to ConnectStream; Unwind and RemoveUnusedTee serve the failure paths. FindInterface
 * needs no graph, since it follows the links between pins.
 */
#include "platform/dshow/CaptureGraphBuilder_p.h"

#include "platform/com/ComRuntime.h"
#include "platform/dshow/FileWriter_p.h"
#include "platform/dshow/GraphUtil_p.h"
#include "platform/dshow/SmartTee_p.h"

namespace rastova::dshow {
namespace {

// A null category or type sets no limit, so with both null any pin matches.
bool PinMatches(IPin* pin, const GUID* category, const GUID* type) {
  if (category && CategoryOf(pin) != *category) return false;
  return !type || CarriesMajorType(pin, *type);
}

// Looks for the interface on the filter and its pins, then further along
// the connections in one direction (the pins facing that way).
bool SearchAlong(IBaseFilter* filter, const GUID* category, const GUID* type, REFIID iid,
                 void** object, PIN_DIRECTION facing, int depth) {
  // Ends the walk where connections form a loop; the starting filter has depth 0, so a chain is
  // searched through depth 32.
  if (depth > 32) return false;
  if (SUCCEEDED(filter->QueryInterface(iid, object))) return true;
  const auto pins = PinsOf(filter);
  for (const auto& pin : pins) {
    if (PinMatches(pin.Get(), category, type) && SUCCEEDED(pin->QueryInterface(iid, object))) {
      return true;
    }
  }
  for (const auto& pin : pins) {
    if (DirectionOf(pin.Get()) != facing) continue;
    const TComPtr<IPin> peer = PeerOf(pin.Get());
    if (!peer) continue;
    const TComPtr<IBaseFilter> next = FilterOf(peer.Get());
    // Category and type describe pins of the starting filter, so they are dropped for its
    // neighbours, where any pin may answer.
    if (next && SearchAlong(next.Get(), nullptr, nullptr, iid, object, facing, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// The graph is made on first need and then kept, so from then on SetFiltergraph refuses another.
bool TCaptureGraphBuilder::EnsureGraph() {
  if (!graph_) graph_ = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  return bool(graph_);
}

HRESULT TCaptureGraphBuilder::SetFiltergraph(IGraphBuilder* graph) {
  if (!graph) return E_POINTER;
  if (graph_) return E_UNEXPECTED;  // a builder serves one graph
  graph_ = graph;
  return S_OK;
}

HRESULT TCaptureGraphBuilder::GetFiltergraph(IGraphBuilder** graph) {
  if (!graph) return E_POINTER;
  if (!EnsureGraph()) return E_FAIL;
  return ReturnInterface(graph_.Get(), graph);
}

// A source that is itself a pin counts as a list of one: only index 0 can match, and it must pass
// the same tests as a filter's pins.
HRESULT TCaptureGraphBuilder::FindPin(IUnknown* source, PIN_DIRECTION direction,
                                      const GUID* category, const GUID* type, BOOL unconnected,
                                      int index, IPin** pin) {
  if (!source || !pin) return E_POINTER;
  *pin = nullptr;
  if (const auto asPin = TComPtr<IUnknown>(source).As<IPin>()) {
    const bool fits = index == 0 && DirectionOf(asPin.Get()) == direction &&
                      PinMatches(asPin.Get(), category, type) &&
                      !(unconnected && PeerOf(asPin.Get()));
    return fits ? ReturnInterface(asPin.Get(), pin) : E_FAIL;
  }
  const auto filter = TComPtr<IUnknown>(source).As<IBaseFilter>();
  if (!filter) return E_NOINTERFACE;
  int seen = 0;
  for (const auto& candidate : PinsOf(filter.Get())) {
    if (DirectionOf(candidate.Get()) != direction) continue;
    if (!PinMatches(candidate.Get(), category, type)) continue;
    if (unconnected && PeerOf(candidate.Get())) continue;
    // Only pins that passed the tests above are counted: with index 1 the first match raises seen
    // from 0 to 1 and is passed over, and the second is returned.
    if (seen++ == index) return ReturnInterface(candidate.Get(), pin);
  }
  return E_FAIL;
}

HRESULT TCaptureGraphBuilder::FindInterface(const GUID* category, const GUID* type,
                                            IBaseFilter* filter, REFIID iid, void** object) {
  if (!filter || !object) return E_POINTER;
  *object = nullptr;
  // Upstream goes first, so an interface that both sides offer comes from upstream. The starting
  // filter and its pins are asked before either direction.
  if (SearchAlong(filter, category, type, iid, object, PINDIR_INPUT, 0)) return S_OK;
  if (SearchAlong(filter, category, type, iid, object, PINDIR_OUTPUT, 0)) return S_OK;
  return E_NOINTERFACE;
}

HRESULT TCaptureGraphBuilder::SetOutputFileName(const GUID* type, const char* fileName,
                                                IBaseFilter** mux, IFileSinkFilter** sink) {
  if (!type || !fileName || !mux) return E_POINTER;
  *mux = nullptr;
  if (sink) *sink = nullptr;
  if (*type != MEDIASUBTYPE_Avi && *type != MEDIASUBTYPE_Asf) return E_INVALIDARG;
  if (!EnsureGraph()) return E_FAIL;
  const bool avi = *type == MEDIASUBTYPE_Avi;
  HRESULT hr = E_FAIL;
  const TComPtr<IBaseFilter> writer = TFileWriter::Create(
      avi ? TFileWriter::TContainer::Avi : TFileWriter::TContainer::Asf, fileName, &hr);
  if (!writer) return hr;
  hr = graph_->AddFilter(writer.Get(), avi ? "AVI Mux" : "ASF Writer");
  if (FAILED(hr)) return hr;
  if (sink) writer->QueryInterface(IFileSinkFilter::iid, reinterpret_cast<void**>(sink));
  return ReturnInterface(writer.Get(), mux);
}

// Walks from out towards stopAt, breaking each connection on the way. With one converter in
// between, the first hop frees out and the converter's input, the second frees the converter's
// output and stopAt's input, and the walk ends.
void TCaptureGraphBuilder::Unwind(IPin* out, IBaseFilter* stopAt) {
  TComPtr<IPin> current(out);
  for (int hops = 0; current && hops < 32; ++hops) {
    // Peer and owner are read before Disconnect, which removes the link they are found by.
    const TComPtr<IPin> peer = PeerOf(current.Get());
    if (!peer) return;
    const TComPtr<IBaseFilter> next = FilterOf(peer.Get());
    graph_->Disconnect(current.Get());
    graph_->Disconnect(peer.Get());
    if (!next || SameObject(next.Get(), stopAt)) return;
    // A converter the graph put in between: follow it to its far side.
    current.Reset();
    for (auto& pin : PinsOf(next.Get())) {
      if (DirectionOf(pin.Get()) == PINDIR_OUTPUT && PeerOf(pin.Get())) current = pin;
    }
  }
}

HRESULT TCaptureGraphBuilder::RenderStream(const GUID* category, const GUID* type,
                                           IUnknown* source, IBaseFilter* intermediate,
                                           IBaseFilter* sink) {
  if (!source) return E_POINTER;
  if (!EnsureGraph()) return E_FAIL;
  HRESULT result = S_OK;
  TComPtr<IPin> start;
  if (const auto asPin = TComPtr<IUnknown>(source).As<IPin>()) {
    // A pin passed in must be a free output; category and type are not checked against it.
    if (DirectionOf(asPin.Get()) != PINDIR_OUTPUT || PeerOf(asPin.Get())) return E_INVALIDARG;
    start = asPin;
  } else {
    FindPin(source, PINDIR_OUTPUT, category, type, 1, 0, start.Put());
    if (!start && category && *category == PIN_CATEGORY_PREVIEW) {
      // No preview pin of its own: a free capture pin serves as the preview,
      // else a tee after the capture pin that already feeds a stream.
      FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, 1, 0, start.Put());
      // TeePreview works only on a capture pin that is already connected, so it comes after the
      // search for a free one.
      if (!start) start = TeePreview(source, type);
      if (start) result = VFW_S_NOPREVIEWPIN;
    }
    if (!start) return E_FAIL;
  }
  if (!intermediate && !sink) return VFW_E_CANNOT_RENDER;  // this layer has no default renderer
  const HRESULT connected = ConnectStream(start.Get(), intermediate, sink);
  if (FAILED(connected)) {
    // Does nothing unless start belongs to a smart tee whose preview output is unconnected, so
    // other sources are left alone.
    RemoveUnusedTee(start.Get());
    return connected;
  }
  return result;
}

HRESULT TCaptureGraphBuilder::ConnectStream(IPin* start, IBaseFilter* intermediate, IBaseFilter* sink) {
  TComPtr<IPin> next(start);
  if (intermediate) {
    const TComPtr<IPin> in = FirstPin(intermediate, PINDIR_INPUT, true);
    if (!in) return E_FAIL;
    const HRESULT hr = graph_->Connect(next.Get(), in.Get());
    if (FAILED(hr)) return hr;
    next = FirstPin(intermediate, PINDIR_OUTPUT, true);
    // Without a sink the chain ends at the intermediate filter, which then needs no output pin.
    if (!sink) return S_OK;
    if (!next) {
      Unwind(start, intermediate);
      return E_FAIL;
    }
  }
  const TComPtr<IPin> in = FirstPin(sink, PINDIR_INPUT, true);
  const HRESULT hr = in ? graph_->Connect(next.Get(), in.Get()) : E_FAIL;
  // The second leg failed, so the first is taken back; without an intermediate filter there was no
  // first leg.
  if (FAILED(hr) && intermediate) Unwind(start, intermediate);
  return hr;
}

TComPtr<IPin> TCaptureGraphBuilder::TeePreview(IUnknown* source, const GUID* type) {
  TComPtr<IPin> capture;
  FindPin(source, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, 0, 0, capture.Put());
  const TComPtr<IPin> downstream = capture ? PeerOf(capture.Get()) : TComPtr<IPin>();
  if (!downstream) return {};
  AM_MEDIA_TYPE format;
  // Read while the pin is still connected, since the format belongs to the connection and is
  // needed to rebuild it.
  if (FAILED(capture->ConnectionMediaType(&format))) return {};
  const TMediaType streamType(format);
  FreeMediaType(format);

  const auto tee = MakeCom<TSmartTee>();
  if (FAILED(graph_->AddFilter(tee.Get(), "Smart Tee"))) return {};
  // Both ends must be free before ConnectDirect can use them again; the tee's input is joined
  // before its output.
  graph_->Disconnect(capture.Get());
  graph_->Disconnect(downstream.Get());
  // The stream keeps its format on both sides of the tee.
  if (SUCCEEDED(graph_->ConnectDirect(capture.Get(), &tee->Input(), &streamType.Get())) &&
      SUCCEEDED(graph_->ConnectDirect(&tee->CaptureOutput(), downstream.Get(), &streamType.Get()))) {
    return TComPtr<IPin>(&tee->PreviewOutput());
  }
  // The tee goes first so that both pins are free, then the old link is made again with its old
  // format.
  graph_->RemoveFilter(tee.Get());  // takes its connections down
  graph_->ConnectDirect(capture.Get(), downstream.Get(), &streamType.Get());
  return {};
}

void TCaptureGraphBuilder::RemoveUnusedTee(IPin* start) {
  const TComPtr<IBaseFilter> owner = FilterOf(start);
  auto* tee = dynamic_cast<TSmartTee*>(owner.Get());
  if (!tee || tee->PreviewOutput().IsConnected()) return;
  // Peers and format are saved first, because RemoveFilter breaks the connections they are read
  // from.
  const TComPtr<IPin> capture = PeerOf(&tee->Input());
  const TComPtr<IPin> downstream = PeerOf(&tee->CaptureOutput());
  const TMediaType streamType = tee->Input().ConnectionType();
  graph_->RemoveFilter(tee);  // takes its connections down
  if (capture && downstream) graph_->ConnectDirect(capture.Get(), downstream.Get(), &streamType.Get());
}

}  // namespace rastova::dshow
