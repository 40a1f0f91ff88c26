#pragma once
// Classifiers (OpenCV cascades) and the finder that runs them.

#include <map>
#include <string>
#include <vector>

#include "plugins/kxvision/CascadeSearch.h"
#include "plugins/kxvision/VisionObject.h"

namespace kxvision {

class TClassifier final : public TVisionObject<TKXVisionClassifier> {
public:
  // A built-in classifier (":" and its name) or a cascade file.
  static TClassifier* Load(const std::string& name);

  TCascade& Cascade() { return cascade_; }

private:
  TClassifier();

  TCascade cascade_;
};

class TObjectsFinder final : public TVisionObject<TKXVisionObjectsFinder> {
public:
  TObjectsFinder();

  TKXVisionStatus addClassifier(const char* name, TKXVisionClassifier* classifier) override;
  TKXVisionStatus findObjects(TKXVisionImage* image) override;
  TKXVisionStatus getCount(const char* name, std::int32_t* count) override;
  TKXVisionStatus getRect(const char* name, std::int32_t index, TKXVisionRect* rect) override;

private:
  struct TEntry {
    TKXVisionRef<TClassifier> classifier;
    std::vector<cv::Rect> found;
  };
  TEntry& EntryOf(const char* name);

  std::map<std::string, TEntry, std::less<>> entries_;
};

}  // namespace kxvision
