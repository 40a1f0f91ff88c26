#pragma once
// A device's own settings (brightness, contrast, noise, power-line filter,
// ...) as the controls page shows them, and the interface of a capture
// filter that reaches them.
//
// A V4L2 camera offers its V4L2 controls; a virtual camera offers the
// settings of its picture. Values are read back from the device, so what a
// page shows after applying is what the device took.

#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComBase.h"

namespace rastova::dshow {

using namespace rastova::com;

enum class TControlKind { Integer, Boolean, Menu, Button };

struct TDeviceControl {
  DWORD id = 0;
  std::string name;
  TControlKind kind = TControlKind::Integer;
  LONG minimum = 0;
  LONG maximum = 0;
  LONG step = 1;  // at least 1
  LONG defaultValue = 0;
  std::vector<std::pair<LONG, std::string>> menu;  // Menu: value and its label
  bool readOnly = false;
};

// Our own interface: the capture filter answers it for its device.
struct IDeviceControls : IUnknown {
  static constexpr IID iid = MakeGuid("8F3C2B71-5D0A-4E6B-9C14-2A7E6D5B0C93");
  virtual HRESULT GetControls(std::vector<TDeviceControl>* controls) = 0;
  virtual HRESULT GetValue(DWORD id, LONG* value) = 0;
  // E_INVALIDARG for an unknown control or a value out of its range;
  // a Button control acts on any value.
  virtual HRESULT SetValue(DWORD id, LONG value) = 0;
};

}  // namespace rastova::dshow
