#pragma once
// The capture-graph layer's interfaces, records and identifiers.
//
// Method names, argument order and the identifiers are the published ones,
// so the capture engine reads like any media-graph client; each interface
// carries only the methods that the engine and the layer itself call. Texts
// are UTF-8 std::string (names in records) or const char* (arguments).
// Out-parameters that receive interfaces hold a new reference the caller
// releases; returned media types are task-allocated (DeleteMediaType).

#include <cstdint>
#include <string>

#include "platform/com/ComBase.h"
#include "platform/com/MediaType.h"

namespace rastova::dshow {

using namespace rastova::com;  // the identifiers and records belong together

using LONG_PTR = std::intptr_t;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;

enum PIN_DIRECTION : std::int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : std::int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Status codes of the media layer.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = HRESULT(0x80040200);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = HRESULT(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = HRESULT(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = HRESULT(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = HRESULT(0x80040209);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = HRESULT(0x8004020D);
inline constexpr HRESULT VFW_E_NOT_FOUND = HRESULT(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = HRESULT(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = HRESULT(0x80040218);
inline constexpr HRESULT VFW_E_NOT_STOPPED = HRESULT(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = HRESULT(0x80040227);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = HRESULT(0x8004022A);
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = HRESULT(0x0004022D);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = HRESULT(0x00040237);
inline constexpr HRESULT VFW_S_CANT_CUE = HRESULT(0x00040268);
inline constexpr HRESULT VFW_S_NOPREVIEWPIN = HRESULT(0x0004027E);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = HRESULT(0x80070492);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = HRESULT(0x80070490);

// Graph event codes.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;

// Classes.
inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("62BE5D10-60EB-11D0-BD3B-00A0C911CE86");
inline constexpr CLSID CLSID_VideoInputDeviceCategory =
    MakeGuid("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr CLSID CLSID_VideoCompressorCategory =
    MakeGuid("33D9A760-90C8-11D0-BD43-00A0C911CE86");
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 =
    MakeGuid("BF87B6E1-8C27-11D0-B3F0-00AA003761C5");
inline constexpr CLSID CLSID_SampleGrabber = MakeGuid("C1F400A0-3F08-11D3-9F0B-006008039E37");
inline constexpr CLSID CLSID_NullRenderer = MakeGuid("C1F400A4-3F08-11D3-9F0B-006008039E37");
inline constexpr CLSID CLSID_Colour = MakeGuid("1643E180-90F5-11CE-97D5-00AA0055595A");
inline constexpr CLSID CLSID_AVIDec = MakeGuid("CF49D4E0-1115-11CE-B03A-0020AF0BA770");
inline constexpr CLSID CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");
// The class of our capture filters (one object per bound device).
inline constexpr CLSID CLSID_RastovaCaptureFilter =
    MakeGuid("6C1D2A44-8F0B-4E52-9B7A-3F5E2C7D9A10");
// Our property pages (ISpecifyPropertyPages, OleCreatePropertyFrame).
inline constexpr CLSID CLSID_DeviceControlsPage = MakeGuid("3A6E1F20-7C41-4B8D-A5E2-91D0C6B7F401");
inline constexpr CLSID CLSID_StreamFormatPage = MakeGuid("3A6E1F20-7C41-4B8D-A5E2-91D0C6B7F402");
inline constexpr CLSID CLSID_CrossbarPage = MakeGuid("3A6E1F20-7C41-4B8D-A5E2-91D0C6B7F403");
inline constexpr CLSID CLSID_TunerPage = MakeGuid("3A6E1F20-7C41-4B8D-A5E2-91D0C6B7F404");

// Pin categories and the property set that reports them.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("FB6C4281-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("FB6C4282-0353-11D1-905F-0000C0CC16BA");
inline constexpr GUID AMPROPSETID_Pin = MakeGuid("9B00F101-1567-11D1-B3F1-00AA003761C5");
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;

// Seeking time formats.
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = MakeGuid("7B785570-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_BYTE = MakeGuid("7B785571-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_SAMPLE = MakeGuid("7B785572-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_FIELD = MakeGuid("7B785573-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = MakeGuid("7B785574-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr DWORD AM_SEEKING_NoPositioning = 0;
inline constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;

struct IBaseFilter;
struct IFileSinkFilter;
struct IFilterGraph;
struct IPin;

struct PIN_INFO {
  IBaseFilter* pFilter = nullptr;  // holds a reference
  PIN_DIRECTION dir = PINDIR_INPUT;
  std::string achName;
};

struct FILTER_INFO {
  std::string achName;
  IFilterGraph* pGraph = nullptr;  // holds a reference when not null
};

struct IReferenceClock : IUnknown {
  static constexpr IID iid = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

struct IMediaFilter : IUnknown {
  static constexpr IID iid = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IEnumPins : IUnknown {
  static constexpr IID iid = MakeGuid("56A86892-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};

struct IBaseFilter : IMediaFilter {
  static constexpr IID iid = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
  using Base = IMediaFilter;
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(const char* id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) = 0;
};

struct IEnumMediaTypes : IUnknown {
  static constexpr IID iid = MakeGuid("89C31040-846B-11CE-97D3-00AA0055595A");
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};

struct IPin : IUnknown {
  static constexpr IID iid = MakeGuid("56A86891-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
};

struct IMediaSample : IUnknown {
  static constexpr IID iid = MakeGuid("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual LONG GetActualDataLength() = 0;
  // S_OK when the sample starts a picture that decodes on its own.
  virtual HRESULT IsSyncPoint() = 0;
};

struct IMemInputPin : IUnknown {
  static constexpr IID iid = MakeGuid("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Receive(IMediaSample* sample) = 0;
};

struct IEnumFilters : IUnknown {
  static constexpr IID iid = MakeGuid("56A86893-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};

struct IFilterGraph : IUnknown {
  static constexpr IID iid = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT AddFilter(IBaseFilter* filter, const char* name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(const char* name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr IID iid = MakeGuid("56A868A9-0AD4-11CE-B03A-0020AF0BA770");
  using Base = IFilterGraph;
  // Connects two pins directly or through converters the graph finds.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Adds a source filter that plays the media file; a file that cannot be
  // played fails here with the reason's code.
  virtual HRESULT AddSourceFilter(const char* fileName, const char* filterName,
                                  IBaseFilter** filter) = 0;
};

struct IMediaControl : IUnknown {
  static constexpr IID iid = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IUnknown {
  static constexpr IID iid = MakeGuid("56A868B6-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  static constexpr IID iid = MakeGuid("56A868C0-0AD4-11CE-B03A-0020AF0BA770");
  using Base = IMediaEvent;
  // Each queued event posts msg to the window with wParam 0 and lParam
  // `instanceData`; a window of 0 stops the notifications.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG msg, LONG_PTR instanceData) = 0;
};

struct IMediaEventSink : IUnknown {
  static constexpr IID iid = MakeGuid("56A868A2-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaSeeking : IUnknown {
  static constexpr IID iid = MakeGuid("36B73880-C2C8-11CF-8B46-00805F6CEF60");
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* position) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                               DWORD stopFlags) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr IID iid = MakeGuid("93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D");
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                REFIID iid, void** object) = 0;
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                               IBaseFilter* intermediate, IBaseFilter* sink) = 0;
  virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                          const GUID* type, BOOL unconnected, int index, IPin** pin) = 0;
  // Adds a multiplexer that writes a file of that type (MEDIASUBTYPE_Avi or
  // MEDIASUBTYPE_Asf); `sink` may be null.
  virtual HRESULT SetOutputFileName(const GUID* type, const char* fileName, IBaseFilter** mux,
                                    IFileSinkFilter** sink) = 0;
};

struct IAMStreamConfig : IUnknown {
  static constexpr IID iid = MakeGuid("C6E13340-30AC-11D0-A18C-00A0C9118956");
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};

struct IKsPropertySet : IUnknown {
  static constexpr IID iid = MakeGuid("31EFAC30-515C-11D0-A9AA-00AA0061BE93");
  virtual HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceSize, void* data,
                      DWORD dataSize, DWORD* returned) = 0;
};

// Frame counters of a capture filter.
struct IAMDroppedFrames : IUnknown {
  static constexpr IID iid = MakeGuid("C6E13344-30AC-11D0-A18C-00A0C9118956");
  virtual HRESULT GetNumDropped(LONG* dropped) = 0;
  virtual HRESULT GetNumNotDropped(LONG* delivered) = 0;
};

// Physical connector types of crossbar pins.
inline constexpr LONG PhysConn_Video_Tuner = 1;
inline constexpr LONG PhysConn_Video_Composite = 2;
inline constexpr LONG PhysConn_Video_SVideo = 3;
inline constexpr LONG PhysConn_Video_VideoDecoder = 12;
inline constexpr LONG PhysConn_Audio_Tuner = 0x1000;
inline constexpr LONG PhysConn_Audio_AudioDecoder = 0x1009;
// Audio connector types start here.
inline constexpr LONG PhysConn_Audio_First = 0x1000;

// Routes one of a capture card's physical inputs to each output.
struct IAMCrossbar : IUnknown {
  static constexpr IID iid = MakeGuid("C6E13380-30AC-11D0-A18C-00A0C9118956");
  virtual HRESULT get_PinCounts(LONG* outputs, LONG* inputs) = 0;
  virtual HRESULT CanRoute(LONG output, LONG input) = 0;
  virtual HRESULT Route(LONG output, LONG input) = 0;
  virtual HRESULT get_IsRoutedTo(LONG output, LONG* input) = 0;
  virtual HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related,
                                      LONG* physicalType) = 0;
};

inline constexpr LONG AMTUNER_SUBCHAN_DEFAULT = -1;
inline constexpr LONG AMTUNER_NOSIGNAL = 0;
inline constexpr LONG AMTUNER_SIGNALPRESENT = 1;

struct IAMTuner : IUnknown {
  static constexpr IID iid = MakeGuid("211A8761-03AC-11D1-8D13-00AA00BD8339");
  virtual HRESULT put_Channel(LONG channel, LONG videoSubChannel, LONG audioSubChannel) = 0;
  virtual HRESULT get_Channel(LONG* channel, LONG* videoSubChannel, LONG* audioSubChannel) = 0;
  virtual HRESULT ChannelMinMax(LONG* channelMin, LONG* channelMax) = 0;
  // AMTUNER_SIGNALPRESENT or AMTUNER_NOSIGNAL on the current channel.
  virtual HRESULT SignalPresent(LONG* signalStrength) = 0;
};

struct IAMTVTuner : IAMTuner {
  static constexpr IID iid = MakeGuid("211A8766-03AC-11D1-8D13-00AA00BD8339");
  using Base = IAMTuner;
  // Tunes to the channel and tells whether a signal is found there.
  virtual HRESULT AutoTune(LONG channel, LONG* foundSignal) = 0;
};

struct ISampleGrabberCB : IUnknown {
  static constexpr IID iid = MakeGuid("0579154A-2B53-4994-B0D0-E773148EFF85");
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown {
  static constexpr IID iid = MakeGuid("6B652FFF-11FE-4FCE-92AD-0266B5D7C78F");
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetBufferSamples(BOOL buffer) = 0;
  // With no buffer: the latest sample's size. With one: copies the sample
  // when *size is large enough.
  virtual HRESULT GetCurrentBuffer(LONG* size, BYTE* buffer) = 0;
  // which 0: SampleCB, 1: BufferCB; called on the streaming thread.
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) = 0;
};

// Our own interface: the sample grabber lends its latest sample to a reader
// under its lock, so a caller that converts the frame anyway skips copying
// it out first. Same results as GetCurrentBuffer; `read` runs before the
// call returns and must not call back into the grabber.
struct ISampleGrabberReader : IUnknown {
  static constexpr IID iid = MakeGuid("3D9A6C41-7B2E-4F18-A5C3-91E04B7D2F66");
  using TRead = void (*)(void* context, const BYTE* buffer, LONG size);
  virtual HRESULT ReadCurrentBuffer(TRead read, void* context) = 0;
};

// Our own interface: in place of SetMediaType's one subtype, the grabber's
// input accepts video of any of `count` subtypes (zero: SetMediaType's
// rule again). The engine asks for RGB24 or RGB32, so that a converter can
// hand over 24-bit frames, which need no packing.
struct ISampleGrabberSubtypes : IUnknown {
  static constexpr IID iid = MakeGuid("8E21B0D4-5C6A-4F3B-9D17-2A6C3E90B1F5");
  virtual HRESULT SetAcceptedSubtypes(const GUID* subtypes, int count) = 0;
};

// A counted array of page class identifiers; pElems is task-allocated
// (CoTaskMemAlloc) and the receiver frees it.
struct CAUUID {
  ULONG cElems = 0;
  GUID* pElems = nullptr;
};

// An object (filter or pin) with settings pages; OleCreatePropertyFrame
// (PropertyFrame.h) shows them.
struct ISpecifyPropertyPages : IUnknown {
  static constexpr IID iid = MakeGuid("B196B28B-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct IBindCtx;
struct IErrorLog;

enum VARENUM : std::uint16_t { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8 };
struct VARIANT {
  VARENUM vt = VT_EMPTY;
  LONG lVal = 0;
  std::string bstrVal;
};

struct IPropertyBag : IUnknown {
  static constexpr IID iid = MakeGuid("55272A00-42CB-11CE-8135-00AA004BB851");
  virtual HRESULT Read(const char* name, VARIANT* value, IErrorLog* log) = 0;
};

struct IMoniker : IUnknown {
  static constexpr IID iid = MakeGuid("0000000F-0000-0000-C000-000000000046");
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid,
                                void** object) = 0;
};

struct IEnumMoniker : IUnknown {
  static constexpr IID iid = MakeGuid("00000102-0000-0000-C000-000000000046");
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
};

struct ICreateDevEnum : IUnknown {
  static constexpr IID iid = MakeGuid("29840822-5B84-11D0-BD3B-00A0C911CE86");
  // S_FALSE and no enumerator when the category is empty.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers,
                                        DWORD flags) = 0;
};

// ---- Files: playback, recording and the MPEG chain ----------------------

inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = HRESULT(0x8004022F);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = HRESULT(0x80040240);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = HRESULT(0x80040265);
inline constexpr HRESULT E_ACCESSDENIED = HRESULT(0x80070005);
inline constexpr HRESULT HRESULT_FILE_NOT_FOUND = HRESULT_FROM_WIN32(2);
inline constexpr HRESULT HRESULT_PATH_NOT_FOUND = HRESULT_FROM_WIN32(3);
inline constexpr HRESULT HRESULT_DISK_FULL = HRESULT_FROM_WIN32(112);

inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");

inline constexpr CLSID CLSID_MPEG2Demultiplexer = MakeGuid("AFB6C280-2C41-11D3-8A60-0000F81E0E4A");
inline constexpr CLSID CLSID_CMPEG2VidDecoderDS = MakeGuid("212690FB-83E5-4526-8FD7-74478B7939CD");
inline constexpr CLSID CLSID_DMOWrapperFilter = MakeGuid("94297043-BD82-4DFD-B0DE-8177739C6D20");
inline constexpr CLSID CLSID_CColorConvertDMO = MakeGuid("98230571-0087-4204-B020-3282538E57D3");
inline constexpr GUID DMOCATEGORY_VIDEO_EFFECT = MakeGuid("D990EE14-776C-4723-BE46-3DA2F56F10B9");

// Names the file a multiplexer writes.
struct IFileSinkFilter : IUnknown {
  static constexpr IID iid = MakeGuid("A2104830-7C70-11CF-8BCE-00AA00A3F1A6");
  virtual HRESULT SetFileName(const char* fileName, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetCurFile(std::string* fileName, AM_MEDIA_TYPE* type) = 0;
};

// Makes the wrapper filter host one transform of a category.
struct IDMOWrapperFilter : IUnknown {
  static constexpr IID iid = MakeGuid("52D6F586-9F0F-4824-8FC8-E32CA04930C2");
  virtual HRESULT Init(REFCLSID dmo, REFCLSID category) = 0;
};

inline constexpr IID IID_IBaseFilter = IBaseFilter::iid;
inline constexpr IID IID_IPropertyBag = IPropertyBag::iid;
inline constexpr IID IID_ISampleGrabber = ISampleGrabber::iid;
inline constexpr IID IID_IAMStreamConfig = IAMStreamConfig::iid;

}  // namespace rastova::dshow
