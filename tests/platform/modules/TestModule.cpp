// A module for the module-loading tests: its start-up code changes the
// rounding mode, as some libraries' start-up code does.

#include <cfenv>

namespace {
const int changeRounding = std::fesetround(FE_DOWNWARD);
}

extern "C" __attribute__((visibility("default"))) int test_module_answer() { return 42; }
