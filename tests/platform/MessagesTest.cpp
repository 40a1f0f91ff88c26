/*
 * Checks that PostMessage queues window messages as Qt events for the object behind a handle.
 * TWindowHandle supplies the handle, and TRecorder unpacks and stores what arrives once events are
 * processed.
 */
#include "platform/win/Messages.h"

#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

namespace rastova::win {
namespace {

class TRecorder : public QObject {
public:
  bool event(QEvent* e) override {
    const auto* m = WindowMessageOf(e);
    // Qt sends objects events of its own too; those carry no window message and go on to QObject.
    if (!m) return QObject::event(e);
    received.push_back({m->Msg(), m->WParam(), m->LParam()});
    return true;
  }
  struct Received { UINT msg; WPARAM w; LPARAM l; };
  std::vector<Received> received;
};

TEST(PostMessageTest, DeliversFromAnotherThreadInOrder) {
  TRecorder recorder;
  TWindowHandle window(&recorder);
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(window.Handle(), 8044, i, -i));
  });
  // Joining first means all three messages are queued before the single round of event processing.
  poster.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(recorder.received.size(), 3u);
  EXPECT_EQ(recorder.received[2].msg, 8044u);
  EXPECT_EQ(recorder.received[2].w, 2u);
  EXPECT_EQ(recorder.received[2].l, -2);
}

TEST(PostMessageTest, FailsForADestroyedWindow) {
  // The handle's number is kept beyond the inner scope, where the window it named is destroyed.
  HWND stale = 0;
  {
    TRecorder recorder;
    TWindowHandle window(&recorder);
    stale = window.Handle();
  }
  EXPECT_FALSE(PostMessage(stale, 8044, 0, 0));
  EXPECT_FALSE(PostMessage(0, 8044, 0, 0));
}

}  // namespace
}  // namespace rastova::win
