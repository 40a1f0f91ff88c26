// Start-up where no vision plug-in can be found: this program is built into
// a folder of its own, with no plug-in beside it or above it.

#include <gtest/gtest.h>

#include "tests/capture/CaptureTestSupport.h"
#include "tests/support/TempFolder.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

namespace rastova::test {
namespace {

TEST(AppStartupTest, WithoutThePlugInOneMessageIsShownAndTheApplicationEnds) {
  TTempFolder empty;
  TScopedEnv config("XDG_CONFIG_HOME", empty.Path().string());
  TScopedEnv data("XDG_DATA_DIRS", empty.Path().string());
  dshow::testing::TDeclaredDevicesOnly devices;
  std::vector<std::string> messages;
  const TMessagePresenter previous =
      SetMessagePresenter([&](TMessageKind, const std::string& text) { messages.push_back(text); });

  auto form = std::make_unique<TMainForm>();
  auto dialog = std::make_unique<TVideoInputForm>();
  EXPECT_TRUE(form->TerminationRequested());
  EXPECT_FALSE(form->HasTracker());
  EXPECT_FALSE(form->HasObjectsFinder());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], std::string("This application requires the kxvision.dll plug-in, v10.0.0.0. "
                                     "Please download it from: ") +
                             kPlugInDownloadAddress);
  dialog.reset();
  form.reset();
  SetMessagePresenter(previous);
}

}  // namespace
}  // namespace rastova::test
