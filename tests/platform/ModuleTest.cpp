/*
 * Loads a small test library through TModule and checks path handling, export lookup, failure and
 * unloading. The later checks go the other way, from an address in memory to the file that holds
 * it. Tests compare results with dlopen and /proc/self/exe, so they depend on Linux.
 */
#include "platform/win/Module.h"

#include <cfenv>
#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace rastova::win {
namespace {

// File names are compared with this text directly, so the macro has to hold an absolute path.
const std::string kModule = RASTOVA_TEST_MODULE;

int LocalFunction() { return 1; }

TEST(ModuleTest, LoadsByPathAndFindsExports) {
  TModule module = TModule::Load(kModule);
  ASSERT_TRUE(module.Loaded());
  EXPECT_NE(module.HandleValue(), 0u);
  auto answer = reinterpret_cast<int (*)()>(module.Export("test_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(module.Export("no_such_export"), nullptr);
  EXPECT_EQ(module.FileName(), kModule);
}

TEST(ModuleTest, RelativePathGivesAnAbsoluteFileName) {
  const auto folder = std::filesystem::path(kModule).parent_path();
  const auto previous = std::filesystem::current_path();
  // The name passed to Load, folder/file, is valid only from the parent folder. The old working
  // folder is restored before the assertions, so a failure cannot leave later tests in the wrong
  // place.
  std::filesystem::current_path(folder.parent_path());
  TModule module = TModule::Load((folder.filename() / std::filesystem::path(kModule).filename()).string());
  std::filesystem::current_path(previous);
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(module.FileName(), kModule);
}

TEST(ModuleTest, WhatCannotBeLoadedGivesAnEmptyModule) {
  // Four ways to fail: no name, a missing file, a bare name left to the library search, and a
  // folder. Each gives an empty module that can still be queried.
  for (const std::string name : {"", "/nonexistent/kxvision.dll", "kxvision-not-on-any-search-path.dll", "/etc"}) {
    const TModule module = TModule::Load(name);
    EXPECT_FALSE(module.Loaded()) << name;
    EXPECT_EQ(module.HandleValue(), 0u);
    EXPECT_EQ(module.Export("test_module_answer"), nullptr);
    EXPECT_EQ(module.FileName(), "");
  }
}

TEST(ModuleTest, LoadingKeepsTheFloatingPointEnvironment) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  // Initialisers of a library run inside the load and could change the rounding mode of the
  // calling thread.
  TModule module = TModule::Load(kModule);
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(ModuleTest, ResetAndMoveUnloadOnlyOnce) {
  TModule first = TModule::Load(kModule);
  TModule second = std::move(first);
  EXPECT_FALSE(first.Loaded());
  ASSERT_TRUE(second.Loaded());
  second.Reset();
  EXPECT_FALSE(second.Loaded());
  // RTLD_NOLOAD returns a handle only for a library that is already mapped, so null proves it was
  // unloaded. A module still held elsewhere in the process would make this fail.
  EXPECT_EQ(dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
}

TEST(ModuleTest, TellsLibraryCodeFromExecutableCode) {
  TModule module = TModule::Load(kModule);
  const void* exported = module.Export("test_module_answer");
  ASSERT_NE(exported, nullptr);
  EXPECT_TRUE(ModuleIsLibrary(exported));
  EXPECT_FALSE(ModuleIsLibrary(reinterpret_cast<const void*>(&LocalFunction)));
  EXPECT_EQ(ModuleFileNameOf(exported), kModule);
  EXPECT_EQ(ModuleFileNameOf(reinterpret_cast<const void*>(&LocalFunction)),
            std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(RunningModuleIsLibrary()) << "this test program links the platform layer statically";
  EXPECT_EQ(RunningModuleFolder(), std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/");
  // A stack address lies in no loaded file, so the name is empty and the answer is no.
  int onTheStack = 0;
  EXPECT_EQ(ModuleFileNameOf(&onTheStack), "");
  EXPECT_FALSE(ModuleIsLibrary(&onTheStack));
}

}  // namespace
}  // namespace rastova::win
