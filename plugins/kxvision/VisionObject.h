#pragma once
// What every object of the plug-in shares: reference counting, the interface
// ids it answers to, its last error, and the guard that turns a thrown
// exception into a failure status with a readable text.

#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "lib/vision/KXVisionInterfaces.h"

namespace kxvision {

using namespace rastova;

template <typename Interface>
constexpr const TKXVisionGuid& InterfaceId();
template <> constexpr const TKXVisionGuid& InterfaceId<TKXVisionText>() { return kxvIID_Text; }
template <> constexpr const TKXVisionGuid& InterfaceId<TKXVisionClassifier>() { return kxvIID_Classifier; }
template <> constexpr const TKXVisionGuid& InterfaceId<TKXVisionImage>() { return kxvIID_Image; }
template <> constexpr const TKXVisionGuid& InterfaceId<TKXVisionObjectTracker>() { return kxvIID_ObjectTracker; }
template <> constexpr const TKXVisionGuid& InterfaceId<TKXVisionObjectsFinder>() { return kxvIID_ObjectsFinder; }
template <> constexpr const TKXVisionGuid& InterfaceId<TKXVisionLibrary>() { return kxvIID_Library; }

// An argument that breaks the contract; its text becomes the last error.
class EInvalidArgument : public std::exception {
public:
  explicit EInvalidArgument(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

private:
  std::string text_;
};

// Clears an out-parameter first, so that a failed call leaves it cleared;
// a null place is an invalid argument. Take the reference in a statement of
// its own: in `OutParameter(p) = Make()` Make runs first.
template <typename T>
T& OutParameter(T* place, const char* name) {
  if (!place) throw EInvalidArgument(std::string(name) + " is null");
  *place = T{};
  return *place;
}

template <typename T>
T& Required(T* object, const char* name) {
  if (!object) throw EInvalidArgument(std::string(name) + " is null");
  return *object;
}

inline const char* RequiredText(const char* text, const char* name) {
  if (!text) throw EInvalidArgument(std::string(name) + " is null");
  return text;
}

// A new text object of the plug-in holding `text`.
TKXVisionText* NewText(std::string text);

template <typename Interface>
class TVisionObject : public Interface {
public:
  TVisionObject(const TVisionObject&) = delete;
  TVisionObject& operator=(const TVisionObject&) = delete;

  TKXVisionStatus QueryInterface(const TKXVisionGuid& interfaceId, void** object) override {
    if (!object) return kxvsInvalidArgument;
    *object = nullptr;
    if (interfaceId != kxvIID_Unknown && interfaceId != kxvIID_Base && interfaceId != InterfaceId<Interface>())
      return kxvsNoInterface;
    AddRef();
    *object = static_cast<Interface*>(this);
    return kxvsOk;
  }
  std::uint32_t AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  TKXVisionStatus getClassName(TKXVisionText** name) override {
    return Guarded("getClassName", [&] {
      TKXVisionText*& result = OutParameter(name, "name");
      result = NewText(className_);
    });
  }
  TKXVisionStatus getLastError(TKXVisionText** text) override {
    if (!text) return kxvsInvalidArgument;
    *text = nullptr;
    try {
      *text = NewText(lastError_);
      return kxvsOk;
    } catch (const std::bad_alloc&) {
      return kxvsOutOfMemory;
    }
  }

protected:
  explicit TVisionObject(const char* className) : className_(className) {}
  virtual ~TVisionObject() = default;

  // Runs `body`; an exception becomes a failure status whose text,
  // "operation: reason", the caller reads through getLastError.
  template <typename Body>
  TKXVisionStatus Guarded(const char* operation, Body&& body) noexcept {
    try {
      body();
      return kxvsOk;
    } catch (const EInvalidArgument& error) {
      return Fail(operation, error.what(), kxvsInvalidArgument);
    } catch (const std::bad_alloc&) {
      return Fail(operation, "out of memory", kxvsOutOfMemory);
    } catch (const std::exception& error) {
      return Fail(operation, error.what(), kxvsFailed);
    } catch (...) {
      return Fail(operation, "unexpected failure", kxvsFailed);
    }
  }

private:
  TKXVisionStatus Fail(const char* operation, const char* reason, TKXVisionStatus status) noexcept {
    try {
      lastError_ = std::string(operation) + ": " + reason;
    } catch (...) {
      lastError_.clear();
    }
    return status;
  }

  const char* className_;
  std::string lastError_;
  std::atomic<std::uint32_t> references_{1};
};

// Takes over the reference an out-parameter of ours hands out.
template <typename T>
TKXVisionRef<T> Adopted(T* object) {
  return TKXVisionRef<T>::Adopt(object);
}

}  // namespace kxvision
