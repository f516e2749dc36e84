#include "conversion/SourceFiles.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/Paths.h"
#include "engine/FolderSearch.h"

namespace tonmeld {

void AddSourceFiles(const std::vector<std::string>& Inputs, DWORD Flags,
                    TConversionRequest& Request, const TSourceRefused& OnRefused) {
  std::vector<std::pair<std::string, bool>> candidates;  // path, named itself
  for (const std::string& input : Inputs) {
    std::error_code ec;
    if (std::filesystem::is_directory(PathFromUtf8(input), ec)) {
      TFolderSearch search;
      search.OnFile = [&](const std::string& path) {
        candidates.emplace_back(path, false);
        return true;
      };
      SearchFolder(input, search);
    } else {
      candidates.emplace_back(input, true);
    }
  }
  for (const auto& [path, named] : candidates) {
    try {
      const TFileProbe probe = ProbeFile(path, Flags);
      Request.ByteLengths.push_back(static_cast<std::int64_t>(probe.Bytes));
      Request.Files.push_back(path);
    } catch (const EStreamError& e) {
      if (OnRefused) OnRefused(path, e, named);
    }
  }
  Request.ListEmpty = Request.Files.empty();
}

}  // namespace tonmeld
