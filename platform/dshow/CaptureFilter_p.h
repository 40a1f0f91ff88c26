#pragma once
// Internal to the capture-graph layer: the capture filter of one bound
// device, with its capture output pin.
//
// The pin proposes the device's current format, answers IAMStreamConfig over
// the device's capabilities and reports its category through IKsPropertySet.
// Running starts one streaming thread that moves the device's frames
// downstream; pausing or stopping joins it. A device that fails while
// streaming ends the stream and raises EC_DEVICE_LOST. The filter counts the
// frames it delivered and those the device dropped (IAMDroppedFrames).
// A device with an analog front end comes with a crossbar and a tuner
// filter, whose interfaces the capture filter hands out as a search
// upstream of it would find them. The filter reaches its device's own
// settings (IDeviceControls) and, with the pin, has settings pages.

#include <atomic>
#include <memory>
#include <thread>

#include "platform/dshow/AnalogFilters_p.h"
#include "platform/dshow/FilterBase_p.h"
#include "platform/dshow/VideoDevice.h"

namespace rastova::dshow {

class TCaptureFilter;

class TCapturePin final : public TPin,
                          public IAMStreamConfig,
                          public IKsPropertySet,
                          public ISpecifyPropertyPages {
public:
  explicit TCapturePin(TCaptureFilter& filter);

  HRESULT QueryInterface(REFIID iid, void** object) override { return TPin::QueryInterface(iid, object); }
  ULONG AddRef() override { return TPin::AddRef(); }
  ULONG Release() override { return TPin::Release(); }

  HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceSize, void* data,
              DWORD dataSize, DWORD* returned) override;

  HRESULT GetPages(CAUUID* pages) override;

private:
  void* QueryExtraInterface(REFIID iid) override;

  TCaptureFilter& capture_;
};

class TCaptureFilter final : public TFilterBase,
                             public IAMDroppedFrames,
                             public IDeviceControls,
                             public ISpecifyPropertyPages,
                             private TFrameSink {
public:
  explicit TCaptureFilter(std::unique_ptr<TVideoDevice> device);

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return TFilterBase::AddRef(); }
  ULONG Release() override { return TFilterBase::Release(); }

  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT GetNumDropped(LONG* dropped) override;
  HRESULT GetNumNotDropped(LONG* delivered) override;

  HRESULT GetControls(std::vector<TDeviceControl>* controls) override;
  HRESULT GetValue(DWORD id, LONG* value) override;
  HRESULT SetValue(DWORD id, LONG value) override;

  HRESULT GetPages(CAUUID* pages) override;

  HRESULT CheckMediaType(const TPin& pin, const AM_MEDIA_TYPE& type) override;
  std::vector<TMediaType> MediaTypes(const TPin& pin) override;

  TVideoDevice& Device() { return *device_; }
  const std::vector<TVideoCapability>& Capabilities() const { return capabilities_; }
  const TMediaType& Format() const { return format_; }
  HRESULT ApplyFormat(const AM_MEDIA_TYPE& type);

private:
  ~TCaptureFilter() override;

  void* QueryExtraInterface(REFIID iid) override;
  HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
  HRESULT StartStreaming();
  void StopStreaming();

  void DeliverFrame(const std::uint8_t* data, std::size_t length,
                    REFERENCE_TIME sampleTime) override;
  void FramesDropped(std::uint32_t count) override;

  std::unique_ptr<TVideoDevice> device_;
  TComPtr<TCrossbarFilter> crossbar_;
  TComPtr<TTunerFilter> tuner_;
  std::vector<TVideoCapability> capabilities_;
  TMediaType format_;
  TCapturePin* pin_ = nullptr;  // owned by the filter's pin list
  TComPtr<TSample> sample_;
  REFERENCE_TIME frameTime_ = 0;
  std::atomic<LONG> delivered_{0};
  std::atomic<LONG> dropped_{0};
  bool streaming_ = false;
  std::jthread thread_;  // declared last: joined before the device goes
};

// A new capture filter over a device, as the moniker binds it.
TComPtr<IBaseFilter> MakeCaptureFilter(std::unique_ptr<TVideoDevice> device);

}  // namespace rastova::dshow
