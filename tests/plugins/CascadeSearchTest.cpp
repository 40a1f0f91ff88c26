// The finder's cascade search: on frames of a film it keeps exactly the
// windows OpenCV's detectMultiScale keeps, and a real face moved against
// each edge of a picture is found there, with no rectangle reaching outside.

#include <algorithm>
#include <filesystem>
#include <tuple>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include "plugins/kxvision/CascadeSearch.h"
#include "plugins/kxvision/SimdLevel.h"
#include "tests/support/SampleData.h"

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
  const std::filesystem::path photo = rastova::test::SampleFile("messi5.jpg");
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << photo << " missing: run scripts/install-deps";
  const cv::Mat image = cv::imread(photo.string(), cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(image.empty());
  TCascade cascade;
  ASSERT_TRUE(cascade.Load(RASTOVA_FRONTAL_FACE_CASCADE));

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

  const std::vector<cv::Rect> found = cascade.Search(picture, {1.1, 3, cv::Size(34, 34)});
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

struct TFilmFrame {
  const char* name;
  int index;  // in Megamind.avi
};

class CascadeSearchAsOpenCvTest : public ::testing::TestWithParam<TFilmFrame> {};

std::vector<cv::Rect> Sorted(std::vector<cv::Rect> rects) {
  std::sort(rects.begin(), rects.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return std::tie(a.width, a.height, a.y, a.x) < std::tie(b.width, b.height, b.y, b.x);
  });
  return rects;
}

// Raw hits (no neighbours asked) and grouped faces alike, so that not even
// a window that grouping would hide may differ.
TEST_P(CascadeSearchAsOpenCvTest, KeepsTheWindowsOpenCvKeeps) {
  const std::filesystem::path film = std::filesystem::path(RASTOVA_DATA_DIR) / "Megamind.avi";
  if (!std::filesystem::exists(film)) GTEST_SKIP() << film << " missing: run scripts/install-deps";
  cv::VideoCapture video(film.string());
  cv::Mat frame;
  for (int i = 0; i <= GetParam().index; ++i) ASSERT_TRUE(video.read(frame)) << "frame " << i;
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(gray, gray);
  cv::CascadeClassifier theirs(RASTOVA_FRONTAL_FACE_CASCADE);
  TCascade ours;
  ASSERT_TRUE(ours.Load(RASTOVA_FRONTAL_FACE_CASCADE));
  const cv::Size smallest(34, 34);
  for (const int neighbours : {0, 3}) {
    std::vector<cv::Rect> expected;
    theirs.detectMultiScale(gray, expected, 1.1, neighbours, 0, smallest);
    EXPECT_EQ(Sorted(ours.Search(gray, {1.1, neighbours, smallest})), Sorted(expected)) << neighbours << " neighbours";
  }
}

// Frames where a search of fewer windows than OpenCV's found a false face
// (15) or missed one (72, 132, 264).
INSTANTIATE_TEST_SUITE_P(Frames, CascadeSearchAsOpenCvTest,
                         ::testing::Values(TFilmFrame{"Frame15", 15}, TFilmFrame{"Frame72", 72},
                                           TFilmFrame{"Frame132", 132}, TFilmFrame{"Frame264", 264}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TCascadeFile {
  const char* name;
  const char* path;  // under Debian's opencv-data
  bool ownWindowTest;
};

class CascadeSearchFilesTest : public ::testing::TestWithParam<TCascadeFile> {};

// Any cascade OpenCV reads gives OpenCV's raw hits, whether our window test
// runs it (upright stumps at AVX2) or OpenCV's search does (trees, tilted
// rectangles, LBP, the old format, or a narrower instruction set).
TEST_P(CascadeSearchFilesTest, GivesOpenCvsRawHits) {
  const std::filesystem::path film = std::filesystem::path(RASTOVA_DATA_DIR) / "Megamind.avi";
  if (!std::filesystem::exists(film)) GTEST_SKIP() << film << " missing: run scripts/install-deps";
  const std::string path = std::string("/usr/share/opencv4/") + GetParam().path;
  TCascade ours;
  ASSERT_TRUE(ours.Load(path)) << path;
  EXPECT_EQ(ours.OwnWindowTest(), GetParam().ownWindowTest && SimdAllows(TSimdLevel::kAvx2));
  cv::VideoCapture video(film.string());
  cv::Mat frame, gray;
  for (int i = 0; i <= 72; ++i) ASSERT_TRUE(video.read(frame));
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  cv::resize(gray, gray, {}, 0.5, 0.5, cv::INTER_AREA);  // smaller windows are many
  cv::equalizeHist(gray, gray);
  cv::CascadeClassifier theirs(path);
  std::vector<cv::Rect> expected;
  theirs.detectMultiScale(gray, expected, 1.1, 0);
  EXPECT_EQ(Sorted(ours.Search(gray, {1.1, 0, {}})), Sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cascades, CascadeSearchFilesTest,
    ::testing::Values(TCascadeFile{"FrontalAlt", "haarcascades/haarcascade_frontalface_alt.xml", true},
                      TCascadeFile{"Profile", "haarcascades/haarcascade_profileface.xml", true},
                      TCascadeFile{"Eye", "haarcascades/haarcascade_eye.xml", true},
                      TCascadeFile{"TreesAlt2", "haarcascades/haarcascade_frontalface_alt2.xml", false},
                      TCascadeFile{"TiltedUpperBody", "haarcascades/haarcascade_upperbody.xml", false},
                      TCascadeFile{"OldFormatPlate", "haarcascades/haarcascade_licence_plate_rus_16stages.xml", false},
                      TCascadeFile{"Lbp", "lbpcascades/lbpcascade_frontalface_improved.xml", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxvision
