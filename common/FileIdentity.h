// Which file a name stands for: device and inode (the volume serial number
// and file index on Windows). Lets code that created a file remove it later
// without touching whatever else has taken its name meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace tonmeld {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The regular file at `path`; nothing for a missing name, a folder, a device
// or a symbolic link (the link itself is looked at, never its target).
std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path& path);

// The file an open stream writes to.
std::optional<FileIdentity> OpenFileIdentity(std::FILE* file);

// Removes `path` when it still is the regular file `identity`; true when it
// was removed. Anything else under that name is left alone.
bool RemoveIfSameFile(const std::filesystem::path& path, const FileIdentity& identity);

}  // namespace tonmeld
