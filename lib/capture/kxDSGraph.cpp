// The capture engine's graph: Connect, Disconnect, the graph state, the
// current format, graph events and the playback controls.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/capture/kxDS.h"
#include "lib/capture/kxDS_p.h"
#include "lib/core/kxException.h"
#include "platform/com/ComRuntime.h"

namespace rastova {

using namespace rastova::com;
using namespace rastova::dshow;
using kxds::RaiseConnectError;

namespace {

// Interfaces the engine asks for by their published identifiers; the graph
// layer here offers none of them, so each stays empty, as on a system
// without such a filter.
inline constexpr IID IID_IVideoFrameStep = MakeGuid("E46A9787-2B71-444D-A4B5-1FAB7B708D6A");
inline constexpr IID IID_IAMAnalogVideoDecoder = MakeGuid("C6E13350-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMVideoCompression = MakeGuid("C6E13343-30AC-11D0-A18C-00A0C9118956");

// COM calls go by position in the method table, so the order of these declarations is part of the
// interface and must not change.
struct IKXAMClockSlave : IUnknown {
  static constexpr IID iid = MakeGuid("9FD52741-176D-4B36-8F51-CA8F933223BE");
  virtual HRESULT SetErrorTolerance(DWORD tolerance) = 0;
  virtual HRESULT GetErrorTolerance(DWORD* tolerance) = 0;
};

// The first limit is how long one GetState call may wait, in State and in SetPosition. The second
// bounds the whole wait after a seek, which may span many such calls.
constexpr LONG kStateTimeoutMs = 100;
constexpr int kCueTimeoutMs = 10'000;

// Pairs the numbers used by SetTimeFormat and GetTimeFormat with DirectShow's GUIDs. The lookup
// goes by the number field, not by the row's place. The frame time measurement passes 5 and counts
// on it meaning media time.
struct TTimeFormatRow {
  std::int32_t number;
  GUID format;
};
constexpr TTimeFormatRow kTimeFormats[] = {
    {0, TIME_FORMAT_NONE},   {1, TIME_FORMAT_FRAME}, {2, TIME_FORMAT_SAMPLE},
    {3, TIME_FORMAT_FIELD},  {4, TIME_FORMAT_BYTE},  {5, TIME_FORMAT_MEDIA_TIME},
};

void AddFilter(IGraphBuilder& graph, IBaseFilter* filter, const char* name) {
  if (filter) graph.AddFilter(filter, name);
}

// The interface `iid` found by the builder on or around the filter.
template <class T>
void FindOnFilter(ICaptureGraphBuilder2& builder, IBaseFilter* filter, REFIID iid, TComPtr<T>& found) {
  // Resetting first means that a null filter or a failed search leaves the pointer empty, not
  // holding an interface from before.
  found.Reset();
  if (filter) builder.FindInterface(nullptr, nullptr, filter, iid, found.PutVoid());
}

}  // namespace

void TKXDirectShow::TGraph::ReleaseInOrder() {
  // Interfaces and filters go first, the builder and the graph last, so the graph outlives the
  // parts it joins. The four plain pointers hold no references of their own and are cleared at the
  // end, since what they pointed to may be gone.
  analogDecoder.Reset();
  clockSlave.Reset();
  aviDecompressor.Reset();
  mpegDemultiplexer.Reset();
  mpegDecoder.Reset();
  dmoWrapper.Reset();
  dvdControl.Reset();
  dvdInfo.Reset();
  dvdNavigator.Reset();
  videoRenderer.Reset();
  rendererConfig.Reset();
  windowlessControl.Reset();
  frameStep.Reset();
  tunerFilter.Reset();
  tuner.Reset();
  crossbarFilter.Reset();
  crossbar.Reset();
  streamConfig.Reset();
  videoCompression.Reset();
  events.Reset();
  seeking.Reset();
  control.Reset();
  nullRenderer.Reset();
  grabberReader.Reset();
  grabber.Reset();
  grabberFilter.Reset();
  colourConverter.Reset();
  fileSource.Reset();
  multiplexerFilter.Reset();
  builder.Reset();
  graph.Reset();
  renderer = intermediate = multiplexer = sourceFilter = nullptr;
}

// ---------------------------------------------------------------- Connect

void TKXDirectShow::Connect() {
  // A DVD path takes precedence over devices and input files. If building fails midway, Disconnect
  // releases the partly built graph before the exception goes on, so the caller finds the engine
  // disconnected.
  SetFrameNotifyEnabled(true);
  try {
    if (!dvdInputPath_.empty())
      BuildDvdGraph();
    else
      BuildCaptureGraph();
  } catch (...) {
    Disconnect();
    throw;
  }
}

bool TKXDirectShow::Connected() const { return graph_ && graph_->graph; }

void TKXDirectShow::BuildCaptureGraph() {
  TKXFPExceptionsDisabler guard;
  // A device was chosen but has gone: the graph would be empty and "run"
  // without a frame. With no device chosen at all the empty graph is built.
  if (!videoInput_ && !videoInputName_.empty() && !audioInput_ && fileInput_.empty())
    throw EKXException("Unable to connect to: " + videoInputName_);
  graph_ = std::make_unique<TGraph>();
  TGraph& g = *graph_;
  HRESULT hr = S_OK;
  g.graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph, &hr);
  if (!g.graph) RaiseConnectError("Unable to create the filter graph", hr);
  g.builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2, &hr);
  if (!g.builder) RaiseConnectError("Unable to create the capture graph builder", hr);
  // The builder must know the graph before the first RenderStream or FindPin, otherwise it would
  // work on a graph of its own.
  g.builder->SetFiltergraph(g.graph.Get());

