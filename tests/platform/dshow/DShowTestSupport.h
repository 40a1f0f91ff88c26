#pragma once
// Helpers for the capture-graph tests: a device list with only the devices a
// test declares, device lookup, stream capabilities, the capture graph the
// engine builds (capture filter -> converter -> sample grabber -> null
// renderer), a recording grabber callback, waiting with a deadline and
// counting the frames a file plays back.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeV4l2.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/MediaType.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/V4l2.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow::testing {

// A media subtype with a readable name, for tables of test cases.
struct TNamedSubtype {
  const char* name;
  GUID subtype;
};
inline void PrintTo(const TNamedSubtype& c, std::ostream* out) { *out << c.name; }
inline std::string SubtypeCaseName(const ::testing::TestParamInfo<TNamedSubtype>& info) { return info.param.name; }

// While it lives, the device list holds only what the test declares: virtual
// cameras come from `cameraFile` (by default none) and AddVirtualCamera, and
// V4L2 shows no node until the test plugs in its own fake.
class TDeclaredDevicesOnly {
public:
  explicit TDeclaredDevicesOnly(const std::string& cameraFile = "/nonexistent/rastova-cameras.conf")
      : cameraFile_("RASTOVA_VIRTUAL_CAMERAS", cameraFile) {
    SetV4l2SystemForTesting(std::make_shared<TFakeV4l2>(std::vector<TFakeNode>{}));
    ClearVirtualCameras();
  }
  ~TDeclaredDevicesOnly() {
    ClearVirtualCameras();
    SetV4l2SystemForTesting(nullptr);
  }
  TDeclaredDevicesOnly(const TDeclaredDevicesOnly&) = delete;
  TDeclaredDevicesOnly& operator=(const TDeclaredDevicesOnly&) = delete;

private:
  rastova::test::TScopedEnv cameraFile_;
};

// Waits up to `seconds` for the condition, polling every millisecond.
inline bool WaitFor(const std::function<bool()>& condition, double seconds = 3.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Friendly names of the video input category, in enumeration order.
inline std::vector<std::string> VideoInputNames() {
  std::vector<std::string> names;
  auto devices = CreateInstance<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  TComPtr<IEnumMoniker> monikers;
  if (!devices || devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK) {
    return names;
  }
  IMoniker* moniker = nullptr;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    auto owned = TComPtr<IMoniker>::Attach(moniker);
    TComPtr<IPropertyBag> bag;
    VARIANT name;
    if (SUCCEEDED(owned->BindToStorage(nullptr, nullptr, IPropertyBag::iid, bag.PutVoid())) &&
        SUCCEEDED(bag->Read("FriendlyName", &name, nullptr))) {
      names.push_back(name.bstrVal);
    }
  }
  return names;
}

// Binds the `instance`-th device of that name, or nothing.
inline TComPtr<IBaseFilter> BindDevice(const std::string& friendlyName, int instance = 0) {
  auto devices = CreateInstance<ICreateDevEnum>(CLSID_SystemDeviceEnum);
  TComPtr<IEnumMoniker> monikers;
  if (!devices || devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK) {
    return {};
  }
  IMoniker* moniker = nullptr;
  int seen = 0;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    auto owned = TComPtr<IMoniker>::Attach(moniker);
    TComPtr<IPropertyBag> bag;
    VARIANT name;
    if (FAILED(owned->BindToStorage(nullptr, nullptr, IPropertyBag::iid, bag.PutVoid())) ||
        FAILED(bag->Read("FriendlyName", &name, nullptr)) || name.bstrVal != friendlyName) {
      continue;
    }
    if (seen++ != instance) continue;
    TComPtr<IBaseFilter> filter;
    owned->BindToObject(nullptr, nullptr, IBaseFilter::iid, filter.PutVoid());
    return filter;
  }
  return {};
}

// Records what the sample grabber hands to its callback.
class TRecordingCallback final : public TComObject<ISampleGrabberCB> {
public:
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    Record(time, sample ? sample->GetActualDataLength() : -1);
    return S_OK;
  }
  HRESULT BufferCB(double time, BYTE* buffer, LONG length) override {
    Record(time, buffer ? length : -1, buffer);
    return S_OK;
  }
  int Calls() const { return calls_.load(); }
  std::vector<double> Times() {
    std::lock_guard lock(lock_);
    return times_;
  }
  LONG LastLength() const { return lastLength_.load(); }
  // The first buffer handed to BufferCB and its sample time.
  std::vector<BYTE> FirstBuffer(double& time) {
    std::lock_guard lock(lock_);
    time = firstTime_;
    return firstBuffer_;
  }
  bool CalledOn(std::thread::id thread) {
    std::lock_guard lock(lock_);
    return std::find(threads_.begin(), threads_.end(), thread) != threads_.end();
  }

private:
  void Record(double time, LONG length, const BYTE* buffer = nullptr) {
    std::lock_guard lock(lock_);
    if (buffer && firstBuffer_.empty()) {
      firstBuffer_.assign(buffer, buffer + length);
      firstTime_ = time;
    }
    times_.push_back(time);
    if (std::find(threads_.begin(), threads_.end(), std::this_thread::get_id()) == threads_.end()) {
      threads_.push_back(std::this_thread::get_id());
    }
    lastLength_ = length;
    ++calls_;
  }
  std::mutex lock_;
  std::vector<BYTE> firstBuffer_;
  double firstTime_ = 0;
  std::vector<double> times_;
  std::vector<std::thread::id> threads_;
  std::atomic<int> calls_{0};
  std::atomic<LONG> lastLength_{0};
};

