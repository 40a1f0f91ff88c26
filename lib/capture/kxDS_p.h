#pragma once
// Internal to the capture engine, not part of the library's interface: the
// graph objects of a connected engine, the sample grabber callbacks and the
// helpers the engine's files share.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "lib/capture/kxDS.h"
#include "platform/dshow/VideoRenderer.h"

namespace rastova {

// Every object Connect creates or finds; Disconnect releases them in the
// order ReleaseInOrder gives.
struct TKXDirectShow::TGraph {
  com::TComPtr<dshow::IGraphBuilder> graph;
  com::TComPtr<dshow::ICaptureGraphBuilder2> builder;
  com::TComPtr<dshow::IMediaControl> control;
  com::TComPtr<dshow::IMediaSeeking> seeking;
  com::TComPtr<dshow::IMediaEventEx> events;
  com::TComPtr<dshow::IAMStreamConfig> streamConfig;
  com::TComPtr<dshow::IAMCrossbar> crossbar;
  com::TComPtr<dshow::IBaseFilter> crossbarFilter;
  com::TComPtr<dshow::IAMTVTuner> tuner;
  com::TComPtr<dshow::IBaseFilter> tunerFilter;
  com::TComPtr<dshow::IUnknown> frameStep;
  com::TComPtr<dshow::IUnknown> analogDecoder;
  com::TComPtr<dshow::IUnknown> clockSlave;
  com::TComPtr<dshow::IUnknown> videoCompression;
  com::TComPtr<dshow::IBaseFilter> grabberFilter;
  com::TComPtr<dshow::ISampleGrabber> grabber;
  com::TComPtr<dshow::ISampleGrabberReader> grabberReader;
  com::TComPtr<dshow::IBaseFilter> colourConverter;
  com::TComPtr<dshow::IBaseFilter> fileSource;
  com::TComPtr<dshow::IBaseFilter> multiplexerFilter;  // the output file's
  com::TComPtr<dshow::IBaseFilter> nullRenderer;
  com::TComPtr<dshow::IBaseFilter> aviDecompressor;
  com::TComPtr<dshow::IBaseFilter> mpegDemultiplexer;
  com::TComPtr<dshow::IBaseFilter> mpegDecoder;
  com::TComPtr<dshow::IBaseFilter> dmoWrapper;
  com::TComPtr<dshow::IBaseFilter> videoRenderer;  // the windowless renderer
  com::TComPtr<dshow::IVMRFilterConfig> rendererConfig;
  com::TComPtr<dshow::IVMRWindowlessControl> windowlessControl;
  com::TComPtr<dshow::IReferenceClock> systemClock;
  com::TComPtr<dshow::IBaseFilter> dvdNavigator;
  com::TComPtr<dshow::IUnknown> dvdControl;
  com::TComPtr<dshow::IUnknown> dvdInfo;

  // The grabber's frames, learnt at the first copy: its connection, and so
  // its media type, is fixed while the graph exists.
  struct TGrabbedFormat {
    std::int32_t width = 0, height = 0;
    com::GUID subtype;
  };
  bool grabbedFormatKnown = false;
  TGrabbedFormat grabbedFormat;

  // Borrowed for the build: where the streams go and where they start.
  dshow::IBaseFilter* renderer = nullptr;
  dshow::IBaseFilter* intermediate = nullptr;
  dshow::IBaseFilter* multiplexer = nullptr;
  dshow::IBaseFilter* sourceFilter = nullptr;

  // Releases the objects in the order the graph expects them to go.
  void ReleaseInOrder();
};

// Hands every sample to the engine's grabbed-frame sink, when it has one,
// and posts the engine's new-frame message while its FrameNotifyEnabled is
// set; copies nothing itself.
class TKXSampleGrabberCB final : public com::TComObject<dshow::ISampleGrabberCB> {
public:
  TKXSampleGrabberCB(TKXDirectShow* engine, TKXDirectShow::TGrabbedFrameSink sink)
      : engine_(engine), sink_(std::move(sink)) {}

  com::HRESULT SampleCB(double sampleTime, dshow::IMediaSample* sample) override;
  com::HRESULT BufferCB(double sampleTime, com::BYTE* buffer, com::LONG length) override;

  // Forgets the engine: later samples post nothing.
  void Detach() { engine_.store(nullptr); }

private:
  std::atomic<TKXDirectShow*> engine_;
  const TKXDirectShow::TGrabbedFrameSink sink_;  // fixed for the callback's life: read without a lock
};

// Records the times of the first samples, to measure the frame time.
class TKXDSFrameTimeCB final : public com::TComObject<dshow::ISampleGrabberCB> {
public:
  static constexpr int kSamples = 8;

  com::HRESULT SampleCB(double sampleTime, dshow::IMediaSample* sample) override;
  com::HRESULT BufferCB(double sampleTime, com::BYTE* buffer, com::LONG length) override;

  std::int32_t Count() const { return count_.load(); }
  // The smallest gap between consecutive recorded times above 0.1 ms, in
  // 100 ns units; 0 when there is none. Read after the graph has paused.
  std::int64_t ShortestInterval() const;

private:
  std::atomic<std::int32_t> count_{0};
  std::array<std::atomic<double>, kSamples> times_{};
};

namespace kxds {

// "DirectShow connection failed: <step> (HRESULT $XXXXXXXX)".
[[noreturn]] void RaiseConnectError(const char* step, com::HRESULT hr);

// The filter's first output pin; empty when it has none. Raises "Filter
// unspecified" for no filter and "Unexpected error accessing output" when
// the pin enumeration throws.
com::TComPtr<dshow::IPin> FirstOutputPin(dshow::IBaseFilter* filter);

// Frees a task-allocated media type when it goes out of scope.
class TMediaTypeHolder {
public:
  TMediaTypeHolder() = default;
  ~TMediaTypeHolder() { Reset(); }
  TMediaTypeHolder(const TMediaTypeHolder&) = delete;
  TMediaTypeHolder& operator=(const TMediaTypeHolder&) = delete;

  com::AM_MEDIA_TYPE** Put() {
    Reset();
    return &type_;
  }
  com::AM_MEDIA_TYPE* Get() const { return type_; }
  void Reset();

private:
  com::AM_MEDIA_TYPE* type_ = nullptr;
};

// The names of the analog video standards whose flags are set, separated
// by single blanks.
std::string VideoStandardText(std::uint32_t flags);

// The lower-case extension of a path with its dot; empty without one.
std::string LowerExtension(const std::string& path);

}  // namespace kxds
}  // namespace rastova