  std::string inputExtension;
  AddSources(g, inputExtension);
  // The order from here matters. The output file sets multiplexer and renderer, a window may then
  // replace the renderer, and the null renderer steps in if there is still none. The grabber comes
  // after the intermediate filter because it takes over that role.
  if (!fileOutput_.empty()) CreateOutputFile(g);
  g.intermediate = AddIntermediateFilter(g);
  if (enableSampleGrabber_ && !videoCodec_) AddSampleGrabber(g);
  if (renderToWindow_) AddWindowlessRenderer(g, true);
  if (!g.renderer) {
    // Streams need an end point to flow at all. With neither file nor window, the null renderer
    // accepts the frames and discards them, so the grabber still sees them.
    g.nullRenderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    AddFilter(*g.graph, g.nullRenderer.Get(), "NullRenderer");
    g.renderer = g.nullRenderer.Get();
  }
  g.aviDecompressor = CreateInstance<IBaseFilter>(CLSID_AVIDec);
  AddFilter(*g.graph, g.aviDecompressor.Get(), "AVI Decompressor");

  bool audioRendered = false;
  if (videoInput_) RenderVideoInput(g);
  if (audioInput_) RenderAudioInput(g, audioRendered);
  if (g.fileSource) RenderFileSource(g, inputExtension);
  // Plays the source's own sound on the default audio device unless RenderAudioInput has already
  // done so. The result is ignored because a source may have no sound.
  if (renderAudio_ && !audioRendered && g.sourceFilter)
    g.builder->RenderStream(nullptr, &MEDIATYPE_Audio, g.sourceFilter, nullptr, nullptr);

  QueryControlInterfaces(g);
  if (videoCodec_) videoCodec_->QueryInterface(IID_IAMVideoCompression, g.videoCompression.PutVoid());
  // These steps follow rendering because sourceFilter is set there, and because an audio renderer
  // that could serve as the clock joins the graph only when sound is rendered.
  FindDeviceInterfaces(g);
  ChooseReferenceClock(g);
  TComPtr<IKXAMClockSlave> clockSlave;
  FindOnFilter(*g.builder, g.sourceFilter, IKXAMClockSlave::iid, clockSlave);
  g.clockSlave = clockSlave;
  // The typed pointer is needed for this call, as the interface is declared in this file alone. A
  // tolerance of -1 or less keeps the filter's own setting, while 0 is passed on.
  if (clockSlave && clockErrorTolerance_ > -1) clockSlave->SetErrorTolerance(DWORD(clockErrorTolerance_));
  EnumerateVideoFormats();
  // Needs the crossbar that FindDeviceInterfaces stored, so it cannot move above that call.
  ListVideoInputSources();
}