// Plays a file through the file source as fast as it goes; the number of
// frames it held (-1: it did not open or did not end).
inline int FramesPlayedBack(const std::string& file, int* width = nullptr) {
  auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  builder->SetFiltergraph(graph.Get());
  TComPtr<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(file.c_str(), "FileFilter", source.Put()))) return -1;
  auto grabberFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
  auto renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  graph->AddFilter(grabberFilter.Get(), "SampleGrabber");
  graph->AddFilter(renderer.Get(), "NullRenderer");
  auto callback = MakeCom<TRecordingCallback>();
  grabberFilter.As<ISampleGrabber>()->SetCallback(callback.Get(), 1);
  if (FAILED(builder->RenderStream(nullptr, nullptr, source.Get(), grabberFilter.Get(), renderer.Get()))) {
    return -1;
  }
  if (width) {
    AM_MEDIA_TYPE type;
    grabberFilter.As<ISampleGrabber>()->GetConnectedMediaType(&type);
    *width = BitmapHeaderOf(type) ? BitmapHeaderOf(type)->biWidth : 0;
    FreeMediaType(type);
  }
  graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  graph.As<IMediaControl>()->Run();
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  const bool ended = graph.As<IMediaEventEx>()->GetEvent(&code, &p1, &p2, 10'000) == S_OK &&
                     code == EC_COMPLETE;
  graph.As<IMediaControl>()->Stop();
  return ended ? callback->Calls() : -1;
}

// The stream configuration FindInterface finds for the filter (with an
// optional pin category and media type), or empty.
inline TComPtr<IAMStreamConfig> StreamConfigOf(IBaseFilter* filter, const GUID* category = nullptr,
                                               const GUID* type = nullptr) {
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  TComPtr<IAMStreamConfig> config;
  if (builder && filter) builder->FindInterface(category, type, filter, IAMStreamConfig::iid, config.PutVoid());
  return config;
}

// One capability of a stream: its media type and its size and rate limits.
struct TStreamCap {
  TMediaType type;
  VIDEO_STREAM_CONFIG_CAPS caps;
};

// Every capability the stream configuration offers, in its order.
inline std::vector<TStreamCap> StreamCaps(IAMStreamConfig* config) {
  std::vector<TStreamCap> all;
  int count = 0, size = 0;
  config->GetNumberOfCapabilities(&count, &size);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    if (config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
    all.push_back({TMediaType(*type), caps});
    DeleteMediaType(type);
  }
  return all;
}

// The graph the capture engine builds for a live device.
struct TCaptureGraph {
  TComPtr<IGraphBuilder> graph;
  TComPtr<ICaptureGraphBuilder2> builder;
  TComPtr<IBaseFilter> capture, converter, grabberFilter, renderer;
  TComPtr<ISampleGrabber> grabber;
  TComPtr<IMediaControl> control;
  TComPtr<IMediaEventEx> events;
  HRESULT rendered = E_FAIL;

  // With a grabber subtype of GUID_NULL no grabber is put in.
  // `accepted` subtypes, when given, replace the grabber's one.
  static TCaptureGraph Build(TComPtr<IBaseFilter> device, const GUID& grabberSubtype,
                             ISampleGrabberCB* callback = nullptr, std::vector<GUID> accepted = {}) {
    TCaptureGraph g;
    g.capture = device;
    g.graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    g.builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    g.builder->SetFiltergraph(g.graph.Get());
    g.graph->AddFilter(device.Get(), "VideoCapture");
    g.converter = CreateInstance<IBaseFilter>(CLSID_Colour);
    g.graph->AddFilter(g.converter.Get(), "ColorConverter");
    IBaseFilter* intermediate = g.converter.Get();
    if (grabberSubtype != GUID_NULL) {
      g.grabberFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
      g.graph->AddFilter(g.grabberFilter.Get(), "SampleGrabber");
      g.grabber = g.grabberFilter.As<ISampleGrabber>();
      g.grabber->SetBufferSamples(1);
      AM_MEDIA_TYPE wanted;
      wanted.majortype = MEDIATYPE_Video;
      wanted.subtype = grabberSubtype;
      g.grabber->SetMediaType(&wanted);
      if (!accepted.empty())
        g.grabberFilter.As<ISampleGrabberSubtypes>()->SetAcceptedSubtypes(accepted.data(), int(accepted.size()));
      if (callback) g.grabber->SetCallback(callback, 1);
      intermediate = g.grabberFilter.Get();
    }
    g.renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    g.graph->AddFilter(g.renderer.Get(), "NullRenderer");
    g.rendered = g.builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.Get(),
                                         intermediate, g.renderer.Get());
    g.control = g.graph.As<IMediaControl>();
    g.events = g.graph.As<IMediaEventEx>();
    return g;
  }

  // The latest grabbed frame, empty before the first.
  std::vector<BYTE> CurrentFrame() const {
    LONG size = 0;
    if (grabber->GetCurrentBuffer(&size, nullptr) != S_OK || size <= 0) return {};
    std::vector<BYTE> frame(static_cast<std::size_t>(size));
    if (grabber->GetCurrentBuffer(&size, frame.data()) != S_OK) return {};
    return frame;
  }

  LONG Delivered() const {
    LONG count = -1;
    capture.As<IAMDroppedFrames>()->GetNumNotDropped(&count);
    return count;
  }
  LONG Dropped() const {
    LONG count = -1;
    capture.As<IAMDroppedFrames>()->GetNumDropped(&count);
    return count;
  }
};

}  // namespace rastova::dshow::testing
