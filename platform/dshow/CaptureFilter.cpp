/*
 * Turns a video device into a live source filter with one output pin. The pin takes formats and
 * capabilities from the filter, which lets a format reach the device only if a capability allows
 * it. Running starts the device and a thread that stays in its Stream call; frames come back
 * through DeliverFrame, which wraps them in one reused sample and sends them downstream. Leaving
 * the running state ends that thread before the device is stopped. An analog front end adds a
 * crossbar and a tuner as separate filters, reached through this one's QueryInterface.
 */
#include "platform/dshow/CaptureFilter_p.h"

#include <cstring>

#include "platform/dshow/GraphUtil_p.h"

namespace rastova::dshow {

TCapturePin::TCapturePin(TCaptureFilter& filter)
    : TPin(filter, "Capture", PINDIR_OUTPUT), capture_(filter) {}

void* TCapturePin::QueryExtraInterface(REFIID iid) {
  if (iid == IAMStreamConfig::iid) return static_cast<IAMStreamConfig*>(this);
  if (iid == IKsPropertySet::iid) return static_cast<IKsPropertySet*>(this);
  if (iid == ISpecifyPropertyPages::iid) return static_cast<ISpecifyPropertyPages*>(this);
  return nullptr;
}

HRESULT TCapturePin::GetPages(CAUUID* pages) { return ReturnPages(pages, {CLSID_StreamFormatPage}); }

HRESULT TCapturePin::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // Paused is refused as well as running, so the format cannot change under the streaming thread
  // or behind frameTime_, which is computed once per start.
  if (capture_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return capture_.ApplyFormat(*type);
  // A connected stream is taken down, changed and connected again.
  const TMediaType previous = capture_.Format();
  // ApplyFormat overwrites the filter's format, so the old one was copied beforehand; the second
  // lambda uses that copy to go back.
  return ChangeConnectedFormat(
      this, [&] { return capture_.ApplyFormat(*type); },
      [&] { capture_.ApplyFormat(previous.Get()); });
}

HRESULT TCapturePin::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = (IsConnected() ? ConnectionType() : capture_.Format()).NewCopy();
  // The caller owns the task-allocated copy and frees it with DeleteMediaType; a null copy means
  // memory ran out.
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT TCapturePin::GetNumberOfCapabilities(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = int(capture_.Capabilities().size());
  *size = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT TCapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (!type || !caps) return E_POINTER;
  *type = nullptr;
  const auto& all = capture_.Capabilities();
  // S_FALSE rather than an error lets a caller count the index up until it no longer gets S_OK;
  // the type is null then.
  if (index < 0 || std::size_t(index) >= all.size()) return S_FALSE;
  *type = all[std::size_t(index)].mediaType.NewCopy();
  if (!*type) return E_OUTOFMEMORY;
  // The caller's buffer must hold the 128 bytes that GetNumberOfCapabilities reports as the size.
  // It is filled last, so a failed copy of the type leaves it untouched.
  std::memcpy(caps, &all[std::size_t(index)].caps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT TCapturePin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataSize,
                         DWORD* returned) {
  return GetPinCategory(PIN_CATEGORY_CAPTURE, set, id, data, dataSize, returned);
}

// Capabilities and format are read through device_, so the device may not be null and the class
// must declare device_ ahead of both.
TCaptureFilter::TCaptureFilter(std::unique_ptr<TVideoDevice> device)
    : device_(std::move(device)),
      capabilities_(device_->Capabilities()),
      format_(device_->CurrentFormat()),
      sample_(MakeCom<TSample>()) {
  pin_ = static_cast<TCapturePin*>(&AddPin(std::make_unique<TCapturePin>(*this)));
  if (const std::shared_ptr<TAnalogFrontEnd> frontEnd = device_->FrontEnd()) {
    if (!frontEnd->Inputs().empty()) crossbar_ = MakeCom<TCrossbarFilter>(frontEnd);
    if (frontEnd->HasTuner()) tuner_ = MakeCom<TTunerFilter>(frontEnd);
  }
}

HRESULT TCaptureFilter::QueryInterface(REFIID iid, void** object) {
  // The pointer handed out here belongs to another object: later queries and reference counts on
  // it go to the crossbar or the tuner, not to this filter.
  if (crossbar_ && iid == IAMCrossbar::iid) return crossbar_->QueryInterface(iid, object);
  if (tuner_ && InterfaceMatches<IAMTVTuner>(iid)) return tuner_->QueryInterface(iid, object);
  return TFilterBase::QueryInterface(iid, object);
}

// The thread uses the device, the sample and the pin, so it has to be joined while these members
// still exist.
TCaptureFilter::~TCaptureFilter() { StopStreaming(); }

void* TCaptureFilter::QueryExtraInterface(REFIID iid) {
  if (iid == IAMDroppedFrames::iid) return static_cast<IAMDroppedFrames*>(this);
  if (iid == IDeviceControls::iid) return static_cast<IDeviceControls*>(this);
  if (iid == ISpecifyPropertyPages::iid) return static_cast<ISpecifyPropertyPages*>(this);
  return nullptr;
}

HRESULT TCaptureFilter::GetControls(std::vector<TDeviceControl>* controls) {
  if (!controls) return E_POINTER;
  *controls = device_->Controls();
  return S_OK;
}

HRESULT TCaptureFilter::GetValue(DWORD id, LONG* value) {
  if (!value) return E_POINTER;
  return device_->GetControl(id, *value);
}

HRESULT TCaptureFilter::SetValue(DWORD id, LONG value) { return device_->SetControl(id, value); }

// The device's settings when it has any, and the stream format of its pin.
HRESULT TCaptureFilter::GetPages(CAUUID* pages) {
  std::vector<GUID> ids;
  if (!device_->Controls().empty()) ids.push_back(CLSID_DeviceControlsPage);
  ids.push_back(CLSID_StreamFormatPage);
  return ReturnPages(pages, ids);
}

HRESULT TCaptureFilter::GetState(DWORD msTimeout, FILTER_STATE* state) {
  const HRESULT hr = TFilterBase::GetState(msTimeout, state);
  // A live source has nothing to cue while paused.
  return SUCCEEDED(hr) && *state == State_Paused ? VFW_S_CANT_CUE : hr;
}

HRESULT TCaptureFilter::GetNumDropped(LONG* dropped) {
  if (!dropped) return E_POINTER;
  *dropped = dropped_.load();
  return S_OK;
}

HRESULT TCaptureFilter::GetNumNotDropped(LONG* delivered) {
  if (!delivered) return E_POINTER;
  *delivered = delivered_.load();
  return S_OK;
}

HRESULT TCaptureFilter::CheckMediaType(const TPin&, const AM_MEDIA_TYPE& type) {
  // The pin delivers its current format and nothing else.
  const AM_MEDIA_TYPE& current = format_.Get();
  const BITMAPINFOHEADER* offered = BitmapHeaderOf(type);
  const BITMAPINFOHEADER* own = BitmapHeaderOf(current);
  if (type.majortype != current.majortype || type.subtype != current.subtype ||
      type.formattype != current.formattype || !offered || !own) {
    return S_FALSE;
  }
  // The sign of the height counts, since it tells the row order: 480 and -480 do not match.
  // Differences in frame duration or bit rate are let through.
  return offered->biWidth == own->biWidth && offered->biHeight == own->biHeight ? S_OK : S_FALSE;
}

std::vector<TMediaType> TCaptureFilter::MediaTypes(const TPin&) { return {format_}; }

HRESULT TCaptureFilter::ApplyFormat(const AM_MEDIA_TYPE& type) {
  bool allowed = false;
  for (const auto& capability : capabilities_) allowed = allowed || CapabilityAllows(capability, type);
  if (!allowed) return VFW_E_INVALIDMEDIATYPE;
  const HRESULT hr = device_->SetFormat(type);
  // The format is read back from the device instead of copied from the request, so format_ holds
  // what the device reports; after a failure it keeps its old value.
  if (SUCCEEDED(hr)) format_ = device_->CurrentFormat();
  return hr;
}

HRESULT TCaptureFilter::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
  // Frames flow only while running, so both pausing and stopping from there end the stream, and
  // moves between stopped and paused leave the device alone.
  if (to == State_Running) return StartStreaming();
  if (from == State_Running) StopStreaming();
  return S_OK;
}

HRESULT TCaptureFilter::StartStreaming() {
  const HRESULT hr = device_->Start();
  if (FAILED(hr)) return hr;
  streaming_ = true;
  // Set before the thread starts, because DeliverFrame reads it there to work out each sample's
  // end: at 30 frames per second about 333,333 units after its start.
  frameTime_ = AvgTimePerFrameOf(format_.Get());
  thread_ = std::jthread([this](std::stop_token stop) {
    // When the device is lost the thread ends by itself, but streaming_ stays true, so the next
    // StopStreaming still joins it and stops the device.
    if (device_->Stream(*this, stop) == TStreamEnd::DeviceLost) NotifyEvent(EC_DEVICE_LOST, 0, 0);
  });
  return S_OK;
}

void TCaptureFilter::StopStreaming() {
  // Makes repeated calls harmless, such as the destructor's after a normal stop.
  if (!streaming_) return;
  // The order matters: the request asks Stream to return, the join waits until no frame is being
  // delivered, and only then is the device stopped. The streaming thread must not come here
  // itself, as a thread cannot join itself.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  device_->Stop();
  streaming_ = false;
}

void TCaptureFilter::DeliverFrame(const std::uint8_t* data, std::size_t length,
                                  REFERENCE_TIME sampleTime) {
  // The sample only lends the device's memory to the downstream filters.
  sample_->Set(const_cast<BYTE*>(data), LONG(length), LONG(length), sampleTime,
               AddTimes(sampleTime, frameTime_));
  // Counts the frame whatever Deliver returns. The next frame reuses the same sample object, so a
  // filter that needs the data after Deliver returns must have copied it.
  ++delivered_;
  pin_->Deliver(sample_.Get());
}

void TCaptureFilter::FramesDropped(std::uint32_t count) { dropped_ += LONG(count); }

TComPtr<IBaseFilter> MakeCaptureFilter(std::unique_ptr<TVideoDevice> device) {
  return TComPtr<IBaseFilter>(MakeCom<TCaptureFilter>(std::move(device)).Get());
}

}  // namespace rastova::dshow