void TKXDirectShow::AddSources(TGraph& g, std::string& inputExtension) {
  AddFilter(*g.graph, videoInput_.Get(), "VideoCapture");
  AddFilter(*g.graph, audioInput_.Get(), "AudioCapture");
  if (!fileInput_.empty()) {
    // The extension is handed back for RenderFileSource, which chooses its route by it. Without an
    // input file it stays empty.
    inputExtension = kxds::LowerExtension(fileInput_);
    OpenInputFile(g);
  }
  AddFilter(*g.graph, videoCodec_.Get(), "VideoCodec");
  AddFilter(*g.graph, audioCodec_.Get(), "AudioCodec");
}

IBaseFilter* TKXDirectShow::AddIntermediateFilter(TGraph& g) {
  // A chosen codec takes the place of the colour converter in the chain, and no converter is
  // created then. The pointer is borrowed from videoCodec_ or from g.colourConverter.
  if (videoCodec_) return videoCodec_.Get();
  g.colourConverter = CreateInstance<IBaseFilter>(CLSID_Colour);
  AddFilter(*g.graph, g.colourConverter.Get(), "ColorConverter");
  return g.colourConverter.Get();
}

void TKXDirectShow::AddSampleGrabber(TGraph& g) {
  g.grabberFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
  if (!g.grabberFilter) RaiseConnectError("Unable to create Sample Grabber", E_NOINTERFACE);
  g.graph->AddFilter(g.grabberFilter.Get(), "SampleGrabber");
  g.grabber = g.grabberFilter.As<ISampleGrabber>();
  g.grabberReader = g.grabberFilter.As<ISampleGrabberReader>();
  if (!g.grabber || !g.grabberReader) RaiseConnectError("Unable to access Sample Grabber", E_NOINTERFACE);
  // Without buffering, GetCurrentBuffer has no frame to give, and GetSample depends on that call.
  g.grabber->SetBufferSamples(1);
  AM_MEDIA_TYPE wanted;
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = sampleGrabberSubtype_;
  wanted.formattype = GUID_NULL;
  g.grabber->SetMediaType(&wanted);
  // A 32-bit frame costs a pack into the 24-bit bitmap; where the graph can
  // give 24-bit frames instead (the colour converter can), it is asked to.
  if (sampleGrabberSubtype_ == MEDIASUBTYPE_RGB32) {
    if (const auto subtypes = g.grabberFilter.As<ISampleGrabberSubtypes>()) {
      const GUID either[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
      subtypes->SetAcceptedSubtypes(either, 2);
    }
  }
  // The callback is installed only if a window or a sink is there to receive frames. The 1 selects
  // BufferCB; 0 would select SampleCB, which does nothing here.
  if (NotifyWindow() != 0 || grabbedFrameSink_) {
    grabberCallback_ = MakeCom<TKXSampleGrabberCB>(this, grabbedFrameSink_);
    g.grabber->SetCallback(grabberCallback_.Get(), 1);
  }
  // The converter stays in the graph for the builder to use.
  g.intermediate = g.grabberFilter.Get();
}

void TKXDirectShow::RenderVideoInput(TGraph& g) {
  IBaseFilter* device = videoInput_.Get();
  // The two pointers differ when a file is recorded while a window shows the picture; then capture
  // and preview are connected separately. With recording alone they are equal, and the one stream
  // goes to the multiplexer through the branches below.
  if (g.multiplexer && g.multiplexer != g.renderer) {
    HRESULT hr =
        g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, g.intermediate, g.multiplexer);
    if (FAILED(hr))
      RaiseConnectError("Unable to connect video input to output file (check the video codec supports the input format)",
                        hr);
    // The search follows the capture connection made just above, so it would find nothing if it
    // ran earlier. Without a pin from it, the builder is asked for the device's preview category.
    const TComPtr<IPin> preview = FindPreviewPin(g);
    hr =
        preview ? g.builder->RenderStream(nullptr, &MEDIATYPE_Video, preview.Get(), nullptr, g.renderer)
                : g.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device, nullptr, g.renderer);
    if (FAILED(hr)) RaiseConnectError("Unable to connect video preview", hr);
  } else if (videoPinCategory_ == kxvpCapture) {
    const HRESULT hr =
        g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device, g.intermediate, g.renderer);
    if (FAILED(hr))
      RaiseConnectError("Unable to connect video capture stream (check the video codec supports the input format)", hr);
  } else {
    const HRESULT hr =
        g.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device, g.intermediate, g.renderer);
    if (FAILED(hr)) RaiseConnectError("Unable to connect video preview stream", hr);
  }
  g.sourceFilter = device;
}

