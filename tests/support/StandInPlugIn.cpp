// A stand-in vision plug-in that measures the road around the tracker: it
// hands every call to the real plug-in (images, conversion, the face
// finder) except tracking, where its tracker keeps reporting the rectangle
// it was started on and an all-zero back projection of the frame's size.
// What the host does around the tracker is then all that is left to count
// and time.
//
// Built as kxvision.dll with the real plug-in's version note; the real
// plug-in's path is compiled in (KXV_REAL_PLUGIN).

#include <dlfcn.h>

#include <cstdint>

#include "lib/vision/KXVisionInterfaces.h"
#include "tests/support/CountedVisionObject.h"

namespace {

using namespace rastova;

template <typename Interface>
class TCounted : public TCountedVisionObject<Interface> {
public:
  TKXVisionStatus getClassName(TKXVisionText** name) override { return Unsupported(name); }
  TKXVisionStatus getLastError(TKXVisionText** text) override { return Unsupported(text); }

protected:
  static TKXVisionStatus Unsupported(TKXVisionText** text) {
    if (text) *text = nullptr;
    return kxvsNotImplemented;
  }
};

class TStartBoxTracker final : public TCounted<TKXVisionObjectTracker> {
public:
  explicit TStartBoxTracker(TKXVisionRef<TKXVisionLibrary> real) : real_(std::move(real)) {}

  TKXVisionStatus initialize(TKXVisionImage* image, const TKXVisionRect& rect) override {
    if (!image || rect.width <= 0 || rect.height <= 0) return kxvsInvalidArgument;
    box_ = {rect.x + rect.width / 2.0f, rect.y + rect.height / 2.0f, float(rect.width), float(rect.height), 0.0f};
    started_ = true;
    return kxvsOk;
  }

  TKXVisionStatus track(TKXVisionImage* image, TKXVisionImage** backProjection, TKXVisionRotatedRect* box) override {
    if (!image || !backProjection || !box) return kxvsInvalidArgument;
    *backProjection = nullptr;
    *box = {};
    if (!started_) return kxvsOk;
    std::int32_t width = 0, height = 0;
    if (KXVisionFailed(image->getWidth(&width)) || KXVisionFailed(image->getHeight(&height))) return kxvsFailed;
    // Made again only when the frame's size changes.
    if (!projection_ || width != projectionWidth_ || height != projectionHeight_) {
      projection_.Reset();
      const TKXVisionStatus made = real_->createImage(width, height, kxvDepth8U, 1, projection_.Receive());
      if (KXVisionFailed(made)) return made;
      projectionWidth_ = width, projectionHeight_ = height;
    }
    projection_->AddRef();
    *backProjection = projection_.Get();
    *box = box_;
    return kxvsOk;
  }

private:
  TKXVisionRef<TKXVisionLibrary> real_;
  TKXVisionRef<TKXVisionImage> projection_;
  std::int32_t projectionWidth_ = 0, projectionHeight_ = 0;
  TKXVisionRotatedRect box_;
  bool started_ = false;
};

class TStandInLibrary final : public TCounted<TKXVisionLibrary> {
public:
  explicit TStandInLibrary(TKXVisionRef<TKXVisionLibrary> real) : real_(std::move(real)) {}

  TKXVisionStatus createImage(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t channels,
                              TKXVisionImage** image) override {
    return real_->createImage(width, height, depth, channels, image);
  }
  TKXVisionStatus createImageOverBuffer(std::int32_t width, std::int32_t height, std::int32_t depth,
                                        std::int32_t channels, std::int32_t rowLength, void* row0,
                                        TKXVisionImage** image) override {
    return real_->createImageOverBuffer(width, height, depth, channels, rowLength, row0, image);
  }
  TKXVisionStatus loadClassifier(const char* name, TKXVisionClassifier** classifier) override {
    return real_->loadClassifier(name, classifier);
  }
  TKXVisionStatus createObjectTracker(TKXVisionObjectTracker** tracker) override {
    if (!tracker) return kxvsInvalidArgument;
    *tracker = new TStartBoxTracker(real_);
    return kxvsOk;
  }
  TKXVisionStatus createObjectsFinder(TKXVisionObjectsFinder** finder) override {
    return real_->createObjectsFinder(finder);
  }
  TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) override { return real_->getInfo(kind, text); }

private:
  TKXVisionRef<TKXVisionLibrary> real_;
};

}  // namespace

// The real plug-in stays loaded for as long as this module is: its objects
// live inside the stand-in's.
extern "C" __attribute__((visibility("default"))) rastova::TKXVisionStatus kxv_Library_create(
    const char* first, const char* second, rastova::TKXVisionLibrary** root) {
  if (!root) return rastova::kxvsInvalidArgument;
  *root = nullptr;
  static void* const real = dlopen(KXV_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (!real) return rastova::kxvsFailed;
  const auto create = reinterpret_cast<rastova::TKXVisionLibraryCreate>(dlsym(real, "kxv_Library_create"));
  rastova::TKXVisionRef<rastova::TKXVisionLibrary> library;
  if (!create) return rastova::kxvsFailed;
  if (const rastova::TKXVisionStatus made = create(first, second, library.Receive()); rastova::KXVisionFailed(made))
    return made;
  *root = new TStandInLibrary(std::move(library));
  return rastova::kxvsOk;
}
