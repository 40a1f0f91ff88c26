// A small stand-in for a plug-in, built in several variants to exercise the
// loaders: which factories it exports, what version it reports, whether its
// factory leaves a root, whether its start-up code changes the rounding mode.

#include <cfenv>
#include <cstring>
#include <string>

#include "lib/vision/KXVisionInterfaces.h"
#include "tests/support/CountedVisionObject.h"

namespace {

using namespace rastova;

template <typename Interface>
class TCounted : public TCountedVisionObject<Interface> {
public:
  TKXVisionStatus getClassName(TKXVisionText** name) override;
  TKXVisionStatus getLastError(TKXVisionText** text) override;

protected:
  // Written by Info when it fails; a later success leaves the old text in place.
  std::string lastError_;
};

class TText final : public TCounted<TKXVisionText> {
public:
  explicit TText(std::string text) : text_(std::move(text)) {}
  // Lends a pointer into text_, which is valid only while this object lives.
  TKXVisionStatus getText(const char** text) override {
    *text = text_.c_str();
    return kxvsOk;
  }

private:
  std::string text_;
};

// Defined down here because the body creates a TText, which must be a complete type by then, while
// TText itself derives from this template.
template <typename Interface>
TKXVisionStatus TCounted<Interface>::getClassName(TKXVisionText** name) {
  *name = new TText("test object");
  return kxvsOk;
}

// Each call hands out a new object with its own copy, so a later failure doesn't change a text
// given out before.
template <typename Interface>
TKXVisionStatus TCounted<Interface>::getLastError(TKXVisionText** text) {
  *text = new TText(lastError_);
  return kxvsOk;
}

// Shared by both library classes, which pass in their own lastError_. The output is set to null
// first, so a failing call never leaves a stale pointer behind. In the normal build only kind 1 is
// answered: kind 2 stores "unknown kind 2" and returns kxvsInvalidArgument. With
// KXV_TEST_INFO_FAILS every kind fails.
TKXVisionStatus Info(std::int32_t kind, TKXVisionText** text, std::string& lastError) {
  *text = nullptr;
#ifdef KXV_TEST_INFO_FAILS
  (void)kind;
  lastError = "no information today";
  return kxvsFailed;
#else
  if (kind != 1) {
    lastError = "unknown kind " + std::to_string(kind);
    return kxvsInvalidArgument;
  }
  *text = new TText(KXV_TEST_INFO_VERSION);
  return kxvsOk;
#endif
}

class TLibrary final : public TCounted<TKXVisionLibrary> {
public:
  // Like the other creating methods here, it clears the output before refusing, so a caller that
  // ignores the status finds null.
  TKXVisionStatus createImage(std::int32_t, std::int32_t, std::int32_t, std::int32_t, TKXVisionImage** image) override {
    *image = nullptr;
    return kxvsNotImplemented;
  }
  TKXVisionStatus createImageOverBuffer(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, void*,
                                        TKXVisionImage** image) override {
    *image = nullptr;
    return kxvsNotImplemented;
  }
  TKXVisionStatus loadClassifier(const char*, TKXVisionClassifier** classifier) override {
    *classifier = nullptr;
    return kxvsNotImplemented;
  }
  TKXVisionStatus createObjectTracker(TKXVisionObjectTracker** tracker) override {
    *tracker = nullptr;
    return kxvsNotImplemented;
  }
  TKXVisionStatus createObjectsFinder(TKXVisionObjectsFinder** finder) override {
    *finder = nullptr;
    return kxvsNotImplemented;
  }
  TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) override { return Info(kind, text, lastError_); }
};

class TCodecLibrary final : public TCounted<TKXLibLibrary> {
public:
  TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) override { return Info(kind, text, lastError_); }
};

#ifdef KXV_TEST_CHANGES_FP
// Start-up code of some libraries changes the floating-point environment.
const int changeRounding = std::fesetround(FE_UPWARD);
#endif

}  // namespace

#ifdef KXV_TEST_VISION_FACTORY
extern "C" __attribute__((visibility("default"))) rastova::TKXVisionStatus kxv_Library_create(
    const char* first, const char* second, rastova::TKXVisionLibrary** root) {
  // Null is tested before either pointer is read. A refusal returns before the root is written, so
  // the caller's variable keeps its old value.
  if (!first || !second || *first || *second) return rastova::kxvsInvalidArgument;
#ifdef KXV_TEST_EMPTY_ROOT
  *root = nullptr;
#else
  *root = new TLibrary;
#endif
  // Also reached when KXV_TEST_EMPTY_ROOT left the root null, so success alone doesn't promise an
  // object.
  return rastova::kxvsOk;
}
#endif

#ifdef KXV_TEST_KXLIB_FACTORY
// C linkage keeps the exported name unmangled, so it can be looked up by this exact name.
extern "C" __attribute__((visibility("default"))) rastova::TKXVisionStatus kxv_KXLib_create(
    rastova::TKXLibLibrary** root) {
  *root = new TCodecLibrary;
  return rastova::kxvsOk;
}
#endif
