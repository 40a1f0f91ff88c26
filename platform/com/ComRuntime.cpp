/*
 * Creates objects by class id from one process-wide, mutex-guarded table, and provides task memory
 * and a per-thread initialisation count. The table is built on first use, and registering a class
 * replaces the entry it had. Creation copies the factory out under the lock and runs it
 * afterwards, so a factory may itself create or register classes.
 */
#include "platform/com/ComRuntime.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace rastova::com {
namespace {

struct TGuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

class TClassTable {
public:
  TClassTable() {
    for (auto& entry : detail::PlatformClasses()) factories_[entry.clsid] = std::move(entry.factory);
  }

  void Set(REFCLSID clsid, TClassFactory factory) {
    std::lock_guard lock(mutex_);
    factories_[clsid] = std::move(factory);
  }
  void Remove(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    factories_.erase(clsid);
  }
  TClassFactory Find(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    const auto found = factories_.find(clsid);
    return found == factories_.end() ? TClassFactory() : found->second;
  }

private:
  std::mutex mutex_;
  std::map<CLSID, TClassFactory, TGuidLess> factories_;
};

TClassTable& Classes() {
  static TClassTable table;
  return table;
}

thread_local int initialisations = 0;

}  // namespace

void RegisterClassFactory(REFCLSID clsid, TClassFactory factory) {
  Classes().Set(clsid, std::move(factory));
}

void UnregisterClassFactory(REFCLSID clsid) { Classes().Remove(clsid); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // At least one in-process bit is required: a context of 0x4 gives 0x4 & 0x3 = 0 and fails even
  // for a registered class.
  if ((context & CLSCTX_INPROC) == 0) return REGDB_E_CLASSNOTREG;
  const TClassFactory factory = Classes().Find(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  return factory(iid, object);
}

// malloc(0) may return null, so an empty request takes one byte and null still means failure.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }

void CoTaskMemFree(void* block) { std::free(block); }

HRESULT CoInitialize(void*) { return initialisations++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // An unmatched call leaves the count at zero, so the next CoInitialize still returns S_OK.
  if (initialisations > 0) --initialisations;
}

HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }

void OleUninitialize() { CoUninitialize(); }

}  // namespace rastova::com
