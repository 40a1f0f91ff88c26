#pragma once
// Object creation by class id, task memory, and per-thread initialisation.
//
// CoCreateInstance looks the class up in a process-wide table of class
// factories. The platform's own classes (the capture-graph layer's filters,
// graph, builder, enumerators and clock) are in the table from the start;
// RegisterClassFactory adds or replaces one (tests use it). A class that is
// not in the table fails with REGDB_E_CLASSNOTREG.

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/com/ComBase.h"

namespace rastova::com {

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Makes a new object of one class and answers the interface iid from it.
using TClassFactory = std::function<HRESULT(REFIID iid, void** object)>;

void RegisterClassFactory(REFCLSID clsid, TClassFactory factory);
void UnregisterClassFactory(REFCLSID clsid);

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID iid,
                         void** object);

// Typed form: creates the class and returns the interface, or empty.
template <class T>
TComPtr<T> CreateInstance(REFCLSID clsid, HRESULT* result = nullptr) {
  TComPtr<T> object;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, T::iid, object.PutVoid());
  if (result) *result = hr;
  return object;
}

// Factory helper for a class made by MakeCom<T>().
template <class T>
TClassFactory FactoryOf() {
  return [](REFIID iid, void** object) { return MakeCom<T>()->QueryInterface(iid, object); };
}

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* block);

// Per-thread initialisation count: the first call on a thread returns S_OK,
// later ones S_FALSE; each successful call is matched by an uninitialise.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

namespace detail {
struct TClassEntry {
  CLSID clsid;
  TClassFactory factory;
};
// The platform's built-in classes; defined by the capture-graph layer.
std::vector<TClassEntry> PlatformClasses();
}  // namespace detail

}  // namespace rastova::com
