// Copying a file into a name of its own.
#pragma once

#include <filesystem>
#include <system_error>

namespace tonmeld {

struct TFileCopyResult {
  std::error_code Error;     // the system's own: a full disk reads as one
  bool PartRemoved = false;  // a partial copy was made and has gone again
};

// Copies `from` (its bytes and permissions) into a new file `to`; never over
// anything that holds the name (file_exists then). A partial copy made by
// this call is removed when it fails; nothing else under the name is.
TFileCopyResult CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tonmeld
