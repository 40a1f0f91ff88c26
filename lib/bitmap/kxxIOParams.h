#pragma once
// TKXIOParams: the metadata an image carries to and from files. A bitmap
// makes its own on first request; a view's input/output component always has
// one, which speaks for a shown bitmap that has none. The vision exchange
// hands the horizontal resolution to the plug-in's images.

#include <cstdint>

namespace rastova {

struct TKXIOParams {
  std::int32_t DpiX = 96;  // dots per inch across
};

}  // namespace rastova
