// A stand-in vision plug-in for measuring the road around the tracker: it
// loads the real plug-in and passes every call through to it, except that
// its tracker does no tracking and reports the box it was started on.
// Images, conversions and the face finder are the real plug-in's, so what
// is left out is exactly the tracker's own work.

#include <dlfcn.h>

#include <atomic>

#include "lib/vision/KXVisionInterfaces.h"

namespace {

using namespace rastova;

bool SameGuid(const TKXVisionGuid& a, const TKXVisionGuid& b) { return a == b; }

// Reference counting of the stand-in's own objects.
template <typename Interface>
class TCounted : public Interface {
public:
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    // The new count is kept in a local because the object may be gone after the delete, so the
    // member must not be read again. The atomic decrement lets just one caller see zero.
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

protected:
  // Protected here and private in the derived classes, so outside code cannot delete an object
  // directly and has to go through Release. Being virtual, it lets the delete in Release run the
  // derived destructor.
  virtual ~TCounted() = default;

private:
  // Starts at one: whoever creates the object already owns a reference and must not add another
  // for itself.
  std::atomic<std::uint32_t> references_{1};
};

class TStandInTracker final : public TCounted<TKXVisionObjectTracker> {
public:
  explicit TStandInTracker(TKXVisionLibrary& real) : real_(real) { real_.AddRef(); }

  TKXVisionStatus QueryInterface(const TKXVisionGuid& id, void** object) override {
    if (!object) return kxvsInvalidArgument;
    *object = nullptr;
    if (!SameGuid(id, kxvIID_Unknown) && !SameGuid(id, kxvIID_Base) && !SameGuid(id, kxvIID_ObjectTracker))
      return kxvsNoInterface;
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    *object = this;
    return kxvsOk;
  }
  TKXVisionStatus getClassName(TKXVisionText** name) override { return real_.getInfo(2, name); }
  TKXVisionStatus getLastError(TKXVisionText** text) override { return real_.getLastError(text); }

  // Turns the corner-based rectangle into a centre-based box with angle 0: x 100, y 50, width 40,
  // height 20 gives centre (120, 60) and size 40 x 20. It also makes the single-channel image, as
  // large as the frame, that track hands out as the back projection.
  TKXVisionStatus initialize(TKXVisionImage* image, const TKXVisionRect& rect) override {
    if (!image) return kxvsInvalidArgument;
    std::int32_t width = 0, height = 0;
    image->getWidth(&width);
    image->getHeight(&height);
    box_ = {rect.x + rect.width / 2.0f, rect.y + rect.height / 2.0f, float(rect.width), float(rect.height), 0};
    if (projection_) projection_->Release();
    // Cleared before the new image is requested, so if that fails without storing a pointer, the
    // destructor does not release the old image a second time.
    projection_ = nullptr;
    return real_.createImage(width, height, kxvDepth8U, 1, &projection_);
  }

  // Reads no pixels and writes none: each call returns the box and the image prepared by
  // initialize, so its cost does not depend on the frame size.
  TKXVisionStatus track(TKXVisionImage* image, TKXVisionImage** backProjection,
                        TKXVisionRotatedRect* box) override {
    if (!image || !backProjection || !box) return kxvsInvalidArgument;
    *backProjection = projection_;
    // The caller gets a reference of its own; releasing it after each frame leaves the tracker's
    // image alive for the next call.
    if (projection_) projection_->AddRef();
    *box = box_;
    return kxvsOk;
  }

private:
  ~TStandInTracker() override {
    if (projection_) projection_->Release();
    real_.Release();
  }

  TKXVisionLibrary& real_;
  TKXVisionImage* projection_ = nullptr;
  TKXVisionRotatedRect box_;
};

class TStandInLibrary final : public TCounted<TKXVisionLibrary> {
public:
  // Takes over the reference the real factory returned, hence no AddRef here; the destructor gives
  // it back.
  explicit TStandInLibrary(TKXVisionLibrary* real) : real_(real) {}

  TKXVisionStatus QueryInterface(const TKXVisionGuid& id, void** object) override {
    if (!object) return kxvsInvalidArgument;
    *object = nullptr;
    if (!SameGuid(id, kxvIID_Unknown) && !SameGuid(id, kxvIID_Base) && !SameGuid(id, kxvIID_Library))
      return kxvsNoInterface;
    AddRef();
    *object = this;
    return kxvsOk;
  }
  TKXVisionStatus getClassName(TKXVisionText** name) override { return real_->getClassName(name); }
  TKXVisionStatus getLastError(TKXVisionText** text) override { return real_->getLastError(text); }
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
  // The one creation call that is not forwarded. The new tracker's initial reference passes to the
  // caller.
  TKXVisionStatus createObjectTracker(TKXVisionObjectTracker** tracker) override {
    if (!tracker) return kxvsInvalidArgument;
    *tracker = new TStandInTracker(*real_);
    return kxvsOk;
  }
  TKXVisionStatus createObjectsFinder(TKXVisionObjectsFinder** finder) override {
    return real_->createObjectsFinder(finder);
  }
  TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) override { return real_->getInfo(kind, text); }

private:
  ~TStandInLibrary() override { real_->Release(); }

  TKXVisionLibrary* real_;
};

}  // namespace

// The real plug-in stays loaded for the life of the process.
extern "C" __attribute__((visibility("default"))) rastova::TKXVisionStatus kxv_Library_create(
    const char* first, const char* second, rastova::TKXVisionLibrary** root) {
  if (!root) return rastova::kxvsInvalidArgument;
  *root = nullptr;
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a measurement, and
  // RTLD_LOCAL keeps the real plug-in's symbols out of later symbol lookups.
  void* real = dlopen(KXVISION_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (!real) return rastova::kxvsFailed;
  const auto create =
      reinterpret_cast<rastova::TKXVisionLibraryCreate>(dlsym(real, rastova::kKXVisionFactoryName));
  rastova::TKXVisionLibrary* library = nullptr;
  // The order matters: the factory pointer is checked before it is called, and the library pointer
  // only after the call has had its chance to fill it.
  if (!create || rastova::KXVisionFailed(create(first, second, &library)) || !library) return rastova::kxvsFailed;
  *root = new TStandInLibrary(library);
  return rastova::kxvsOk;
}
