// File permission bits as an ordinary user meets them, also in tests that
// run as the superuser.
#pragma once

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tonmeld::test {

// While the object lives, the calling thread works without the capabilities
// that let the superuser read and write past the permission bits
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH); they come back when it goes.
// Whether the bits now bind is for the test to check (a file without read
// permission that still opens means they do not), and elsewhere than on
// Linux the object changes nothing.
class PermissionBitsApply {
 public:
  PermissionBitsApply() {
#ifdef __linux__
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // this thread
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
#endif
  }
  ~PermissionBitsApply() {
#ifdef __linux__
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
#endif
  }
  PermissionBitsApply(const PermissionBitsApply&) = delete;
  PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

 private:
#ifdef __linux__
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
#endif
};

}  // namespace tonmeld::test
