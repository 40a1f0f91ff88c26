// The classes CoCreateInstance knows from the start.

#include "platform/com/ComRuntime.h"
#include "platform/dshow/DShow.h"

namespace rastova::com::detail {

std::vector<TClassEntry> PlatformClasses() {
  return {};
}

}  // namespace rastova::com::detail
