// The system device enumerator, its monikers and their property bags.

#include "platform/dshow/CaptureFilter_p.h"
#include "platform/dshow/DeviceEnumerator_p.h"
#include "platform/dshow/Enumerators_p.h"
#include "platform/dshow/V4l2Device_p.h"
#include "platform/dshow/VideoCompressor_p.h"
#include "platform/dshow/VirtualCamera.h"

namespace rastova::dshow {
namespace {

// Turns the lists of cameras and video encoders into monikers that can be named first and bound
// later. CreateClassEnumerator gathers the monikers of one category and hands out an enumerator
// over that snapshot. Each moniker pairs an entry with a maker: BindToStorage answers names from
// the entry through a property bag, while BindToObject runs the maker to get a filter.
class TPropertyBag final : public TComObject<IPropertyBag> {
public:
  explicit TPropertyBag(TDeviceEntry entry) : entry_(std::move(entry)) {}

  HRESULT Read(const char* name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    const std::string wanted = name;
    if (wanted == "FriendlyName") return Text(entry_.friendlyName, *value);
    if (wanted == "DevicePath") return Text(entry_.devicePath, *value);
    return E_INVALIDARG;
  }

private:
  static HRESULT Text(const std::string& text, VARIANT& value) {
    value.vt = VT_BSTR;
    value.bstrVal = text;
    return S_OK;
  }

  TDeviceEntry entry_;
};

// Makes the filter a moniker names; null when the device is gone or unusable.
using TFilterMaker = std::function<TComPtr<IBaseFilter>()>;

class TDeviceMoniker final : public TComObject<IMoniker> {
public:
  TDeviceMoniker(TDeviceEntry entry, TFilterMaker make) : entry_(std::move(entry)), make_(std::move(make)) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Runs the maker anew on each bind. The local reference ends on return, so the one
    // QueryInterface gives the caller is what this method leaves behind.
    TComPtr<IBaseFilter> filter = make_();
    if (!filter) return HRESULT_FROM_WIN32(55);  // ERROR_DEV_NOT_EXIST
    return filter->QueryInterface(iid, object);
  }

  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The match is exact: even a request for IUnknown is refused.
    if (iid != IPropertyBag::iid) return E_NOINTERFACE;
    return MakeCom<TPropertyBag>(entry_)->QueryInterface(iid, object);
  }

private:
  TDeviceEntry entry_;
  TFilterMaker make_;
};

std::vector<TComPtr<IMoniker>> VideoInputMonikers() {
  std::vector<TComPtr<IMoniker>> found;
  for (auto& device : EnumerateVideoDevices()) {
    // Taken out before the entry moves into the moniker, so the opener lives on in the maker.
    auto open = std::move(device.open);
    found.emplace_back(MakeCom<TDeviceMoniker>(std::move(device), [open = std::move(open)] {
                         // A missing opener and a failed open both end as a null filter, which
                         // BindToObject reports as error 55.
                         std::unique_ptr<TVideoDevice> opened = open ? open() : nullptr;
                         return opened ? MakeCaptureFilter(std::move(opened)) : TComPtr<IBaseFilter>();
                       }).Get());
  }
  return found;
}

std::vector<TComPtr<IMoniker>> VideoCompressorMonikers() {
  std::vector<TComPtr<IMoniker>> found;
  for (const TVideoCodec& codec : AvailableVideoCodecs()) {
    // The codec is captured by value because the maker outlives this loop and its list.
    found.emplace_back(MakeCom<TDeviceMoniker>(TDeviceEntry{codec.friendlyName, {}, {}}, [codec] {
                         return TComPtr<IBaseFilter>(MakeCom<TVideoCompressor>(codec).Get());
                       }).Get());
  }
  return found;
}

}  // namespace

std::vector<TDeviceEntry> EnumerateVideoDevices() {
  // With two V4L2 cameras and one virtual camera, the virtual one comes third.
  std::vector<TDeviceEntry> devices = V4l2Devices();
  for (auto& device : VirtualCameraDevices()) devices.push_back(std::move(device));
  return devices;
}

HRESULT TSystemDeviceEnum::CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers,
                                                 DWORD) {
  if (!monikers) return E_POINTER;
  *monikers = nullptr;
  std::vector<TComPtr<IMoniker>> found;
  if (category == CLSID_VideoInputDeviceCategory) found = VideoInputMonikers();
  if (category == CLSID_VideoCompressorCategory) found = VideoCompressorMonikers();
  // An unknown category ends here too. S_FALSE passes a SUCCEEDED test while the pointer stays
  // null, so callers must check for S_OK or the pointer.
  if (found.empty()) return S_FALSE;
  *monikers = MakeCom<TEnumerator<IEnumMoniker, IMoniker>>(std::move(found)).Detach();
  return S_OK;
}

}  // namespace rastova::dshow
