#include "conversion/OutputPlan.h"

#include <filesystem>
#include <system_error>

#include "common/Paths.h"
#include "common/Text.h"
#include "conversion/OutputNaming.h"

namespace tonmeld {

namespace fs = std::filesystem;

namespace {

// One spelling per folder: "out", "./out/" and a link to it are the same
// folder. It need not exist yet (a dry run of a run that would create it).
std::string FolderKey(const fs::path& folder) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = fs::absolute(folder, ec).lexically_normal();
  return PathToUtf8(key);
}

}  // namespace

std::string OutputFolderFor(const std::string& Source, const TOutputConfig& Config) {
  const std::string folder =
      Config.ToSourceFolder ? Source.substr(0, NamePartStart(Source)) : Config.OutputFolder;
  return folder.empty() ? "." : folder;
}

TOutputPlan::TOutputPlan(const std::vector<std::string>& Sources, const TOutputConfig& Config,
                         TTakenTest Taken)
    : FConfig(Config), FTaken(std::move(Taken)), FSources(Sources) {
  FOutputs.reserve(Sources.size());
  for (const std::string& source : Sources) {
    FOutputs.push_back(MakeName(source));
    FPlanned.insert(Key(FOutputs.back()));
  }
}

std::string TOutputPlan::MakeName(const std::string& Source) {
  return GetOutputFileName(Source, OutputFolderFor(Source, FConfig), FConfig.NamePattern,
                           FConfig.FileExt, LocalDateToday(), [this](const std::string& path) {
                             return FPlanned.count(Key(path)) > 0 || FTaken(path);
                           });
}

std::string TOutputPlan::Key(const std::string& Path) {
  const fs::path p = PathFromUtf8(Path);
  const std::string folder = PathToUtf8(p.has_parent_path() ? p.parent_path() : fs::path("."));
  auto known = FFolderKeys.find(folder);
  if (known == FFolderKeys.end())
    known = FFolderKeys.emplace(folder, FolderKey(PathFromUtf8(folder))).first;
  const std::string key = known->second + '/' + PathToUtf8(p.filename());
#ifdef _WIN32
  // Names that differ only in case are one file there.
  return AsciiLower(key);
#else
  return key;
#endif
}

const std::string& TOutputPlan::OutputBeforeStart(std::size_t Index) {
  std::string& output = FOutputs.at(Index);
  if (FTaken(output)) {
    // The old name stays planned: whatever took it is not ours to write.
    output = MakeName(FSources[Index]);
    FPlanned.insert(Key(output));
  }
  return output;
}

std::vector<std::string> PlanOutputFiles(const std::vector<std::string>& Sources,
                                         const TOutputConfig& Config) {
  return TOutputPlan(Sources, Config).Outputs();
}

}  // namespace tonmeld
