/*
 * Turns a parsed cascade into flat tables, or into nothing when a part falls outside what the
 * window search can run. ReadHaarStages checks the cascade's kind and window, then fills the
 * features, then the stages, whose stumps are checked against the number of features already read.
 * All stages share one stump list, and each stage refers to its own run by first index and count.
 * One refused part ends the whole read, so no half-filled tables get out.
 */
#include "plugins/kxvision/HaarStages.h"

#include <cstdint>
#include <string>

namespace kxvision {
namespace {

// OpenCV lowers every stage threshold by this much when it reads one.
constexpr float kThresholdEpsilon = 1e-5F;

// A 32-bit integral image holds a window's sum of squares only up to this
// many pixels of 255.
constexpr int kLargestWindowArea = static_cast<int>((std::int64_t{1} << 31) / (255 * 255)) - 1;

bool ReadFeature(const cv::FileNode& node, cv::Size window, THaarFeature& feature) {
  if (!node["tilted"].empty() && static_cast<int>(node["tilted"]) != 0) return false;
  const cv::FileNode rects = node["rects"];
  if (rects.size() < 2 || rects.size() > feature.rects.size()) return false;
  int index = 0;
  for (const cv::FileNode& item : rects) {
    if (item.size() != 5) return false;
    THaarRect& rect = feature.rects[static_cast<std::size_t>(index++)];
    cv::FileNodeIterator value = item.begin();
    value >> rect.rect.x >> rect.rect.y >> rect.rect.width >> rect.rect.height >> rect.weight;
    // The intersection with the window must leave the rectangle unchanged, or its corners could
    // address entries outside the window.
    if ((rect.rect & cv::Rect({}, window)) != rect.rect) return false;
  }
  // A third rectangle of zero or negative weight is read and checked like the others, but left out
  // of the count.
  feature.count = rects.size() == 3 && feature.rects[2].weight > 0 ? 3 : 2;
  return true;
}

bool ReadStage(const cv::FileNode& node, int featureCount, THaarStages& stages) {
  THaarStage stage;
  stage.first = static_cast<int>(stages.stumps.size());
  stage.threshold = static_cast<float>(node["stageThreshold"]) - kThresholdEpsilon;
  const cv::FileNode trees = node["weakClassifiers"];
  if (trees.empty()) return false;
  for (const cv::FileNode& tree : trees) {
    const cv::FileNode split = tree["internalNodes"], leaves = tree["leafValues"];
    // One split: left child, right child (leaves 0 and 1), feature, threshold.
    if (split.size() != 4 || leaves.size() != 2) return false;
    // Children of zero or below name leaves: 0 is leaf 0 and -1 is leaf 1. Any other pair means a
    // deeper tree or another leaf order, which the stump below does not express.
    if (static_cast<int>(split[0]) != 0 || static_cast<int>(split[1]) != -1) return false;
    THaarStump stump;
    stump.feature = static_cast<int>(split[2]);
    stump.threshold = static_cast<float>(split[3]);
    stump.left = static_cast<float>(leaves[0]);
    stump.right = static_cast<float>(leaves[1]);
    // THaarProgram indexes the features with this number unchecked.
    if (stump.feature < 0 || stump.feature >= featureCount) return false;
    stages.stumps.push_back(stump);
  }
  stage.count = static_cast<int>(stages.stumps.size()) - stage.first;
  stages.stages.push_back(stage);
  return true;
}

}  // namespace

std::optional<THaarStages> ReadHaarStages(const cv::FileNode& root) {
  try {
    if (root.empty() || static_cast<std::string>(root["stageType"]) != "BOOST" ||
        static_cast<std::string>(root["featureType"]) != "HAAR")
      return std::nullopt;
    THaarStages stages;
    stages.window = {static_cast<int>(root["width"]), static_cast<int>(root["height"])};
    // Normalisation leaves out a one-pixel border, so a side under 3 would leave no area. The
    // inner area may reach 33024 pixels; a 24x24 window has 22 * 22 = 484.
    if (stages.window.width < 3 || stages.window.height < 3 ||
        (stages.window.width - 2) * (stages.window.height - 2) > kLargestWindowArea)
      return std::nullopt;
    const cv::FileNode features = root["features"], stageNodes = root["stages"];
    if (features.empty() || stageNodes.empty()) return std::nullopt;
    stages.features.resize(features.size());
    int index = 0;
    for (const cv::FileNode& feature : features)
      if (!ReadFeature(feature, stages.window, stages.features[static_cast<std::size_t>(index++)])) return std::nullopt;
    for (const cv::FileNode& stage : stageNodes)
      if (!ReadStage(stage, static_cast<int>(stages.features.size()), stages)) return std::nullopt;
    return stages;
  } catch (const cv::Exception&) {
    return std::nullopt;  // not the text of such a cascade
  }
}

}  // namespace kxvision
