/*
 * Checks where SystemLog() sends a line: to the sink set for the test, and to standard error if
 * that outlet is chosen. The fixture routes lines into a shared list, and its helper captures
 * standard error around a single call.
 */
#include "platform/win/SystemLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rastova::win {
namespace {

std::vector<std::string> sunk;
void Sink(const std::string& line) { sunk.push_back(line); }

class SystemLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    sunk.clear();
    SetSystemLogSink(&Sink);
  }
  // Sink and outlets are process-wide, so both are cleared here even when a test stops at a
  // failure.
  void TearDown() override {
    SetSystemLogSink(nullptr);
    SetSystemLogOutlets(0);
  }
  static std::string StandardErrorOf(const std::string& line) {
    ::testing::internal::CaptureStderr();
    SystemLog(line);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(SystemLogTest, LinesReachOnlyTheSinkUntilTheProgramChoosesOutlets) {
  EXPECT_EQ(StandardErrorOf("/dev/video0: VIDIOC_DQBUF failed: No such device"), "");
  EXPECT_EQ(sunk, std::vector<std::string>{"/dev/video0: VIDIOC_DQBUF failed: No such device"});
}

TEST_F(SystemLogTest, StandardErrorGetsTheLineAfterTheProgramsNameAndTheSinkKeepsIt) {
  SetSystemLogOutlets(kLogToStandardError);
  EXPECT_EQ(StandardErrorOf("Virtual camera \"A\": capability \"x\" refused: no size"),
            std::string(program_invocation_short_name) + ": Virtual camera \"A\": capability \"x\" refused: no size\n");
  EXPECT_EQ(sunk.size(), 1u);
  // The new outlets replace the earlier ones instead of adding to them, so standard error stays
  // empty while the sink goes on to its second line.
  SetSystemLogOutlets(kLogToJournal);
  EXPECT_EQ(StandardErrorOf("journal only"), "");
  EXPECT_EQ(sunk.size(), 2u);
}

}  // namespace
}  // namespace rastova::win
