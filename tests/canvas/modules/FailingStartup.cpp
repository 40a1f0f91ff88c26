// A vector engine whose start-up always fails, for the binding's tests.

#include "platform/gdi/GdiPlusFlat.h"

namespace rastova::gdi {

extern "C" {

__attribute__((visibility("default"))) GpStatus GdiplusStartup(ULONG_PTR*, const GdiplusStartupInput*,
                                                               GdiplusStartupOutput*) {
  return GenericError;
}

__attribute__((visibility("default"))) void GdiplusShutdown(ULONG_PTR) {}

}  // extern "C"

}  // namespace rastova::gdi
