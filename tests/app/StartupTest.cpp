// Start-up where no vision plug-in or drawing module can be found: this
// program is built into a folder of its own, with no module beside it or
// above it.

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/canvas/kxGdiPlus.h"
#include "platform/win/System.h"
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

// An installation moved as a whole: the executable's folder is `bin/` of a
// private prefix, the plug-in lies beside it, the drawing module only where
// `modules` says (nowhere when empty). Records the messages start-up shows.
class RelocatedStartupTest : public ::testing::Test {
protected:
  void Start(const std::string& modules) {
    std::filesystem::create_directories(prefix_.Path() / "bin");
    std::filesystem::copy_file(KXVISION_MODULE, prefix_.Path() / "bin/kxvision.dll");
    if (!modules.empty()) {
      std::filesystem::create_directories(prefix_.Path() / modules);
      std::filesystem::copy_file(KXVECTOR_MODULE, prefix_.Path() / modules / kVectorEngineFileName);
    }
    win::SetExecutableFolderForTesting((prefix_.Path() / "bin").string());
    previous_ = SetMessagePresenter([this](TMessageKind kind, const std::string& text) {
      kinds_.push_back(kind);
      messages_.push_back(text);
    });
    form_ = std::make_unique<TMainForm>();
  }
  void TearDown() override {
    form_.reset();
    SetMessagePresenter(previous_);
    win::SetExecutableFolderForTesting(std::nullopt);
  }

  std::vector<TMessageKind> kinds_;
  std::vector<std::string> messages_;
  std::unique_ptr<TMainForm> form_;

private:
  TTempFolder prefix_;
  TScopedEnv config_{"XDG_CONFIG_HOME", prefix_.Path().string()};
  TScopedEnv data_{"XDG_DATA_DIRS", prefix_.Path().string()};
  dshow::testing::TDeclaredDevicesOnly devices_;
  TMessagePresenter previous_;
};

TEST_F(RelocatedStartupTest, WithoutTheDrawingModuleOneWarningSaysSo) {
  Start("");
  EXPECT_FALSE(form_->TerminationRequested());
  EXPECT_TRUE(form_->HasTracker());
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(kinds_[0], TMessageKind::Warning);
  EXPECT_NE(messages_[0].find("The drawing module kxvector.so was found neither next to the program"),
            std::string::npos)
      << messages_[0];
  EXPECT_NE(messages_[0].find(win::InstalledModuleFolder()), std::string::npos) << messages_[0];
}

TEST_F(RelocatedStartupTest, TheDrawingModuleIsFoundInTheInstalledModuleFolder) {
  Start(RASTOVA_INSTALL_MODULEDIR);
  EXPECT_TRUE(form_->HasTracker());
  EXPECT_EQ(messages_, std::vector<std::string>{});
  EXPECT_TRUE(GdiPlusRunning());
}

}  // namespace
}  // namespace rastova::test
