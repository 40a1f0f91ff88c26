/*
 * Translates between V4L2 controls and TDeviceControl. Controls walks the driver's list and
 * ControlOf fills in each entry, menus included. Set asks the driver for the control's type and
 * range again before writing, so it needs no earlier call to Controls.
 */
#include "platform/dshow/V4l2Controls_p.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace rastova::dshow {
namespace {

// Types without a counterpart here give nullopt, which hides them from Controls and makes Set
// refuse them.
std::optional<TControlKind> KindOf(std::uint32_t type) {
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER: return TControlKind::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN: return TControlKind::Boolean;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: return TControlKind::Menu;
    case V4L2_CTRL_TYPE_BUTTON: return TControlKind::Button;
    default: return std::nullopt;
  }
}

// An integer menu's item carries a number in place of a name, so its label is that number in
// decimal.
std::string MenuLabel(const v4l2_querymenu& item, std::uint32_t type) {
  if (type == V4L2_CTRL_TYPE_INTEGER_MENU) return std::to_string(item.value);
  const auto* name = reinterpret_cast<const char*>(item.name);
  return std::string(name, strnlen(name, sizeof item.name));
}

}  // namespace

std::vector<TDeviceControl> TV4l2Controls::Controls() const {
  std::vector<TDeviceControl> controls;
  v4l2_queryctrl query{};
  // With this flag the driver answers with the next control above the given id, so starting from 0
  // finds the first.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (node_->Xioctl(VIDIOC_QUERYCTRL, &query) == 0) {
    const auto kind = KindOf(query.type);
    if (kind && !(query.flags & V4L2_CTRL_FLAG_DISABLED)) controls.push_back(ControlOf(query, *kind));
    // The driver has replaced the id with the one it found; without the flag again, the loop would
    // get the same control for ever.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return controls;
}

HRESULT TV4l2Controls::Get(DWORD id, LONG& value) const {
  v4l2_control control{id, 0};
  if (const HRESULT hr = node_->Call(VIDIOC_G_CTRL, &control); FAILED(hr)) return hr;
  value = control.value;
  return S_OK;
}

HRESULT TV4l2Controls::Set(DWORD id, LONG value) {
  v4l2_queryctrl query{};
  query.id = id;
  if (FAILED(node_->Call(VIDIOC_QUERYCTRL, &query)) || !KindOf(query.type)) return E_INVALIDARG;
  if (query.type != V4L2_CTRL_TYPE_BUTTON && (value < query.minimum || value > query.maximum)) {
    return E_INVALIDARG;
  }
  v4l2_control control{id, query.type == V4L2_CTRL_TYPE_BUTTON ? 1 : value};
  return node_->Call(VIDIOC_S_CTRL, &control);
}

TDeviceControl TV4l2Controls::ControlOf(const v4l2_queryctrl& query, TControlKind kind) const {
  TDeviceControl control;
  control.id = query.id;
  const auto* name = reinterpret_cast<const char*>(query.name);
  control.name = std::string(name, strnlen(name, sizeof query.name));
  control.kind = kind;
  control.minimum = query.minimum;
  control.maximum = query.maximum;
  // A step of 0 from the driver becomes 1.
  control.step = std::max(query.step, 1);
  control.defaultValue = query.default_value;
  control.readOnly = query.flags & V4L2_CTRL_FLAG_READ_ONLY;
  if (kind != TControlKind::Menu) return control;
  // A menu's range is a range of indices: with 0 to 3 and index 2 refused, the menu holds 0, 1 and
  // 3.
  for (LONG index = query.minimum; index <= query.maximum; ++index) {
    v4l2_querymenu item{};
    item.id = query.id;
    item.index = std::uint32_t(index);
    // Drivers leave holes in menus; those indices are not offered.
    if (node_->Xioctl(VIDIOC_QUERYMENU, &item) == 0) control.menu.emplace_back(index, MenuLabel(item, query.type));
  }
  return control;
}

}  // namespace rastova::dshow
