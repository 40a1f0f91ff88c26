/*
 * Searches a picture with cascade classifiers registered by name and keeps the rectangles each one
 * found. A classifier is first loaded from built-in text or a file, then registered through
 * `addClassifier`. `findObjects` runs each entry over one shared grey picture and replaces that
 * entry's rectangles. `getCount` and `getRect` only read these stored results, so a newly
 * registered name has none until the next search.
 */
#include "plugins/kxvision/ObjectsFinder.h"

#include <algorithm>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/CascadeSearch.h"
#include "plugins/kxvision/EmbeddedCascade.h"
#include "plugins/kxvision/VisionImage.h"

namespace kxvision {
namespace {

// The common search (scale step 1.1, three neighbours) from faces of 34
// pixels up: the smallest scales cost most (their windows are the most
// numerous), and on our sample pictures they found only a false face.
const TCascadeSearch kSearch{1.1, 3, cv::Size(34, 34)};

void ReadCascadeText(TCascade& cascade, std::string_view text) {
  // MEMORY makes OpenCV parse the string itself instead of opening it as a file name.
  cv::FileStorage storage(std::string(text), cv::FileStorage::READ | cv::FileStorage::MEMORY);
  if (!cascade.Read(storage.getFirstTopLevelNode())) throw std::runtime_error("built-in cascade is not readable");
}

void LoadCascadeFile(TCascade& cascade, const std::string& path) {
  // With an error code passed in, a path that cannot be examined counts as not found instead of
  // raising a filesystem error.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) throw EInvalidArgument("cascade file '" + path + "' not found");
  if (!cascade.Load(path)) throw EInvalidArgument("'" + path + "' is not a cascade file");
}

cv::Mat EqualisedGray(const cv::Mat& image) {
  cv::Mat gray;
  switch (image.channels()) {
    // Shares the caller's pixels; the equalised result goes to a matrix of its own, so they are
    // not written.
    case 1: gray = image; break;
    case 3: cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY); break;
    case 4: cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY); break;
    default: throw EInvalidArgument("image has " + std::to_string(image.channels()) + " channels, not 1, 3 or 4");
  }
  cv::Mat equalised;
  cv::equalizeHist(gray, equalised);
  return equalised;
}

}  // namespace

TClassifier::TClassifier() : TVisionObject("classifier") {}

TClassifier* TClassifier::Load(const std::string& name) {
  TKXVisionRef<TClassifier> classifier = Adopted(new TClassifier);
  // ":abc" looks up "abc" among the built-in cascades; an empty name goes on to the file check and
  // is refused there.
  if (!name.empty() && name.front() == ':') {
    const std::string_view text = EmbeddedCascade(std::string_view(name).substr(1));
    if (text.empty()) throw EInvalidArgument("no built-in classifier '" + name + "'");
    ReadCascadeText(classifier->cascade_, text);
  } else {
    LoadCascadeFile(classifier->cascade_, name);
  }
  TClassifier* result = classifier.Get();
  // The local reference ends with this function, so the caller gets one of its own.
  result->AddRef();
  return result;
}

TObjectsFinder::TObjectsFinder() : TVisionObject("objects finder") {}

TKXVisionStatus TObjectsFinder::addClassifier(const char* name, TKXVisionClassifier* classifier) {
  return Guarded("addClassifier", [&] {
    RequiredText(name, "name");
    auto* own = dynamic_cast<TClassifier*>(&Required(classifier, "classifier"));
    if (!own) throw EInvalidArgument("classifier is not one of this plug-in");
    own->AddRef();
    // Registering a name again replaces its classifier and drops the rectangles found with the old
    // one.
    entries_[name] = TEntry{Adopted(own), {}};
  });
}

TKXVisionStatus TObjectsFinder::findObjects(TKXVisionImage* image) {
  return Guarded("findObjects", [&] {
    const cv::Mat gray = EqualisedGray(SamplesOf(Required(image, "image"), "image"));
    for (auto& [name, entry] : entries_) {
      std::vector<cv::Rect> found = entry.classifier->Cascade().Search(gray, kSearch);
      // Index 0 is the largest: 40 x 40 (1600) comes before 34 x 34 (1156). Equal areas keep the
      // search's order.
      std::stable_sort(found.begin(), found.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
      entry.found = std::move(found);
    }
  });
}

TObjectsFinder::TEntry& TObjectsFinder::EntryOf(const char* name) {
  const auto entry = entries_.find(std::string_view(RequiredText(name, "name")));
  if (entry == entries_.end()) throw EInvalidArgument("no classifier named '" + std::string(name) + "'");
  return entry->second;
}

TKXVisionStatus TObjectsFinder::getCount(const char* name, std::int32_t* count) {
  return Guarded("getCount", [&] {
    std::int32_t& result = OutParameter(count, "count");
    result = static_cast<std::int32_t>(EntryOf(name).found.size());
  });
}

TKXVisionStatus TObjectsFinder::getRect(const char* name, std::int32_t index, TKXVisionRect* rect) {
  return Guarded("getRect", [&] {
    TKXVisionRect& result = OutParameter(rect, "rect");
    const std::vector<cv::Rect>& found = EntryOf(name).found;
    // With three rectangles 0 to 2 pass, with none nothing does. Refusing negatives here keeps the
    // cast below from wrapping to a huge index.
    if (index < 0 || index >= static_cast<std::int32_t>(found.size()))
      throw EInvalidArgument("index " + std::to_string(index) + " is outside the " + std::to_string(found.size()) +
                             " rectangles found");
    const cv::Rect& r = found[static_cast<std::size_t>(index)];
    result = {r.x, r.y, r.width, r.height};
  });
}

}  // namespace kxvision
