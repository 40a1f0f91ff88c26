// The plug-in's root and its factory export.

#include <opencv2/core/version.hpp>

#include "plugins/kxvision/ObjectTracker.h"
#include "plugins/kxvision/ObjectsFinder.h"
#include "plugins/kxvision/VisionImage.h"
#include "plugins/kxvision/VisionObject.h"

namespace kxvision {
namespace {

constexpr char kVersion[] = "10.0.0.0";
constexpr char kName[] = "Rastova vision plug-in";

// Owns its copy of the text. The pointer getText hands out leads into text_, which is not changed
// after construction, so it stays good for as long as the object lives and no longer.
class TText final : public TVisionObject<TKXVisionText> {
public:
  explicit TText(std::string text) : TVisionObject("text"), text_(std::move(text)) {}

  TKXVisionStatus getText(const char** text) override {
    return Guarded("getText", [&] { OutParameter(text, "text") = text_.c_str(); });
  }

private:
  std::string text_;
};

// The methods here bind the out parameter first and assign it only when the factory or constructor
// has returned, so a throw on the way never leaves a half-made object in the caller's pointer.
class TLibrary final : public TVisionObject<TKXVisionLibrary> {
public:
  TLibrary() : TVisionObject("vision library") {}

  TKXVisionStatus createImage(std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t channels,
                              TKXVisionImage** image) override {
    return Guarded("createImage", [&] {
      TKXVisionImage*& result = OutParameter(image, "image");
      result = TImage::Create(width, height, depth, channels);
    });
  }

  TKXVisionStatus createImageOverBuffer(std::int32_t width, std::int32_t height, std::int32_t depth,
                                        std::int32_t channels, std::int32_t rowLength, void* row0,
                                        TKXVisionImage** image) override {
    return Guarded("createImageOverBuffer", [&] {
      TKXVisionImage*& result = OutParameter(image, "image");
      result = TImage::OverBuffer(width, height, depth, channels, rowLength, row0);
    });
  }

  TKXVisionStatus loadClassifier(const char* name, TKXVisionClassifier** classifier) override {
    return Guarded("loadClassifier", [&] {
      TKXVisionClassifier*& result = OutParameter(classifier, "classifier");
      result = TClassifier::Load(RequiredText(name, "name"));
    });
  }

  TKXVisionStatus createObjectTracker(TKXVisionObjectTracker** tracker) override {
    return Guarded("createObjectTracker", [&] {
      TKXVisionObjectTracker*& result = OutParameter(tracker, "tracker");
      result = new TObjectTracker;
    });
  }

  TKXVisionStatus createObjectsFinder(TKXVisionObjectsFinder** finder) override {
    return Guarded("createObjectsFinder", [&] {
      TKXVisionObjectsFinder*& result = OutParameter(finder, "finder");
      result = new TObjectsFinder;
    });
  }

  TKXVisionStatus getInfo(std::int32_t kind, TKXVisionText** text) override {
    return Guarded("getInfo", [&] {
      TKXVisionText*& result = OutParameter(text, "text");
      // Kind 3 answers with the OpenCV version of the headers this was compiled against, since
      // CV_VERSION is a macro; a shared library loaded at run time may differ.
      switch (kind) {
        case 1: result = NewText(kVersion); break;
        case 2: result = NewText(kName); break;
        case 3: result = NewText(CV_VERSION); break;
        default: throw EInvalidArgument("unknown kind " + std::to_string(kind));
      }
    });
  }
};

}  // namespace

// Stands outside the unnamed namespace so that other sources can make texts while TText itself
// stays private to this one. The caller receives the new object as a bare pointer.
TKXVisionText* NewText(std::string text) { return new TText(std::move(text)); }

}  // namespace kxvision

// The two texts are not used; the root is left null when it cannot be made.
extern "C" __attribute__((visibility("default"))) rastova::TKXVisionStatus kxv_Library_create(
    const char* /*first*/, const char* /*second*/, rastova::TKXVisionLibrary** root) {
  // Has to come before the line that clears *root, which would otherwise write through a null
  // pointer.
  if (!root) return rastova::kxvsInvalidArgument;
  *root = nullptr;
  // No exception may cross the C boundary, so whatever construction throws is turned into one
  // status, and *root is still null then because the assignment was not reached.
  try {
    *root = new kxvision::TLibrary;
    return rastova::kxvsOk;
  } catch (...) {
    return rastova::kxvsOutOfMemory;
  }
}
