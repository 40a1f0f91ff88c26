// A steady frame of the window's road allocates nothing of ours: from the
// engine's frame notice through the window's handler (the sample fetched,
// the tracking step, the back projection, the outline, both views updated)
// to the paint of both views, every allocation on the user-interface thread
// is made inside Qt's own painting machinery. The tracker is the stand-in
// plug-in's, which reports its start. This program replaces the process's
// allocator (see AllocationCounter.h), so it is built without the
// sanitizers.

#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/Messages.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/support/AllocationTrace.h"
#include "tests/support/QtPainting.h"

namespace rastova::test {
namespace {

// The stacks of the allocations that were not Qt's painting.
std::string OwnOrigins(const std::vector<TAllocationOrigin>& origins) {
  std::string text;
  for (const TAllocationOrigin& origin : origins) {
    if (MadeInside(origin, kQtPaintingEntries)) continue;
    text += std::to_string(origin.count) + " x\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(origin.frames.size(), 12); ++i)
      text += "    " + origin.frames[i].function + "\n";
  }
  return text;
}

TEST_F(AppTest, ASteadyWindowFrameAllocatesOnlyInsideQtsPainting) {
  dshow::AddVirtualCamera(Camera("Scene", {Capability(dshow::MEDIASUBTYPE_RGB24, 320, 240, 30)}));
  Start();
  form->ReplaceVisionPlugIn(RASTOVA_STANDIN_PLUGIN);
  ChooseDevice(0, 0);
  ClickCapture();
  ASSERT_TRUE(RunFrames(3));
  DragOverFrame(100, 80, 180, 140);
  ASSERT_TRUE(RunFrames(5));  // sizes settle
  ASSERT_TRUE(messages.empty()) << messages.front();

  // Frame notices posted here as the engine posts them, and handled as the
  // event loop handles them; the engine's own notices stay off meanwhile.
  TKXDirectShow& engine = form->CaptureEngine();
  const win::HWND window = form->RastovaView1->HandleIfAllocated();
  engine.SetFrameNotifyEnabled(false);
  QCoreApplication::sendPostedEvents();
  constexpr int kFrames = 40;
  int steadyFrames = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    // The state line's text changes twice a second: a label's new text is
    // made then, and that frame is not a steady one.
    const QString state = form->StateLine->text();
    TAllocationTrace trace;
    trace.Start();
    win::PostMessage(window, KXM_DSHOWNEWFRAME, 0, reinterpret_cast<win::LPARAM>(&engine));
    QCoreApplication::sendPostedEvents();  // the window's handler
    QCoreApplication::sendPostedEvents();  // the views' notices and their paint
    engine.SetFrameNotifyEnabled(false);
    trace.Stop();
    if (form->StateLine->text() != state) continue;
    ++steadyFrames;
    const std::string own = OwnOrigins(trace.Origins());
    ASSERT_TRUE(own.empty()) << "frame " << frame << " allocated outside Qt's painting:\n" << own;
  }
  EXPECT_GE(steadyFrames, kFrames / 2);
  // The step ran: the stand-in's back projection has the frame's size.
  EXPECT_EQ(form->RastovaView2->Bitmap()->Width(), 320);
}

}  // namespace
}  // namespace rastova::test