// The first connected capture pin of the device leads to the filter behind
// it; that filter's free video output serves as the preview.
TComPtr<IPin> TKXDirectShow::FindPreviewPin(TGraph& g) {
  // Tries at most 16 capture pins. An unconnected one is skipped, whereas a failed FindPin means
  // there are no more and ends the search.
  for (int index = 0; index < 16; ++index) {
    TComPtr<IPin> capture;
    if (FAILED(g.builder->FindPin(videoInput_.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, 0,
                                  index, capture.Put())) ||
        !capture)
      return {};
    TComPtr<IPin> peer;
    if (FAILED(capture->ConnectedTo(peer.Put())) || !peer) continue;
    PIN_INFO info;
    peer->QueryPinInfo(&info);
    // Attach takes over the reference that QueryPinInfo added to the filter.
    const auto next = TComPtr<IBaseFilter>::Attach(info.pFilter);
    if (!next) return {};
    TComPtr<IPin> preview;
    // The 1 asks for an unconnected pin, as the connected one already carries the recording. A pin
    // marked as preview is preferred, then any free video output; if neither exists the result is
    // empty.
    if (FAILED(g.builder->FindPin(next.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 1, 0,
                                  preview.Put())))
      g.builder->FindPin(next.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, 1, 0, preview.Put());
    return preview;
  }
  return {};
}

void TKXDirectShow::RenderAudioInput(TGraph& g, bool& audioRendered) {
  IBaseFilter* audio = audioInput_.Get();
  // Recording goes before listening: with a multiplexer the input is sent to the file even if
  // renderAudio_ is set. audioRendered then stays false, so BuildCaptureGraph may still render
  // sound from the source filter.
  if (g.multiplexer) {
    const HRESULT hr =
        g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio, audioCodec_.Get(), g.multiplexer);
    if (FAILED(hr))
      RaiseConnectError("Unable to connect audio input to output file (check the audio codec supports the input format)",
                        hr);
  } else if (renderAudio_) {
    const HRESULT hr = g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio, nullptr, nullptr);
    if (FAILED(hr)) RaiseConnectError("Unable to connect audio input to the audio renderer", hr);
    audioRendered = true;
  } else {
    // With neither recording nor playback, the stream is offered to the common renderer. The
    // result is not checked, so a refusal does not stop Connect.
    g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, audio, audioCodec_.Get(), g.renderer);
  }
}

void TKXDirectShow::QueryControlInterfaces(TGraph& g) {
  g.control = g.graph.As<IMediaControl>();
  // Nothing can run without media control, so its absence is an error. Seeking and events are
  // optional, and their users test for null.
  if (!g.control) RaiseConnectError("Unable to access media control", E_NOINTERFACE);
  g.seeking = g.graph.As<IMediaSeeking>();
  g.events = g.graph.As<IMediaEventEx>();
  if (NotifyWindow() != 0 && g.events)
    g.events->SetNotifyWindow(OAHWND(NotifyWindow()), LONG(eventMessage_), LONG_PTR(this));
}

void TKXDirectShow::FindDeviceInterfaces(TGraph& g) {
  // sourceFilter is null when neither a video input nor a file was rendered; the searches then
  // leave their pointers empty. The crossbar has to be found before the tuner branch, because
  // RouteTunerAudio reads it from graph_.
  IBaseFilter* source = g.sourceFilter;
  FindOnFilter(*g.builder, source, IAMStreamConfig::iid, g.streamConfig);
  FindOnFilter(*g.builder, source, IAMCrossbar::iid, g.crossbar);
  g.crossbarFilter = g.crossbar.As<IBaseFilter>();
  FindOnFilter(*g.builder, source, IAMTVTuner::iid, g.tuner);
  g.tunerFilter = g.tuner.As<IBaseFilter>();
  if (g.tuner) RouteTunerAudio();
  FindOnFilter(*g.builder, source, IID_IAMAnalogVideoDecoder, g.analogDecoder);
  g.graph->QueryInterface(IID_IVideoFrameStep, g.frameStep.PutVoid());
}

