// The tracking step end to end: frames from a virtual camera, a rectangle
// dragged over a moving object or a face found, the red outline following
// the object and the back projection beside it.

#include <cmath>
#include <filesystem>

#include <QToolButton>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "AppTestSupport.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/SampleData.h"

namespace rastova::test {
namespace {

using dshow::MEDIASUBTYPE_RGB24;

struct TPixels {
  std::int64_t count = 0;
  double x = 0, y = 0;  // centroid
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// The pixels of `bitmap` (kx24RGB) for which `match(blue, green, red)` holds.
template <class Match>
TPixels PixelsWhere(TKXBitmap& bitmap, Match match) {
  TPixels found;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, row += 3) {
      if (!match(row[0], row[1], row[2])) continue;
      ++found.count;
      found.x += x;
      found.y += y;
      found.left = std::min(found.left, x);
      found.right = std::max(found.right, x);
      found.top = std::min(found.top, y);
      found.bottom = std::max(found.bottom, y);
    }
  }
  if (found.count) {
    found.x /= double(found.count);
    found.y /= double(found.count);
  }
  return found;
}

// The scene's green object, drawn in exactly this colour without noise.
TPixels GreenObject(TKXBitmap& frame) {
  return PixelsWhere(frame, [](int b, int g, int r) { return b == 40 && g == 200 && r == 40; });
}

// The outline: pure red, which nothing in the scene is.
TPixels Outline(TKXBitmap& frame) {
  return PixelsWhere(frame, [](int b, int g, int r) { return r >= 250 && g <= 5 && b <= 5; });
}

TEST_F(AppTest, TheOutlineFollowsTheDraggedObjectAndTheBackProjectionIsShown) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  ChooseDevice(0, 0);
  ClickCapture();
  ASSERT_EQ(form->Label4->text().toStdString(), "Capturing at 320x240 RGB24");
  ASSERT_TRUE(RunFrames(3));

  TKXBitmap& frame = *form->RastovaView1->Bitmap();
  const TPixels object = GreenObject(frame);
  ASSERT_GT(object.count, 100);
  DragOverFrame(object.left, object.top, object.right, object.bottom);
  ASSERT_TRUE(messages.empty()) << messages.front();
  EXPECT_FALSE(form->RastovaView1->Selected());

  for (int check = 0; check < 4; ++check) {
    ASSERT_TRUE(RunFrames(10));
    // Between frames: the bitmap holds the last frame with its outline.
    const TPixels truth = GreenObject(frame);
    const TPixels outline = Outline(frame);
    SCOPED_TRACE(check);
    ASSERT_GT(outline.count, 40);
    EXPECT_NEAR(outline.x, truth.x, 12);
    EXPECT_NEAR(outline.y, truth.y, 12);
  }
  TKXBitmap& backProjection = *form->RastovaView2->Bitmap();
  EXPECT_EQ(backProjection.Width(), 320);
  EXPECT_EQ(backProjection.Height(), 240);
  EXPECT_EQ(backProjection.PixelFormat(), kx8g);
  EXPECT_TRUE(messages.empty());
}

TEST_F(AppTest, ASelectionOfAFewPixelsStillStartsTracking) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  ChooseDevice(0, 0);
  ClickCapture();
  ASSERT_TRUE(RunFrames(3));
  const TPixels object = GreenObject(*form->RastovaView1->Bitmap());
  ASSERT_GT(object.count, 100);
  // 3 x 2 pixels inside the object: widened to the smallest rectangle.
  DragOverFrame(int(object.x), int(object.y), int(object.x) + 2, int(object.y) + 1);
  ASSERT_TRUE(messages.empty()) << messages.front();
  ASSERT_TRUE(RunFrames(5));
  EXPECT_EQ(form->RastovaView2->Bitmap()->Width(), 320);
}

TEST_F(AppTest, AnEmptySelectionDoesNotReachTheTracker) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  ChooseDevice(0, 0);
  ClickCapture();
  ASSERT_TRUE(RunFrames(2));
  ASSERT_FALSE(form->RastovaView1->Selected());
  // Its corners would make a rectangle far outside the frame.
  form->RastovaView1SelectionChange(form->RastovaView1);
  ASSERT_TRUE(RunFrames(3));
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(form->RastovaView2->Bitmap()->Width(), 1);
}

// A file camera over a short video of a photo with a face in it.
std::filesystem::path WriteFaceVideo(const std::filesystem::path& folder) {
  const cv::Mat photo = cv::imread(SampleFile("messi5.jpg").string());
  if (photo.empty()) return {};
  const cv::Mat even = photo(cv::Rect(0, 0, photo.cols & ~1, photo.rows & ~1)).clone();
  const std::filesystem::path path = folder / "face.avi";
  cv::VideoWriter writer(path.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, even.size());
  if (!writer.isOpened()) return {};
  for (int i = 0; i < 20; ++i) writer.write(even);
  return path;
}

TEST_F(AppTest, AutoDetectFaceFindsTheFaceStartsTrackingAndComesUp) {
  TTempFolder folder;
  const std::filesystem::path video = WriteFaceVideo(folder.Path());
  if (video.empty()) GTEST_SKIP() << "no sample photo " << SampleFile("messi5.jpg");
  dshow::TVirtualCameraConfig camera;
  camera.friendlyName = "Faces";
  camera.source = dshow::TVirtualSource::File;
  camera.file = video.string();
  dshow::AddVirtualCamera(camera);
  Start();
  ASSERT_TRUE(form->HasObjectsFinder());
  ChooseDevice(0, 0);
  QTest::mouseClick(form->AutoDetectFace, Qt::LeftButton);
  ClickCapture();
  ASSERT_TRUE(form->CaptureButton->isChecked()) << (messages.empty() ? "" : messages.front());
  ASSERT_TRUE(WaitUntil([this] { return !form->AutoDetectFace->isChecked(); }));
  ASSERT_TRUE(RunFrames(3));
  const TPixels outline = Outline(*form->RastovaView1->Bitmap());
  EXPECT_GT(outline.count, 40);
  EXPECT_GT(form->RastovaView2->Bitmap()->Width(), 1);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace rastova::test
