#pragma once
// TKXDirectShow: the library's video capture engine.
//
// One engine serves one view. It lists the video capture devices, binds one
// and chooses its format (SetVideoInput), builds and drives a filter graph
// over the device, a media file or a DVD (Connect, Run, Pause, Stop,
// Disconnect), reaches the device's crossbar, tuner and property pages, and
// copies grabbed frames into a TKXBitmap (GetSample).
//
// Threads: every operation runs on the thread that created the engine (the
// user-interface thread). The graph's streaming thread only reads
// FrameNotifyEnabled and the notification window and posts the new-frame
// message; the latest frame stays in the sample grabber, which guards its
// own copy, and GetSample fetches it on the engine's thread.
//
// Ownership: the engine owns its lists and video formats; graph objects are
// reference-counted (TComPtr) and released by Disconnect; a TKXBitmap given to
// GetSample is borrowed. Failures raise EKXException with the texts of the
// library's message table or "DirectShow connection failed: <step>
// (HRESULT $XXXXXXXX)"; queries that find nothing return 0, false or empty.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/kxException.h"
#include "lib/core/kxTypes.h"
#include "platform/dshow/DShow.h"
#include "platform/win/Messages.h"

namespace rastova {

namespace gdi {
class TDeviceContext;
}
class TKXBitmap;

// The messages an engine posts to its view's window: a new frame, a graph
// event; lParam is the engine.
inline constexpr win::UINT KXM_DSHOWNEWFRAME = 8044;
inline constexpr win::UINT KXM_DSHOWEVENT = 8045;

enum TKXCaptureRunResult : std::uint8_t { kxcrRunning = 0, kxcrFailed = 1, kxcrNoResources = 2 };

// The clock the graph runs on.
enum TKXReferenceClock : std::uint8_t {
  kxclkGraphDefault = 0,
  kxclkNoClock = 1,
  kxclkSystemClock = 2,
  kxclkVideoInput = 3,
  kxclkVideoRenderer = 4,
  kxclkAudioInput = 5,
  kxclkAudioRenderer = 6,
};

// The pin category whose stream Connect renders from the device.
enum TKXVideoPinCategory : std::uint8_t { kxvpCapture = 0, kxvpPreview = 1 };

// Whose property pages ShowPropertyPages shows.
enum TKXPropertyPagesKind : std::uint8_t {
  kxppVideoInput = 0,  // the device; the file source without one
  kxppAudioInput = 1,  // AudioInput; the file source without one
  kxppVideoCodec = 2,
  kxppAudioCodec = 3,
  kxppVideoInputSource = 4,  // the crossbar
  kxppTuner = 5,
};
enum TKXPropertyPagesTarget : std::uint8_t { kxptFilter = 0, kxptInputPin = 1, kxptOutputPin = 2 };

// A graph step that failed: what() is the engine's text ("DirectShow
// connection failed: <step> (HRESULT $XXXXXXXX)"), Code() the HRESULT.
class EKXCaptureError : public EKXException {
public:
  EKXCaptureError(const std::string& message, com::HRESULT code) : EKXException(message), code_(code) {}
  com::HRESULT Code() const { return code_; }

private:
  com::HRESULT code_;
};

// Why a graph step failed, in plain words ("the file does not exist"), for
// the codes a user can do something about; empty for the others.
std::string CaptureFailureReason(com::HRESULT code);

// Graph state as State() reports it.
inline constexpr std::int32_t kxgsStopped = 0;
inline constexpr std::int32_t kxgsPaused = 1;
inline constexpr std::int32_t kxgsRunning = 2;

// Masks the six floating-point exceptions while it lives and restores the
// mask that was in force before when it is destroyed. Every operation that
// builds, queries or changes a graph runs inside one.
class TKXFPExceptionsDisabler {
public:
  TKXFPExceptionsDisabler();
  ~TKXFPExceptionsDisabler();
  TKXFPExceptionsDisabler(const TKXFPExceptionsDisabler&) = delete;
  TKXFPExceptionsDisabler& operator=(const TKXFPExceptionsDisabler&) = delete;

private:
  int enabledBefore_;
};

// One stream capability of the bound device's capture pin.
struct TKXVideoFormat {
  std::string Format;         // subtype name (see SubtypeName); empty when it has none
  std::uint32_t BitRate = 0;  // 0 without a VIDEOINFOHEADER
  std::string VideoStandard;  // analog standard names, blank-separated
  std::int32_t MinWidth = 0, MinHeight = 0;
  std::int32_t MaxWidth = 0, MaxHeight = 0;
  std::int32_t GranularityX = 0, GranularityY = 0;
  std::int32_t DefaultWidth = 0, DefaultHeight = 0;  // 0 without a VIDEOINFOHEADER
};

class TKXSampleGrabberCB;

class TKXDirectShow : public TObject {
public:
  // Initialises OLE for the calling thread.
  TKXDirectShow();
  // Disconnects, releases the sources and undoes the OLE initialisation
  // when this engine's own call made it.
  ~TKXDirectShow() override;
  TKXDirectShow(const TKXDirectShow&) = delete;
  TKXDirectShow& operator=(const TKXDirectShow&) = delete;

  // --- Devices and formats.
  // Friendly names of the video capture devices, enumerated on first use
  // and again on every read while the list is empty. Devices named alike
  // appear once each; SetVideoInput's instance tells them apart.
  const std::vector<std::string>& VideoInputs();
  // Binds the instance-th device named like VideoInputs()[deviceIndex] (a
  // negative index unbinds, an index past the list changes nothing) and,
  // when width and height are both non-zero, chooses its capture format of
  // that size: pixelFormat is a subtype name or empty for any, bitRate 0
  // takes the highest, another value that exact one. A capability in the
  // device's current subtype wins when pixelFormat is empty.
  void SetVideoInput(std::int32_t deviceIndex, std::int32_t instance, std::int32_t width,
                     std::int32_t height, const std::string& pixelFormat, std::uint32_t bitRate);
  bool RaiseOnMissingDevice() const { return raiseOnMissingDevice_; }
  void SetRaiseOnMissingDevice(bool value) { raiseOnMissingDevice_ = value; }
  // The bound device; empty when none.
  com::TComPtr<dshow::IBaseFilter> VideoInputFilter() const { return videoInput_; }

  // The bound device's capabilities, filled by every successful Connect and
  // kept after Disconnect.
  std::int32_t VideoFormatsCount() const { return std::int32_t(videoFormats_.size()); }
  // Raises "Index out of bounds (%d)" outside 0..VideoFormatsCount()-1.
  const TKXVideoFormat& VideoFormat(std::int32_t index) const;
  void ClearVideoFormats() { videoFormats_.clear(); }

  // The name of a subtype: a row of the engine's table, else the four
  // printable characters of a FOURCC subtype, else empty.
  static std::string SubtypeName(const com::GUID& subtype);
  // The subtype of a name: a table row (any letter case), else the FOURCC
  // subtype of exactly four characters as written; false for anything else.
  static bool SubtypeFromName(const std::string& name, com::GUID& subtype);

  // --- Sources other than the bound device. Filters assigned here are put
  // into the graph by Connect and released with the engine.
  com::TComPtr<dshow::IBaseFilter> AudioInput() const { return audioInput_; }
  void SetAudioInput(com::TComPtr<dshow::IBaseFilter> filter) { audioInput_ = std::move(filter); }
  com::TComPtr<dshow::IBaseFilter> VideoCodec() const { return videoCodec_; }
  void SetVideoCodec(com::TComPtr<dshow::IBaseFilter> filter) { videoCodec_ = std::move(filter); }
  com::TComPtr<dshow::IBaseFilter> AudioCodec() const { return audioCodec_; }
  void SetAudioCodec(com::TComPtr<dshow::IBaseFilter> filter) { audioCodec_ = std::move(filter); }
  // A media file to play instead of the device.
  const std::string& FileInput() const { return fileInput_; }
  void SetFileInput(const std::string& path) { fileInput_ = path; }
  // A file to record into: .avi, .asf or .wmv.
  const std::string& FileOutput() const { return fileOutput_; }
  void SetFileOutput(const std::string& path) { fileOutput_ = path; }
  // When not empty, Connect builds a DVD playback graph ("default": the
  // navigator's own choice of disc).
  const std::string& DVDInputPath() const { return dvdInputPath_; }
  void SetDVDInputPath(const std::string& path) { dvdInputPath_ = path; }

  // --- Graph settings read by Connect.
  bool EnableSampleGrabber() const { return enableSampleGrabber_; }
  void SetEnableSampleGrabber(bool value) { enableSampleGrabber_ = value; }
  const com::GUID& SampleGrabberSubtype() const { return sampleGrabberSubtype_; }
  void SetSampleGrabberSubtype(const com::GUID& subtype) { sampleGrabberSubtype_ = subtype; }
  bool RenderToWindow() const { return renderToWindow_; }
  void SetRenderToWindow(bool value) { renderToWindow_ = value; }
  bool RenderAudio() const { return renderAudio_; }
  void SetRenderAudio(bool value) { renderAudio_ = value; }
  TKXReferenceClock ReferenceClock() const { return referenceClock_; }
  void SetReferenceClock(TKXReferenceClock clock) { referenceClock_ = clock; }
  std::int32_t ClockErrorTolerance() const { return clockErrorTolerance_; }
  void SetClockErrorTolerance(std::int32_t value) { clockErrorTolerance_ = value; }
  TKXVideoPinCategory VideoPinCategory() const { return videoPinCategory_; }
  void SetVideoPinCategory(TKXVideoPinCategory category) { videoPinCategory_ = category; }

  // --- The graph.
  // Builds the graph; on any failure raises, leaving the engine
  // disconnected with its device and settings. Expects a disconnected engine.
  void Connect();
  // Stops the graph and releases every graph object; the device, the lists
  // and the settings stay. Does nothing when disconnected.
  void Disconnect();
  bool Connected() const;
  // Clears EndOfStream and runs the graph; reports failure, never raises.
  TKXCaptureRunResult Run();
  void Pause();
  void Stop();  // stops when the graph is ready
  // kxgsStopped, kxgsPaused or kxgsRunning; stopped without a graph.
  std::int32_t State();
  // The format in use. False, with 0, 0 and empty text, when none is known.
  // A top-down format reports its height as a positive number.
  bool GetCurrentVideoFormat(std::int32_t& width, std::int32_t& height, std::string& name);

  // --- Notifications. New frames post newFrameMessage to the window with
  // wParam 0 and lParam this engine; graph events post eventMessage.
  void SetNotifyWindow(win::HWND window, win::UINT newFrameMessage, win::UINT eventMessage);
  win::HWND NotifyWindow() const { return notifyWindow_.load(); }
  win::UINT NewFrameMessage() const { return newFrameMessage_.load(); }
  win::UINT EventMessage() const { return eventMessage_; }
  // Fetches one queued graph event; false when there is none.
  bool GetEventCode(std::int32_t& code);
  // Whether new frames post messages; the view clears it while its frame
  // handler runs so that messages never pile up. Connect sets it.
  bool FrameNotifyEnabled() const { return frameNotifyEnabled_.load(std::memory_order_relaxed); }
  void SetFrameNotifyEnabled(bool value) { frameNotifyEnabled_.store(value, std::memory_order_relaxed); }
  // Set by the view when the graph reports completion; cleared by Run.
  bool EndOfStream() const { return endOfStream_; }
  void SetEndOfStream(bool value) { endOfStream_ = value; }

  // --- Playback of a file. Time formats: 0 none, 1 frame, 2 sample,
  // 3 field, 4 byte, 5 media time (100 ns).
  void SetTimeFormat(std::int32_t format);
  std::int32_t GetTimeFormat();
  std::int64_t Duration();
  std::int64_t Position();
  // Seeks and waits (at most 10 s) until the graph has cued the position.
  void SetPosition(std::int64_t position);

  // --- Window renderer (RenderToWindow): the video is drawn into
  // NotifyWindow, which is asked to repaint for every frame and calls
  // RepaintVideo from its paint handler. Each does nothing without it.
  // Source in video pixels, destination in the context's coordinates.
  void SetVideoPosition(const com::RECT& source, const com::RECT& destination);
  // The connected video's size; the outputs stay as they are without it.
  void GetNativeVideoSize(std::int32_t& width, std::int32_t& height);
  void RepaintVideo(win::HWND window, gdi::TDeviceContext* context);

  // --- Property pages, crossbar and tuner.
  // Connects when needed, then shows the pages of the chosen filter or pin
  // modally; with testOnly, only tells whether there are pages.
  bool ShowPropertyPages(TKXPropertyPagesKind kind, TKXPropertyPagesTarget target,
                         bool testOnly = false);
  // Names of the crossbar's input pins, refilled by every Connect.
  const std::vector<std::string>& VideoInputSources() const { return videoInputSources_; }
  // The crossbar input routed to the video decoder; 0 without a crossbar.
  std::int32_t VideoInputSource();
  void SetVideoInputSource(std::int32_t input);
  // 0 without a tuner.
  std::int32_t TunerChannel();
  void SetTunerChannel(std::int32_t channel);
  bool SignalPresent();

  // --- Frames.
  // Called on the streaming thread with every frame the grabber passes, in
  // order, before the new-frame message: the frame's start in seconds and
  // its bytes, laid out as the grabber's media type (see CopyFrame). The
  // source waits while it runs, so a file played without a clock is read
  // exactly at the pace the sink takes its frames. Read by Connect: set it
  // while disconnected. The sink must not raise.
  using TGrabbedFrameSink = std::function<void(double seconds, const std::uint8_t* buffer, std::int64_t size)>;
  void SetGrabbedFrameSink(TGrabbedFrameSink sink) { grabbedFrameSink_ = std::move(sink); }
  // Copies a grabbed frame (bottom-up rows: 24-bit ones padded to four
  // bytes, or 32-bit ones) into a 24-bit bitmap of the frame's size. Touches
  // no engine, so any thread may use it. Raises "Invalid Source" when the
  // buffer is shorter than one frame.
  static void CopyFrame(const std::uint8_t* source, std::int64_t size, bool source32, TKXBitmap& bitmap);
  // Copies the latest frame into the bitmap as kx24RGB, top row first.
  // Raises "Invalid Destination" for a null bitmap. ResizeToPrevious scales
  // the window renderer's image back to the bitmap's former size (when it
  // had one).
  void GetSample(TKXBitmap* bitmap, bool resizeToPrevious);
  // Copies the grabber's latest frame (buffer null) or the given buffer,
  // laid out as the grabber's current media type, into the bitmap. Raises
  // "Invalid Source" when the buffer is shorter than one frame.
  void CopyGrabbedFrame(const std::uint8_t* buffer, std::int64_t size, TKXBitmap* bitmap);
  // The duration of one frame in 100 ns units, read from the format or
  // measured by playing a file briefly; 0 when it cannot tell.
  std::int64_t GetAverageTimePerFrame();

private:
  struct TGraph;
  friend class TKXSampleGrabberCB;

  // Connect's two graph kinds and their steps (kxDSGraph.cpp).
  void BuildCaptureGraph();
  void BuildDvdGraph();
  void AddSources(TGraph& g, std::string& inputExtension);
  void OpenInputFile(TGraph& g);
  void CreateOutputFile(TGraph& g);
  void RefuseOutputThatIsAnInput() const;
  dshow::IBaseFilter* AddIntermediateFilter(TGraph& g);
  void AddSampleGrabber(TGraph& g);
  void AddWindowlessRenderer(TGraph& g, bool replaceExisting);
  void RenderVideoInput(TGraph& g);
  void RenderAudioInput(TGraph& g, bool& audioRendered);
  void RenderFileSource(TGraph& g, const std::string& inputExtension);
  void RenderMpegChain(TGraph& g);
  void QueryControlInterfaces(TGraph& g);
  void FindDeviceInterfaces(TGraph& g);
  void ChooseReferenceClock(TGraph& g);
  com::TComPtr<dshow::IPin> FindPreviewPin(TGraph& g);
  void RouteTunerAudio();
  // Format choice and listing (kxDS.cpp).
  void ChooseFormat(std::int32_t width, std::int32_t height, const std::string& pixelFormat,
                    std::uint32_t bitRate);
  void EnumerateVideoFormats();
  // Crossbar and property pages (kxDSDevices.cpp).
  dshow::IBaseFilter* PropertyPagesFilter(TKXPropertyPagesKind kind) const;
  void ListVideoInputSources();
  std::int32_t VideoDecoderOutput();
  // Frames (kxDSFrames.cpp).
  bool LearnGrabbedFormat();
  void CopyLatestFrame(bool source32, TKXBitmap& bitmap);
  void GetWindowImage(TKXBitmap& bitmap, bool resizeToPrevious);
  std::int64_t MeasureFileFrameTime();
  std::int64_t MeasureWithGrabber();
  std::int64_t MeasureWithPosition(std::chrono::steady_clock::time_point started);

  bool oleInitialised_ = false;
  bool raiseOnMissingDevice_ = false;
  com::TComPtr<dshow::IBaseFilter> videoInput_;
  std::string videoInputName_;  // the name the device was bound by
  com::TComPtr<dshow::IBaseFilter> audioInput_, videoCodec_, audioCodec_;
  std::string fileInput_, fileOutput_, dvdInputPath_;

  bool enableSampleGrabber_ = false;
  com::GUID sampleGrabberSubtype_ = com::MEDIASUBTYPE_RGB32;
  bool renderToWindow_ = false;
  bool renderAudio_ = false;
  TKXReferenceClock referenceClock_ = kxclkGraphDefault;
  std::int32_t clockErrorTolerance_ = -1;
  TKXVideoPinCategory videoPinCategory_ = kxvpCapture;

  std::unique_ptr<TGraph> graph_;  // null while disconnected

  // Read on the streaming thread.
  std::atomic<win::HWND> notifyWindow_{0};
  std::atomic<win::UINT> newFrameMessage_{0};
  std::atomic<bool> frameNotifyEnabled_{true};
  win::UINT eventMessage_ = 0;
  bool endOfStream_ = false;
  // The grabber's callback; the engine keeps a reference of its own so it can
  // register it again after a measurement replaced it.
  com::TComPtr<TKXSampleGrabberCB> grabberCallback_;
  TGrabbedFrameSink grabbedFrameSink_;

  std::vector<std::string> videoInputs_;
  std::vector<std::unique_ptr<TKXVideoFormat>> videoFormats_;
  std::vector<std::string> videoInputSources_;
};

}  // namespace rastova
