#pragma once
// Internal to the capture-graph layer: the capture graph builder.
//
// RenderStream connects a source's pin (found by category and major type)
// through an optional intermediate filter to a sink, letting the graph put
// converters in between; a failed call takes back the connections it made.
// FindInterface looks on the filter, then its pins, then upstream and
// downstream filters. A preview asked of a device with no preview pin,
// whose capture pin already feeds a stream, comes from a smart tee put
// after that pin (VFW_S_NOPREVIEWPIN). SetOutputFileName adds the writer of an AVI or ASF
// file (see FileWriter_p.h). Without SetFiltergraph the builder makes its own graph.

#include "platform/dshow/DShow.h"

namespace rastova::dshow {

class TCaptureGraphBuilder final : public TComObject<ICaptureGraphBuilder2> {
public:
  HRESULT SetFiltergraph(IGraphBuilder* graph) override;
  HRESULT GetFiltergraph(IGraphBuilder** graph) override;
  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                        void** object) override;
  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                       IBaseFilter* intermediate, IBaseFilter* sink) override;
  HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                  const GUID* type, BOOL unconnected, int index, IPin** pin) override;
  HRESULT SetOutputFileName(const GUID* type, const char* fileName, IBaseFilter** mux,
                            IFileSinkFilter** sink) override;

private:
  bool EnsureGraph();
  HRESULT ConnectStream(IPin* start, IBaseFilter* intermediate, IBaseFilter* sink);
  void Unwind(IPin* out, IBaseFilter* stopAt);
  // The preview output of a tee put after the source's connected capture
  // pin; empty (and the graph as it was) when that cannot be done.
  TComPtr<IPin> TeePreview(IUnknown* source, const GUID* type);
  // Takes out again a tee whose preview could not be connected.
  void RemoveUnusedTee(IPin* start);

  TComPtr<IGraphBuilder> graph_;
};

}  // namespace rastova::dshow
