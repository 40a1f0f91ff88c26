#pragma once
// The one kind of skip CI accepts (scripts/test fails a lane on any other):
// a case that root's rights, or the want of them, leave nothing to test in.
// Its skip message begins with this mark, for example
//   GTEST_SKIP() << test::kRootOnlySkip << "root reads every file";

namespace rastova::test {

inline constexpr const char* kRootOnlySkip = "root-only: ";

}  // namespace rastova::test