void TKXDirectShow::ChooseReferenceClock(TGraph& g) {
  // The graph default means leaving the graph's own choice alone, which is not the same as
  // kxclkNoClock: that one goes on to set a null clock.
  if (referenceClock_ == kxclkGraphDefault) return;
  const auto mediaFilter = g.graph.As<IMediaFilter>();
  if (!mediaFilter) return;
  TComPtr<IReferenceClock> clock;
  switch (referenceClock_) {
    case kxclkSystemClock:
      g.systemClock = CreateInstance<IReferenceClock>(CLSID_SystemClock);
      clock = g.systemClock;
      break;
    case kxclkVideoInput:
      clock = videoInput_.As<IReferenceClock>();
      break;
    case kxclkVideoRenderer:
      clock = g.videoRenderer.As<IReferenceClock>();
      break;
    case kxclkAudioInput:
      clock = audioInput_.As<IReferenceClock>();
      break;
    case kxclkAudioRenderer: {
      TComPtr<IBaseFilter> audioRenderer;
      g.graph->FindFilterByName("Audio Renderer", audioRenderer.Put());
      clock = audioRenderer.As<IReferenceClock>();
      break;
    }
    default:  // kxclkNoClock
      break;
  }
  // A null clock makes the graph run without one, so samples are handled as fast as they arrive.
  // This also happens if the chosen filter offers no clock.
  mediaFilter->SetSyncSource(clock.Get());
}

// ---------------------------------------------------------------- Disconnect

void TKXDirectShow::Disconnect() {
  if (!graph_) return;
  TKXFPExceptionsDisabler guard;
  // Uses the plain Stop, not StopWhenReady as the public Stop does, because the graph is about to
  // go and need not cue a frame first.
  if (graph_->control && State() != kxgsStopped) graph_->control->Stop();
  // The streaming thread has ended: the callback can no longer run.
  if (grabberCallback_) grabberCallback_->Detach();
  graph_->ReleaseInOrder();
  graph_.reset();
  // The engine's reference to the callback goes last, after the grabber that was calling it has
  // been released.
  grabberCallback_.Reset();
}

// ---------------------------------------------------------------- state

TKXCaptureRunResult TKXDirectShow::Run() {
  // The flag is cleared even when there is no graph to run.
  endOfStream_ = false;
  if (!graph_ || !graph_->control) return kxcrFailed;
  const HRESULT hr = graph_->control->Run();
  // A Win32 error wrapped in an HRESULT keeps its code in the low 16 bits: 0x800705AA masked gives
  // 0x05AA, which is 1450, ERROR_NO_SYSTEM_RESOURCES. Success codes such as S_FALSE, meaning the
  // change is still under way, count as running.
  if ((std::uint32_t(hr) & 0xFFFF) == ERROR_NO_SYSTEM_RESOURCES) return kxcrNoResources;
  return SUCCEEDED(hr) ? kxcrRunning : kxcrFailed;
}

void TKXDirectShow::Pause() {
  if (!graph_ || !graph_->control) return;
  TKXFPExceptionsDisabler guard;
  graph_->control->Pause();
}

void TKXDirectShow::Stop() {
  if (!graph_ || !graph_->control) return;
  TKXFPExceptionsDisabler guard;
  // StopWhenReady pauses the graph before stopping it, so the filters can cue data for the current
  // position, for example after a seek.
  graph_->control->StopWhenReady();
}

std::int32_t TKXDirectShow::State() {
  if (!graph_ || !graph_->control) return kxgsStopped;
  OAFilterState state = State_Stopped;
  const HRESULT hr = graph_->control->GetState(kStateTimeoutMs, &state);
  // A graph still changing state answers with a success code and the state it is heading for, and
  // that is returned. Failures and values outside the known range are reported as stopped.
  if (FAILED(hr) || state < kxgsStopped || state > kxgsRunning) return kxgsStopped;
  return state;
}

bool TKXDirectShow::GetCurrentVideoFormat(std::int32_t& width, std::int32_t& height, std::string& name) {
  if (graph_ && graph_->streamConfig) {
    TKXFPExceptionsDisabler guard;
    kxds::TMediaTypeHolder type;
    if (graph_->streamConfig->GetFormat(type.Put()) == S_OK && type.Get()) {
      if (const VIDEOINFOHEADER* info = VideoInfoOf(*type.Get())) {
        width = info->bmiHeader.biWidth;
        // A top-down picture has a negative height in its header, so -480 is reported as 480.
        height = std::abs(info->bmiHeader.biHeight);
        name = SubtypeName(type.Get()->subtype);
        return true;
      }
    }
  }
  if (graph_ && graph_->grabber) {
    AM_MEDIA_TYPE connected;
    const bool found = graph_->grabber->GetConnectedMediaType(&connected) == S_OK;
    const VIDEOINFOHEADER* info = found ? VideoInfoOf(connected) : nullptr;
    if (info) {
      width = info->bmiHeader.biWidth;
      height = std::abs(info->bmiHeader.biHeight);
    }
    // The header points into the media type's format block, so size values are copied out before
    // the block is freed. Afterwards info serves only as a yes or no.
    if (found) FreeMediaType(connected);
    if (info) return true;
  }
  width = 0;
  height = 0;
  name.clear();
  return false;
}

