// Replacing a file as a whole: the new version is written beside it under a
// short temporary name and renamed over it once it is complete and on disk,
// so that a failure at any point leaves the old file as it was and no
// temporary file behind.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tonmeld {

class AtomicFile {
 public:
  // Creates the temporary file in the folder of `target`, named `prefix`, a
  // number and ".tmp". The name does not grow with the target's: a target
  // whose name is near the file system's limit can be replaced too.
  AtomicFile(const std::filesystem::path& target, std::string_view prefix);
  // Removes the temporary file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // False once anything has failed: the temporary file could not be made,
  // or a write failed. Every later call then fails too.
  bool Ok() const { return ok_; }
  bool Write(const void* data, std::size_t size);
  // The permission bits the new file is to have; otherwise it has those of
  // a newly created file.
  bool SetPermissions(std::filesystem::perms permissions);
  // Flushes the file to disk, closes it and renames it over the target.
  // True when the target now holds what was written; otherwise the
  // temporary file is gone and the target is as it was.
  bool Commit();

 private:
  void Discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
#ifdef _WIN32
  std::FILE* file_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool ok_ = false;
  bool committed_ = false;
};

// Replaces the file at `path` (UTF-8) by `content`. A file that is replaced
// keeps its permissions. False when anything fails; the old file is then as
// it was.
bool ReplaceFileAtomically(const std::string& path, std::string_view content);

}  // namespace tonmeld
