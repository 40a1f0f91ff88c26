#pragma once
// Internal to the capture-graph layer: the V4L2 controls a settings page
// shows (integers, switches, menus, buttons), read and written on the node.

#include <linux/videodev2.h>

#include <memory>
#include <vector>

#include "platform/dshow/DeviceControls.h"
#include "platform/dshow/V4l2Node_p.h"

namespace rastova::dshow {

class TV4l2Controls {
public:
  explicit TV4l2Controls(std::shared_ptr<TV4l2Node> node) : node_(std::move(node)) {}

  // The enabled controls of the kinds a page can show, menus without the
  // indices a driver leaves out.
  std::vector<TDeviceControl> Controls() const;
  HRESULT Get(DWORD id, LONG& value) const;
  // E_INVALIDARG for an unknown control or a value outside its range; a
  // button is pressed whatever the value.
  HRESULT Set(DWORD id, LONG value);

private:
  TDeviceControl ControlOf(const v4l2_queryctrl& query, TControlKind kind) const;

  std::shared_ptr<TV4l2Node> node_;
};

}  // namespace rastova::dshow
