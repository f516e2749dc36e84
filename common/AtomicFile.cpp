/*
 * Writes new content to a temporary file and swaps it in for the target by a rename. The
 * constructor opens the file, Write and SetPermissions work on the open handle, and Commit syncs,
 * closes and renames, in that order. The first failure clears ok_, which makes the later steps
 * fail too, so a caller need only look at Commit's result. Discard cleans up after a failed Commit
 * or when the object dies uncommitted.
 */
#include "common/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "common/Paths.h"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tonmeld {

namespace fs = std::filesystem;

namespace {

// Gives a number from 0 to 999999, so clashes are possible and left to the constructor to retry.
// Each thread has its own generator and needs no lock.
std::string TempName(std::string_view prefix) {
  static thread_local std::mt19937 random{std::random_device{}()};
  return std::string(prefix) + std::to_string(random() % 1000000) + ".tmp";
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& target, std::string_view prefix) : target_(target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A name that is taken is tried again with another number; any other
  // failure ends the attempt.
  for (int attempt = 0; attempt < 16 && !ok_; ++attempt) {
    temp_ = folder / TempName(prefix);
#ifdef _WIN32
    file_ = _wfopen(temp_.c_str(), L"wxb");
    ok_ = file_ != nullptr;
#else
    // O_EXCL makes a taken name fail with EEXIST instead of opening somebody else's file.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ok_ = fd_ >= 0;
#endif
    if (!ok_ && errno != EEXIST) break;
  }
  if (!ok_) temp_.clear();  // nothing of ours to remove
}

AtomicFile::~AtomicFile() {
  if (!committed_) Discard();
}

bool AtomicFile::Write(const void* data, std::size_t size) {
  if (!ok_) return false;
#ifdef _WIN32
  ok_ = std::fwrite(data, 1, size, file_) == size;
#else
  const auto* p = static_cast<const char*>(data);
  // write may take only part of the data: if 4 of 10 bytes go out, the next round sends the other
  // 6.
  while (ok_ && size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok_ = false;
    } else {
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }
#endif
  return ok_;
}

bool AtomicFile::SetPermissions(fs::perms permissions) {
  if (!ok_) return false;
#ifdef _WIN32
  (void)permissions;  // no such bits here
#else
  ok_ = ::fchmod(fd_, static_cast<mode_t>(permissions)) == 0;
#endif
  return ok_;
}

bool AtomicFile::Commit() {
  if (!ok_) {
    Discard();
    return false;
  }
#ifdef _WIN32
  ok_ = std::fflush(file_) == 0 && _commit(_fileno(file_)) == 0;
  if (std::fclose(file_) != 0) ok_ = false;
  file_ = nullptr;
  if (ok_) {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    ok_ = !ec;
  }
#else
  // Synced before the rename, so that the target's name never points to data that has not reached
  // the disk.
  ok_ = ::fsync(fd_) == 0;
  if (::close(fd_) != 0) ok_ = false;
  // Cleared even when close fails, so that Discard does not close the same number again.
  fd_ = -1;
  if (ok_) ok_ = ::rename(temp_.c_str(), target_.c_str()) == 0;
#endif
  if (!ok_) {
    Discard();
    return false;
  }
  committed_ = true;
  return true;
}

// Resets the handle and temp_, so the destructor's second call after a failed Commit does nothing.
void AtomicFile::Discard() {
  ok_ = false;
#ifdef _WIN32
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  if (!temp_.empty()) fs::remove(temp_, ec);
#else
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
#endif
  temp_.clear();
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
  const fs::path target = PathFromUtf8(path);
  std::error_code ec;
  const fs::file_status old = fs::status(target, ec);
  const bool existed = !ec && fs::exists(old);

  AtomicFile file(target, ".");
  // The results of these calls can be ignored because Commit refuses once either has failed.
  file.Write(content.data(), content.size());
  if (existed) file.SetPermissions(old.permissions());
  return file.Commit();
}

}  // namespace tonmeld
