/*
 * Checks the kxv call wrappers and the TKXVisionRef holder against small fakes of the plug-in's
 * reference-counted interfaces. A wrapper calls the interface, passes on the result when the
 * status is good, and otherwise raises EKXException with the operation, the status and the text
 * the object gives through getLastError. The fakes return fixed statuses, so each test decides
 * which path is taken. The holder test watches the finder's public counter through adopting,
 * copying, moving and reusing a reference.
 */
#include "lib/vision/KXVisionCalls.h"

#include <map>

#include <gtest/gtest.h>

#include "lib/core/kxException.h"

namespace rastova {
namespace {

// Lives on the heap and starts with one reference, which belongs to whoever receives the pointer.
// That receiver has to call Release, or the object leaks.
class TFakeText final : public TKXVisionText {
public:
  explicit TFakeText(std::string text) : text_(std::move(text)) {}
  TKXVisionStatus QueryInterface(const TKXVisionGuid&, void**) override { return kxvsNoInterface; }
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    // The count is copied first because the member no longer exists after delete this.
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  TKXVisionStatus getClassName(TKXVisionText**) override { return kxvsNotImplemented; }
  TKXVisionStatus getLastError(TKXVisionText**) override { return kxvsNotImplemented; }
  // The pointer leads into text_, so it holds good just as long as the caller keeps its reference.
  TKXVisionStatus getText(const char** text) override {
    *text = text_.c_str();
    return kxvsOk;
  }

private:
  // The private destructor keeps the object off the stack, where delete this in Release would be
  // invalid.
  ~TFakeText() = default;
  std::string text_;
  std::uint32_t references_ = 1;
};

// A finder that knows counts by name and fails for any other name. It lives
// on the stack, so its reference count is only watched, never acted on.
class TFakeFinder final : public TKXVisionObjectsFinder {
public:
  std::map<std::string, std::int32_t> counts;
  std::string lastError;
  std::uint32_t references = 1;

  TKXVisionStatus QueryInterface(const TKXVisionGuid&, void**) override { return kxvsNoInterface; }
  std::uint32_t AddRef() override { return ++references; }
  // Reaching 0 deletes nothing, so a test can still read the counter after the last reference has
  // gone.
  std::uint32_t Release() override { return --references; }
  TKXVisionStatus getClassName(TKXVisionText** name) override {
    *name = new TFakeText("finder");
    return kxvsOk;
  }
  TKXVisionStatus getLastError(TKXVisionText** text) override {
    *text = new TFakeText(lastError);
    return kxvsOk;
  }
  TKXVisionStatus addClassifier(const char*, TKXVisionClassifier*) override { return kxvsNotImplemented; }
  TKXVisionStatus findObjects(TKXVisionImage*) override { return kxvsNotImplemented; }
  TKXVisionStatus getCount(const char* name, std::int32_t* count) override {
    const auto found = counts.find(name);
    if (found == counts.end()) {
      // The text is stored before the failing status is returned, because the caller asks for it
      // afterwards with getLastError.
      lastError = std::string("unknown name ") + name;
      return kxvsInvalidArgument;
    }
    *count = found->second;
    return kxvsOk;
  }
  // The position depends on the index, which shows that the index gets through: index 1 gives x 1
  // and y 2.
  TKXVisionStatus getRect(const char*, std::int32_t index, TKXVisionRect* rect) override {
    *rect = {index, 2 * index, 10, 20};
    return kxvsOk;
  }
};

TEST(VisionCallsTest, SuccessGivesTheResult) {
  TFakeFinder finder;
  finder.counts["face"] = 3;
  EXPECT_EQ(kxv::Count(finder, "face"), 3);
  const TKXVisionRect rect = kxv::Rect(finder, "face", 1);
  EXPECT_EQ(rect.y, 2);
  EXPECT_EQ(rect.height, 20);
}

TEST(VisionCallsTest, FailureRaisesWithTheStatusAndTheObjectsOwnText) {
  TFakeFinder finder;
  try {
    kxv::Count(finder, "eye");
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    // The status appears as eight hexadecimal digits after a dollar sign, and the name comes from
    // the text stored by getCount.
    EXPECT_STREQ(e.what(), "KXVision getCount failed (status $80070057): unknown name eye");
  }
}

class TFakeClassifier final : public TKXVisionClassifier {
public:
  TKXVisionStatus QueryInterface(const TKXVisionGuid&, void**) override { return kxvsNoInterface; }
  // The count is fixed, as no test here looks at a classifier's references.
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  TKXVisionStatus getClassName(TKXVisionText**) override { return kxvsNotImplemented; }
  TKXVisionStatus getLastError(TKXVisionText**) override { return kxvsNotImplemented; }
};

// The finder refuses addClassifier without setting lastError, so the message ends after the
// status, with no colon.
TEST(VisionCallsTest, FailureWithoutTextNamesTheOperationOnly) {
  TFakeFinder finder;
  TFakeClassifier classifier;
  try {
    kxv::AddClassifier(finder, "face", classifier);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "KXVision addClassifier failed (status $80004001)");
  }
}

TEST(VisionRefTest, HoldsOneReferenceAndReleasesItWhenReused) {
  TFakeFinder finder;
  {
    // Adopt takes over the reference the finder starts with and adds none, so the counter stays at
    // 1. The copy raises it to 2 and gives that back at the end of its block.
    auto held = TKXVisionRef<TKXVisionObjectsFinder>::Adopt(&finder);
    {
      TKXVisionRef<TKXVisionObjectsFinder> copy = held;
      EXPECT_EQ(finder.references, 2u);
    }
    EXPECT_EQ(finder.references, 1u);
    // A move hands the reference on without counting, and the emptied source releases nothing when
    // it goes out of scope.
    TKXVisionRef<TKXVisionObjectsFinder> moved = std::move(held);
    EXPECT_FALSE(held);
    EXPECT_EQ(finder.references, 1u);
    // Writing through Receive counts nothing, so the reference for it is added by hand here. The
    // counter goes from 1 to 2, Receive releases the old reference back to 1, and the end of the
    // block brings it to 0.
    finder.AddRef();
    *moved.Receive() = &finder;  // Receive released the previous reference
    EXPECT_EQ(finder.references, 1u);
  }
  EXPECT_EQ(finder.references, 0u);
}

}  // namespace
}  // namespace rastova
