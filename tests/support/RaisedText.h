#pragma once
// The text of the library exception an action raises, for tests that check
// error texts.

#include <functional>
#include <string>

#include "lib/core/kxException.h"

namespace rastova::test {

inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKXException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace rastova::test
