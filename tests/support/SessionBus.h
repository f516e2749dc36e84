// A session bus of a test's own, so that no desktop sees what the tests
// publish, and a bus exists on a machine without one.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <sstream>
#include <string>

#include "tests/support/Process.h"

namespace tonmeld::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    const ProcessResult daemon =
        RunProgram({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    if (!daemon.Ok()) return;
    std::istringstream lines(daemon.out);
    std::getline(lines, address_);
    lines >> pid_;
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // Empty when dbus-daemon could not start.
  const std::string& Address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

}  // namespace tonmeld::test