// ---------------------------------------------------------------- events

void TKXDirectShow::SetNotifyWindow(win::HWND window, win::UINT newFrameMessage, win::UINT eventMessage) {
  // The streaming thread reads window and message number in BufferCB, hence the atomic stores,
  // with the window last. Graph events move to a new window at once, but frame messages need the
  // callback that AddSampleGrabber installs, so a window or sink must be set before Connect.
  newFrameMessage_.store(newFrameMessage);
  eventMessage_ = eventMessage;
  notifyWindow_.store(window);
  if (Connected() && graph_->events)
    graph_->events->SetNotifyWindow(OAHWND(window), LONG(eventMessage), LONG_PTR(this));
}

bool TKXDirectShow::GetEventCode(std::int32_t& code) {
  if (!graph_ || !graph_->events) return false;
  LONG event = 0;
  LONG_PTR first = 0, second = 0;
  // The timeout of 0 makes this a poll: it returns false at once when the queue is empty. Each
  // call takes one event, so a caller empties the queue by repeating until false.
  if (graph_->events->GetEvent(&event, &first, &second, 0) != S_OK) return false;
  // Event parameters can own strings or references, so they are freed even though the caller
  // receives just the code.
  graph_->events->FreeEventParams(event, first, second);
  code = event;
  return true;
}

// ---------------------------------------------------------------- playback

void TKXDirectShow::SetTimeFormat(std::int32_t format) {
  if (!graph_ || !graph_->seeking) return;
  // A number missing from the table changes nothing, so the earlier format stays in force.
  for (const TTimeFormatRow& row : kTimeFormats) {
    if (row.number == format) {
      TKXFPExceptionsDisabler guard;
      graph_->seeking->SetTimeFormat(&row.format);
      return;
    }
  }
}

std::int32_t TKXDirectShow::GetTimeFormat() {
  if (!graph_ || !graph_->seeking) return 0;
  GUID format;
  if (FAILED(graph_->seeking->GetTimeFormat(&format))) return 0;
  for (const TTimeFormatRow& row : kTimeFormats) {
    if (row.format == format) return row.number;
  }
  // An unlisted format gives 0, the same number as TIME_FORMAT_NONE.
  return 0;
}

std::int64_t TKXDirectShow::Duration() {
  // The value is in units of the current time format. In media time these are 100 nanoseconds, so
  // 25,000,000 is 2.5 seconds; in frame format it would be a frame count.
  LONGLONG duration = 0;
  if (!graph_ || !graph_->seeking || FAILED(graph_->seeking->GetDuration(&duration))) return 0;
  return duration;
}

std::int64_t TKXDirectShow::Position() {
  LONGLONG position = 0;
  if (!graph_ || !graph_->seeking || FAILED(graph_->seeking->GetCurrentPosition(&position))) return 0;
  return position;
}

void TKXDirectShow::SetPosition(std::int64_t position) {
  if (!graph_ || !graph_->seeking) return;
  TKXFPExceptionsDisabler guard;
  // SetPositions takes a pointer to a value it may change, hence the copy. The stop position is
  // left as it was.
  LONGLONG current = position;
  graph_->seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (!graph_->control) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCueTimeoutMs);
  OAFilterState state = State_Stopped;
  for (;;) {
    const HRESULT hr = graph_->control->GetState(kStateTimeoutMs, &state);
    // A seek finishes later than the call, so this waits until the state has settled.
    // VFW_S_CANT_CUE also ends the wait, since a live source delivers no data while paused. Other
    // answers are asked for again until ten seconds have passed.
    if (hr == S_OK || hr == VFW_S_CANT_CUE || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a graph that answers at once
  }
}

}  // namespace rastova
