#include "sources/FolderSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "common/Text.h"
#include "engine/BassUtilUnit.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tonmeld {

namespace fs = std::filesystem;

namespace {

// The order Windows lists a folder in: letters compared without case (the
// bytes break ties, so the order is total). Linux lists entries in no
// particular order, so a search sorts every folder itself.
struct Entry {
  std::string key;  // the name with ASCII letters lower-cased
  std::string name;
  fs::path path;
  bool operator<(const Entry& other) const {
    return std::tie(key, name) < std::tie(other.key, other.name);
  }
};

Entry MakeEntry(const fs::path& path) {
  Entry e{{}, PathToUtf8(path.filename()), path};
  e.key = AsciiLower(e.name);
  return e;
}

#ifdef _WIN32
bool HiddenAndSystem(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  constexpr DWORD both = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & both) == both;
}
#else
bool HiddenAndSystem(const fs::path&) { return false; }  // no such attribute pair here
#endif

class Walker {
 public:
  explicit Walker(const TFolderSearch& search) : FSearch(search) {}

  // False when the search was ended by a callback.
  bool Walk(const fs::path& folder) {
    if (!EnterOnce(folder)) return true;
    std::vector<Entry> files, folders;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return true;  // refused or gone: passed over
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (HiddenAndSystem(it->path())) continue;
      std::error_code typeError;
      (it->is_directory(typeError) ? folders : files).push_back(MakeEntry(it->path()));
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());

    for (const Entry& file : files) {
      const std::string full = PathToUtf8(file.path);
      if (FSearch.OnEntry && !FSearch.OnEntry(full)) return false;
      if (MatchesFolderScanMask(file.name) && FSearch.OnFile && !FSearch.OnFile(full)) return false;
    }
    for (const Entry& sub : folders) {
      if (FSearch.OnEntry && !FSearch.OnEntry(PathToUtf8(sub.path))) return false;
      if (FSearch.IncludeSubfolders && !Walk(sub.path)) return false;
    }
    return true;
  }

 private:
  // Remembers the folder by its identity, so that links to a folder that
  // was entered already (a parent, a sibling) are not followed again.
  bool EnterOnce(const fs::path& folder) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    return FVisitedPaths.insert(ec ? folder.wstring() : canonical.wstring()).second;
#else
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    return FVisited.emplace(st.st_dev, st.st_ino).second;
#endif
  }

  const TFolderSearch& FSearch;
#ifdef _WIN32
  std::set<std::wstring> FVisitedPaths;
#else
  std::set<std::pair<dev_t, ino_t> > FVisited;
#endif
};

}  // namespace

bool MatchesFolderScanMask(std::string_view path) {
  const std::string ext = LowerFileExtension(path);
  return std::find(FolderScanMasks.begin(), FolderScanMasks.end(), ext) != FolderScanMasks.end();
}

bool IsSupportedExtension(std::string_view path) {
  const std::string_view ext = FileExtension(path);
  return std::find(SupportedExtensions.begin(), SupportedExtensions.end(), ext) !=
         SupportedExtensions.end();
}

TSearchResult SearchFolder(const std::string& folder, const TFolderSearch& search) {
  Walker walker(search);
  return walker.Walk(PathFromUtf8(folder)) ? TSearchResult::Complete : TSearchResult::Aborted;
}

}  // namespace tonmeld
