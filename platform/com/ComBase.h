#pragma once
// The component object model's core: status codes, IUnknown, a helper base
// that implements IUnknown for a list of interfaces, and TComPtr.
//
// Interfaces are abstract structs with a `static constexpr IID iid` and, when
// they extend another interface than IUnknown, `using Base = ...`, so that
// QueryInterface answers the whole chain. Objects are reference counted and
// die at their last Release; create them with MakeCom<T>(...), which hands out
// the first reference in a TComPtr.

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/Guid.h"

namespace rastova::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using REFERENCE_TIME = std::int64_t;  // 100-nanosecond units

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t error) {
  return error == 0 ? 0 : HRESULT((error & 0xFFFF) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003);
inline constexpr HRESULT E_ABORT = HRESULT(0x80004004);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
inline constexpr std::uint32_t ERROR_NO_SYSTEM_RESOURCES = 1450;  // 0x05AA

struct IUnknown {
  static constexpr IID iid = MakeGuid("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~IUnknown() = default;  // objects die through Release, never by delete
};
inline constexpr IID IID_IUnknown = IUnknown::iid;

template <class I>
constexpr bool InterfaceMatches(REFIID iid) {
  if (iid == I::iid) return true;
  if constexpr (requires { typename I::Base; }) return InterfaceMatches<typename I::Base>(iid);
  return false;
}

// Reference counting and QueryInterface for the listed interfaces and the
// interfaces they extend. A derived class answers further interfaces by
// overriding QueryExtraInterface (for example those of an inner object).
template <class First, class... Rest>
class TComObject : public First, public Rest... {
public:
  HRESULT QueryInterface(REFIID iid, void** object) final {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IUnknown::iid) {
      *object = static_cast<IUnknown*>(static_cast<First*>(this));
    } else if (!FindListed<First, Rest...>(iid, object)) {
      *object = QueryExtraInterface(iid);
      if (!*object) return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() final { return ++references_; }
  ULONG Release() final {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

protected:
  TComObject() = default;
  virtual ~TComObject() = default;
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  // The object's pointer for an interface that is not in the list; the
  // caller adds the reference.
  virtual void* QueryExtraInterface(REFIID) { return nullptr; }

  // References held at this moment (another thread may change it at once).
  ULONG References() const { return references_.load(); }

private:
  template <class I, class... More>
  bool FindListed(REFIID iid, void** object) {
    if (InterfaceMatches<I>(iid)) {
      *object = static_cast<I*>(this);
      return true;
    }
    if constexpr (sizeof...(More) > 0) return FindListed<More...>(iid, object);
    return false;
  }

  std::atomic<ULONG> references_{0};
};

// Owns one reference to an interface.
template <class T>
class TComPtr {
public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  // Adds a reference of its own: the caller keeps the one it had.
  TComPtr(T* object) : object_(object) { AddRefHeld(); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TComPtr(const TComPtr<U>& other) : TComPtr(other.Get()) {}
  TComPtr(const TComPtr& other) : TComPtr(other.object_) {}
  TComPtr(TComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~TComPtr() { Reset(); }

  // Takes over a reference that the caller already holds.
  static TComPtr Attach(T* object) {
    TComPtr ptr;
    ptr.object_ = object;
    return ptr;
  }
  // Gives the held reference to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }

  void Reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }
  // For out-parameters: drops the held reference and returns the slot.
  T** Put() {
    Reset();
    return &object_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // QueryInterface for U; empty when the object does not answer it.
  template <class U>
  TComPtr<U> As() const {
    TComPtr<U> result;
    if (object_) object_->QueryInterface(U::iid, result.PutVoid());
    return result;
  }

  friend bool operator==(const TComPtr& a, const TComPtr& b) { return a.object_ == b.object_; }

private:
  void AddRefHeld() {
    if (object_) object_->AddRef();
  }

  T* object_ = nullptr;
};

// Creates a reference-counted object; the returned pointer holds its first
// reference.
template <class T, class... Args>
TComPtr<T> MakeCom(Args&&... args) {
  return TComPtr<T>(new T(std::forward<Args>(args)...));
}

// Copies an interface pointer into an out-parameter with a new reference.
template <class T>
HRESULT ReturnInterface(T* object, T** out) {
  if (!out) return E_POINTER;
  *out = object;
  if (!object) return E_NOINTERFACE;
  object->AddRef();
  return S_OK;
}

}  // namespace rastova::com
