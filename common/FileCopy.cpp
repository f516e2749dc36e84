#include "common/FileCopy.h"

#include "common/FileIdentity.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#endif

namespace tonmeld {

namespace fs = std::filesystem;

#ifdef _WIN32

TFileCopyResult CopyToNewFile(const fs::path& from, const fs::path& to) {
  TFileCopyResult result;
  std::error_code ec;
  const bool wasFree = !fs::exists(fs::symlink_status(to, ec));
  fs::copy_file(from, to, fs::copy_options::none, result.Error);
  if (result.Error && wasFree && result.Error != std::errc::file_exists)
    result.PartRemoved = fs::remove(to, ec);
  return result;
}

#else

namespace {

class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closing is where some file systems report a failed write.
  int Close() { return ::close(std::exchange(FFd, -1)); }

 private:
  int FFd;
};

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

// The standard library's copy reports a copy that stopped short as an I/O
// error, whatever stopped it; this one keeps the reason.
TFileCopyResult CopyToNewFile(const fs::path& from, const fs::path& to) {
  TFileCopyResult result;
  TFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (in.Get() < 0 || ::fstat(in.Get(), &info) != 0) {
    result.Error = LastError();
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.Error = std::make_error_code(std::errc::invalid_argument);
    return result;
  }
  TFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
  if (out.Get() < 0) {
    result.Error = LastError();
    return result;
  }
  const std::optional<FileIdentity> made = RegularFileIdentity(to);
  constexpr std::size_t kBlock = 1 << 20;
  const auto buffer = std::make_unique<char[]>(kBlock);
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer.get(), kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) result.Error = LastError();
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.Get(), buffer.get() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        result.Error = LastError();
        break;
      }
      done += put;
    }
    if (result.Error) break;
  }
  if (out.Close() != 0 && !result.Error) result.Error = LastError();
  if (result.Error && made) result.PartRemoved = RemoveIfSameFile(to, *made);
  return result;
}

#endif

}  // namespace tonmeld
