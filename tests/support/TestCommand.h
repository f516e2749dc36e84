// Tests that need what the test command provides: the headless sound server
// that scripts/test starts, and the tools scripts/setup installs (parec,
// dbus-daemon). Under ctest (which sets TONMELD_TEST_COMMAND) and in CI a
// missing one fails the test; only a developer running one test program by
// hand, without them, gets a skip that says so.
#pragma once

#include <cstdlib>
#include <string>

namespace tonmeld::test {

inline bool InTestCommand() {
  const char* command = std::getenv("TONMELD_TEST_COMMAND");
  const char* ci = std::getenv("CI");
  return (command && std::string(command) == "1") || (ci && std::string(ci) == "true");
}

}  // namespace tonmeld::test

// Fails the test under the test command, else skips it with `why` and a hint.
#define TONMELD_FAIL_OR_SKIP(why)                                                  \
  do {                                                                             \
    if (::tonmeld::test::InTestCommand()) FAIL() << why;                           \
    GTEST_SKIP() << why                                                            \
                 << " (a skip only outside ctest: under ctest and ./scripts/test " \
                    "this fails)";                                                 \
  } while (false)
