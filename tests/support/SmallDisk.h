// A folder where files soon meet "no room": a tmpfs of a few megabytes
// mounted there (when the test may mount, as the superuser can), or else a
// limit on the size of every file this process and the programs it starts
// write (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails
// with EFBIG instead of ending the process). Either way a file that grows
// past `bytes` fails to grow; only the tmpfs makes the folder as a whole
// full, so tests that need that ask Mounted().
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tonmeld::test {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, std::uint64_t bytes) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tonmeld-test", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.c_str()) == 0;
    if (mounted_) return;
    Limit(bytes);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (saved_) {
      ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
      std::signal(SIGXFSZ, savedSignal_);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  // Neither could be had: the test has nothing to run on.
  bool Usable() const { return mounted_ || limited_; }
  const std::filesystem::path& Folder() const { return folder_; }

  // No file may grow any more: the tmpfs filled up to the last byte with a
  // file of its own, or no file allowed to grow at all.
  void Fill() {
    if (mounted_) {
      std::ofstream filler(folder_ / "filler", std::ios::binary);
      const std::vector<char> block(64 * 1024, '\x55');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
      // The last partial block: byte by byte until nothing more fits.
      filler.clear();
      while (filler.put('\x55') && filler.flush()) {
      }
      return;
    }
    Limit(0);
  }

 private:
  void Limit(std::uint64_t bytes) {
    if (!saved_) {
      ::getrlimit(RLIMIT_FSIZE, &savedLimit_);
      savedSignal_ = std::signal(SIGXFSZ, SIG_IGN);
      saved_ = true;
    }
    rlimit limit = savedLimit_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    limited_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }

  std::filesystem::path folder_;
  bool mounted_ = false;
  bool saved_ = false;    // the limit and the signal's handling to restore
  bool limited_ = false;  // the limit is in force
  rlimit savedLimit_{};
  void (*savedSignal_)(int) = SIG_DFL;
};

}  // namespace tonmeld::test
