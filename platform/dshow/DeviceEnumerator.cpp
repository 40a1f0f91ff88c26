// The system device enumerator, its monikers and their property bags.

#include "platform/dshow/CaptureFilter_p.h"
#include "platform/dshow/DeviceEnumerator_p.h"
#include "platform/dshow/Enumerators_p.h"
#include "platform/dshow/V4l2Device_p.h"
#include "platform/dshow/VirtualCamera.h"

namespace rastova::dshow {
namespace {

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

class TDeviceMoniker final : public TComObject<IMoniker> {
public:
  explicit TDeviceMoniker(TDeviceEntry entry) : entry_(std::move(entry)) {}

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::unique_ptr<TVideoDevice> device = entry_.open ? entry_.open() : nullptr;
    if (!device) return HRESULT_FROM_WIN32(55);  // ERROR_DEV_NOT_EXIST: gone or unusable
    return MakeCaptureFilter(std::move(device))->QueryInterface(iid, object);
  }

  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IPropertyBag::iid) return E_NOINTERFACE;
    return MakeCom<TPropertyBag>(entry_)->QueryInterface(iid, object);
  }

private:
  TDeviceEntry entry_;
};

}  // namespace

std::vector<TDeviceEntry> EnumerateVideoDevices() {
  std::vector<TDeviceEntry> devices = V4l2Devices();
  for (auto& device : VirtualCameraDevices()) devices.push_back(std::move(device));
  return devices;
}

HRESULT TSystemDeviceEnum::CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers,
                                                 DWORD) {
  if (!monikers) return E_POINTER;
  *monikers = nullptr;
  if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
  std::vector<TComPtr<IMoniker>> found;
  for (auto& device : EnumerateVideoDevices()) {
    found.emplace_back(MakeCom<TDeviceMoniker>(std::move(device)).Get());
  }
  if (found.empty()) return S_FALSE;
  *monikers = MakeCom<TEnumerator<IEnumMoniker, IMoniker>>(std::move(found)).Detach();
  return S_OK;
}

}  // namespace rastova::dshow
