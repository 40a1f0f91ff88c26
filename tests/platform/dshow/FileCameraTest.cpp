/*
 * Declares virtual cameras that read a video file and checks what an application meets when it
 * binds one by name: the file's size and rate, frames that go on past its end, or no filter at
 * all. The fixture writes a fresh six-frame clip into a temporary folder before each test. A
 * camera has to be declared before it is bound, and the playback test then builds a capture graph
 * on the bound filter and watches its frames.
 */
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "FakeV4l2.h"
#include "TestVideo.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::TCaptureGraph;
using testing::WaitFor;

class FileCameraTest : public ::testing::Test {
protected:
  void SetUp() override {
    video_ = (folder_.Path() / "cycle.avi").string();
    ASSERT_TRUE(testing::WriteColourCycleVideo(video_, 64, 48, 6, 25));
  }
  void DeclareFileCamera(const std::string& name, const std::string& file) {
    TVirtualCameraConfig camera;
    camera.friendlyName = name;
    camera.source = TVirtualSource::File;
    camera.file = file;
    AddVirtualCamera(camera);
  }

  // Members are destroyed in reverse order, so devices_ goes before the folder that holds the
  // cameras' files.
  rastova::test::TTempFolder folder_;
  testing::TDeclaredDevicesOnly devices_;
  std::string video_;
};

TEST_F(FileCameraTest, OffersTheFilesOwnSizeAndRate) {
  DeclareFileCamera("Clip", video_);
  auto filter = BindDevice("Clip");
  ASSERT_TRUE(filter);
  const auto config = testing::StreamConfigOf(filter.Get());
  ASSERT_TRUE(config);
  AM_MEDIA_TYPE* format = nullptr;
  ASSERT_EQ(config->GetFormat(&format), S_OK);
  const VIDEOINFOHEADER* info = VideoInfoOf(*format);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(format->subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(info->bmiHeader.biWidth, 64);
  EXPECT_EQ(info->bmiHeader.biHeight, 48);
  // In units of 100 ns: 10,000,000 / 25 = 400,000, or 40 ms a frame.
  EXPECT_EQ(info->AvgTimePerFrame, 400000);
  // GetFormat allocated both the structure and its format block, and this frees both.
  DeleteMediaType(format);
}

TEST_F(FileCameraTest, PlaysTheFileInALoop) {
  DeclareFileCamera("Clip", video_);
  auto callback = MakeCom<testing::TRecordingCallback>();
  TCaptureGraph g = TCaptureGraph::Build(BindDevice("Clip"), MEDIASUBTYPE_RGB24, callback.Get());
  ASSERT_EQ(g.rendered, S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  std::set<int> colours;  // which of blue, green, red dominates the centre
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<BYTE> frame = g.CurrentFrame();
        // A row of 64 * 3 = 192 bytes is a multiple of four and needs no padding, so a full frame
        // has 9216 bytes. Until one has come, the size differs and the condition is simply tried
        // again.
        if (frame.size() == std::size_t(64 * 3) * 48) {
          const BYTE* centre = &frame[std::size_t(24) * 64 * 3 + 32 * 3];
          for (int channel = 0; channel < 3; ++channel) {
            // The margins leave room for lossy compression; the modulo picks the other two
            // channels, 0 and 1 for channel 2.
            if (centre[channel] > 200 && centre[(channel + 1) % 3] < 60 && centre[(channel + 2) % 3] < 60) {
              colours.insert(channel);
            }
          }
        }
        // Three frames are enough to show all the colours, so it is the count that proves the
        // loop: one pass gives only six calls.
        return colours.size() == 3 && callback->Calls() > 8;  // past the sixth and last frame
      },
      5.0));
  g.control->Stop();
}

TEST_F(FileCameraTest, AFileThatDoesNotOpenCannotBeBound) {
  DeclareFileCamera("Missing", (folder_.Path() / "none.avi").string());
  std::filesystem::path notVideo = folder_.Path() / "text.avi";
  FILE* text = std::fopen(notVideo.c_str(), "w");
  std::fputs("not a video", text);
  std::fclose(text);
  DeclareFileCamera("Text", notVideo.string());
  EXPECT_EQ(testing::VideoInputNames(), (std::vector<std::string>{"Missing", "Text"}));
  EXPECT_FALSE(BindDevice("Missing"));
  EXPECT_FALSE(BindDevice("Text"));
}

// Only plain files are read: a path that names another protocol (network,
// pipes, or here one that would read the very same file) opens nothing.
TEST_F(FileCameraTest, APathIsNeverTakenForAnotherProtocol) {
  // Both prefixes lead to the clip that SetUp wrote, so a refusal comes from the prefix and not
  // from a file that is absent.
  DeclareFileCamera("Concat", "concat:" + video_);
  DeclareFileCamera("Local", "file:" + video_);
  EXPECT_FALSE(BindDevice("Concat"));
  EXPECT_TRUE(BindDevice("Local"));
}

}  // namespace
}  // namespace rastova::dshow
