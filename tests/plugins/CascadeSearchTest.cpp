// The finder's cascade search on a real face moved against each edge of the
// picture: the face is found there, and no rectangle reaches outside.

#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "plugins/kxvision/CascadeSearch.h"

namespace kxvision {
namespace {

// The photo's face (checked by eye) with a margin of 6 pixels, enlarged
// 2.5 times to about 95 pixels: large enough for the search's two passes.
const cv::Rect kFaceInPhoto(226, 93, 38, 38);
constexpr int kMargin = 6;
constexpr double kEnlarge = 2.5;

struct TPlacement {
  const char* name;
  cv::Point2d at;  // of the enlarged face tile, as a fraction of the free room
};

class CascadeSearchEdgeTest : public ::testing::TestWithParam<TPlacement> {};

double Overlap(const cv::Rect& a, const cv::Rect& b) {
  const double shared = (a & b).area();
  return shared / (a.area() + b.area() - shared);
}

TEST_P(CascadeSearchEdgeTest, FindsAFaceAgainstTheEdge) {
  const std::filesystem::path photo = std::filesystem::path(RASTOVA_DATA_DIR) / "messi5.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " missing: run scripts/install-deps";
  const cv::Mat image = cv::imread(photo.string(), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(image.empty());
  cv::CascadeClassifier cascade(RASTOVA_FRONTAL_FACE_CASCADE);
  ASSERT_FALSE(cascade.empty());

  const cv::Rect tileInPhoto(kFaceInPhoto.x - kMargin, kFaceInPhoto.y - kMargin, kFaceInPhoto.width + 2 * kMargin,
                             kFaceInPhoto.height + 2 * kMargin);
  cv::Mat tile;
  cv::resize(image(tileInPhoto), tile, {}, kEnlarge, kEnlarge, cv::INTER_CUBIC);
  cv::Mat picture(300, 400, CV_8U, cv::Scalar(128));
  const cv::Point at(cvRound(GetParam().at.x * (picture.cols - tile.cols)), cvRound(GetParam().at.y * (picture.rows - tile.rows)));
  tile.copyTo(picture(cv::Rect(at, tile.size())));
  cv::equalizeHist(picture, picture);
  const int margin = cvRound(kMargin * kEnlarge), side = cvRound(kFaceInPhoto.width * kEnlarge);
  const cv::Rect face(at.x + margin, at.y + margin, side, side);

  const std::vector<cv::Rect> found = SearchCascade(cascade, picture, {1.1, 3, cv::Size(34, 34)});
  bool faceFound = false;
  for (const cv::Rect& hit : found) {
    EXPECT_EQ(hit & cv::Rect(0, 0, picture.cols, picture.rows), hit) << "outside the picture";
    faceFound = faceFound || Overlap(hit, face) > 0.5;
  }
  EXPECT_TRUE(faceFound) << found.size() << " found";
}

INSTANTIATE_TEST_SUITE_P(Placements, CascadeSearchEdgeTest,
                         ::testing::Values(TPlacement{"Middle", {0.5, 0.5}}, TPlacement{"TopLeft", {0, 0}},
                                           TPlacement{"BottomRight", {1, 1}}, TPlacement{"Left", {0, 0.5}},
                                           TPlacement{"Bottom", {0.5, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxvision
