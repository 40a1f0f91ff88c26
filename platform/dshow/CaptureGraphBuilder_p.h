#pragma once
// Internal to the capture-graph layer: the capture graph builder.
//
// RenderStream connects a source's pin (found by category and major type)
// through an optional intermediate filter to a sink, letting the graph put
// converters in between; a failed call takes back the connections it made.
// FindInterface looks on the filter, then its pins, then upstream and
// downstream filters. SetOutputFileName adds the writer of an AVI or ASF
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
  void Unwind(IPin* out, IBaseFilter* stopAt);

  TComPtr<IGraphBuilder> graph_;
};

}  // namespace rastova::dshow
