// kxtrack's live source when its camera goes away and comes back: it waits,
// says so, connects the camera again as it was opened, and counts the frames
// the gap cost.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QTimer>

#include "lib/bitmap/kxxBitmaps.h"
#include "platform/dshow/V4l2.h"
#include "tests/platform/dshow/DShowTestSupport.h"
#include "tests/platform/dshow/FakeV4l2.h"
#include "tools/kxtrack/KXTrackSource.h"

namespace rastova::kxtrack {
namespace {

using dshow::testing::TFakeFormat;
using dshow::testing::TFakeNode;
using dshow::testing::TFakeV4l2;

TEST(KXTrackSourceTest, ALostDeviceIsAwaitedReconnectedAsOpenedAndTheGapCounted) {
  dshow::testing::TDeclaredDevicesOnly devices;
  const std::shared_ptr<TFakeV4l2> camera = dshow::testing::InstallDeskCamera();
  camera->LoseDeviceAfter(5);

  std::unique_ptr<TKXTrackSource> source = TKXTrackSource::OpenDevice("Desk Camera", 320, 240);
  std::vector<std::string> notes;
  source->onWaiting = [&](const std::string& note) {
    notes.push_back(note);
    // The return is a Qt timer on this thread, so it fires only if Next runs the event loop while
    // it waits. The lambda holds its own shared pointer to the camera.
    QTimer::singleShot(600, [camera] { camera->ReturnDevice(); });
  };
  std::atomic<bool> stop{false};
  TKXTrackFrameLease frame;
  std::int64_t missed = 0;
  for (int i = 0; i < 12; ++i) {
    frame = source->Next(stop);
    ASSERT_TRUE(frame) << "frame " << i;
    // Summed over all twelve calls, so the test does not depend on which frame reports the gap.
    missed += source->TakeMissedFrames();
  }
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes.front(), "the device \"Desk Camera\" was lost; waiting for it to come back (Ctrl+C ends)");
  // Away at least 0.6 s at 30 frames a second.
  EXPECT_GE(missed, 15);
  // 0.6 s at 30 frames a second is 18 frames; the lower bound of 15 leaves some slack, and this
  // upper one allows five seconds, 150 frames, for reconnecting.
  EXPECT_LE(missed, 30 * 5);
  EXPECT_EQ(frame->bitmap.Width(), 320);
  EXPECT_EQ(camera->Format().width, 320u) << "the same format as opened";
}

TEST(KXTrackSourceTest, AStopRequestEndsTheWaitForALostDevice) {
  dshow::testing::TDeclaredDevicesOnly devices;
  TFakeFormat format;
  format.sizes = {{160, 120}};
  format.intervals = {{1, 30}};
  TFakeNode node;
  node.formats = {format};
  auto camera = std::make_shared<TFakeV4l2>(std::vector<TFakeNode>{node}, 10);
  dshow::SetV4l2SystemForTesting(camera);
  camera->LoseDeviceAfter(3);
  std::unique_ptr<TKXTrackSource> source = TKXTrackSource::OpenDevice("0", 0, 0);
  std::atomic<bool> stop{false};
  // Nothing here returns the device, so the loop below can end only through an empty lease. The
  // inner timer raises the flag 300 ms into the wait, which again needs Next to process events.
  source->onWaiting = [&](const std::string&) { QTimer::singleShot(300, [&] { stop = true; }); };
  int frames = 0;
  while (source->Next(stop)) ++frames;
  EXPECT_GE(frames, 2);
  EXPECT_TRUE(stop.load());
}

}  // namespace
}  // namespace rastova::kxtrack
