#pragma once

// The reference counting every test-side vision object shares: it answers
// no interface query and deletes itself on its last release. The class name
// and error text are each user's own.

#include <atomic>
#include <cstdint>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova {

template <typename Interface>
class TCountedVisionObject : public Interface {
public:
  TKXVisionStatus QueryInterface(const TKXVisionGuid&, void** object) override {
    if (object) *object = nullptr;
    return kxvsNoInterface;
  }
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

protected:
  virtual ~TCountedVisionObject() = default;

private:
  std::atomic<std::uint32_t> references_{1};
};

}  // namespace rastova
