/*
 * Gives each source of a run an output name and an action; it writes nothing itself. The
 * constructor goes through the sources in list order: FolderAndName builds the path, Place settles
 * number and action, and the name's key goes into FPlanned, where later sources find it.
 * OutputBeforeStart repeats the check for one source just before its turn. It changes the plan's
 * maps and sets without a lock, so calls to it must not overlap.
 */
#include "conversion/OutputPlan.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/Paths.h"
#include "common/Text.h"
#include "conversion/OutputNaming.h"
#include "conversion/PathPattern.h"

namespace tonmeld {

namespace fs = std::filesystem;

namespace {

// One spelling per folder: "out", "./out/" and a link to it are the same
// folder. It need not exist yet (a dry run of a run that would create it).
std::string FolderKey(const fs::path& folder) {
  std::error_code ec;
  // Links are resolved in the part that exists and the rest is kept as text, so a folder still to
  // be created gets a key too. The fallback follows no links.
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

std::string FolderTreeBelow(const std::string& Source, const std::string& AddedFolder) {
  if (AddedFolder.empty()) return {};
  const fs::path folder = PathFromUtf8(Source).parent_path().lexically_normal();
  // Compares text only. With AddedFolder /music, a source in /music/a/b gives "a/b", one in /music
  // itself "." and one in /other "../other"; the last two add no folders. The empty test comes
  // first because an empty path has no first element to read.
  const fs::path relative = folder.lexically_relative(PathFromUtf8(AddedFolder).lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return {};
  return PathToUtf8(relative);
}

bool SourceNewerThanOutput(const std::string& Source, const std::string& Output) {
  std::error_code sourceError, outputError;
  const auto source = fs::last_write_time(PathFromUtf8(Source), sourceError);
  const auto output = fs::last_write_time(PathFromUtf8(Output), outputError);
  // Equal times count as not newer, so such an output is kept.
  return sourceError || outputError || source > output;
}

TOutputPlan::TOutputPlan(const std::vector<std::string>& Sources, const TOutputConfig& Config,
                         TTakenTest Taken)
    : TOutputPlan(Sources, {}, Config, std::move(Taken)) {}

TOutputPlan::TOutputPlan(const std::vector<std::string>& Sources,
                         const std::vector<std::string>& AddedFolders, const TOutputConfig& Config,
                         TTakenTest Taken, TTagReader ReadTags)
    : FConfig(Config),
      FTaken(std::move(Taken)),
      FReadTags(std::move(ReadTags)),
      FSources(Sources),
      FAddedFolders(AddedFolders) {
  // The shorter constructor passes no folders; the empty strings added here mean "no tree" to
  // FolderTreeBelow.
  FAddedFolders.resize(FSources.size());
  FOutputs.resize(FSources.size());
  FActions.resize(FSources.size(), TOutputAction::Convert);
  for (std::size_t i = 0; i < FSources.size(); ++i) {
    Place(i);
    // Entered whatever the action, so a skipped name is held too. Two sources that both come to
    // out/a.mp3 get a.mp3 and a(1).mp3.
    FPlanned.insert(Key(FOutputs[i]));
  }
}

std::string TOutputPlan::FolderAndName(std::size_t Index) {
  const std::string& source = FSources[Index];
  std::string folder = OutputFolderFor(source, FConfig);
  if (FConfig.KeepFolderTree && !FConfig.ToSourceFolder) {
    const std::string tree = FolderTreeBelow(source, FAddedFolders[Index]);
    if (!tree.empty()) {
      folder = WithTrailingSeparator(std::move(folder)) + tree;
    }
  }
  folder = WithTrailingSeparator(std::move(folder));
  if (FConfig.PathPattern.empty())
    return folder + ExpandNamePattern(source, FConfig.NamePattern, LocalDateToday());
  // ReadTags is called only for a pattern with a token that needs tags. The extension passed below
  // only reserves room for its length; NumberedOutputName adds it.
  const TNamingTags tags =
      PathPatternUsesTags(FConfig.PathPattern) && FReadTags ? FReadTags(source) : TNamingTags{};
  return folder + ExpandPathPattern(source, FConfig.PathPattern, tags, FConfig.FileExt);
}

void TOutputPlan::Place(std::size_t Index) {
  const auto planned = [this](const std::string& path) { return FPlanned.count(Key(path)) > 0; };
  const std::string base = FolderAndName(Index);
  // Kept between calls, so placing a source again goes on after the numbers already found taken.
  unsigned long long& next = FNextNumber[base];
  if (FConfig.ExistingOutput == TExistingOutput::eoNumber) {
    FOutputs[Index] = NumberedOutputName(
        base, FConfig.FileExt,
        [&](const std::string& path) { return planned(path) || FTaken(path); }, next);
    FActions[Index] = TOutputAction::Convert;
    return;
  }
  // Two sources of one run never share an output; one already on disk is
  // this source's own from an earlier run.
  FOutputs[Index] = NumberedOutputName(base, FConfig.FileExt, planned, next);
  FActions[Index] = Decide(Index);
}

TOutputAction TOutputPlan::Decide(std::size_t Index) {
  const std::string& output = FOutputs[Index];
  if (!FTaken(output)) return TOutputAction::Convert;
  // File times are compared only under eoUpdate, and only for an output that is already there.
  if (FConfig.ExistingOutput != TExistingOutput::eoUpdate ||
      !SourceNewerThanOutput(FSources[Index], output))
    return TOutputAction::Skip;
  // A source of the run is never written over, whatever names it (a tag
  // pattern can name another source of the same format beside it).
  if (FSourceKeys.empty())
    for (const std::string& source : FSources) FSourceKeys.insert(Key(source));
  return FSourceKeys.count(Key(output)) ? TOutputAction::Skip : TOutputAction::Replace;
}

std::string TOutputPlan::Key(const std::string& Path) {
  const fs::path p = PathFromUtf8(Path);
  const std::string folder = PathToUtf8(p.has_parent_path() ? p.parent_path() : fs::path("."));
  // Each spelling of a folder is resolved on disk once per plan. A bare name was given the folder
  // ".", so it shares its key with "./name".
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
  if (FConfig.ExistingOutput != TExistingOutput::eoNumber) {
    FActions[Index] = Decide(Index);
  } else if (FTaken(output)) {
    // The old name stays planned: whatever took it is not ours to write.
    Place(Index);
    // Place stored the new name in the element output refers to. If a.mp3 was taken meanwhile,
    // this enters a(1).mp3, or a(2).mp3 when a(1).mp3 is planned already.
    FPlanned.insert(Key(output));
  }
  return output;
}

std::vector<std::string> PlanOutputFiles(const std::vector<std::string>& Sources,
                                         const TOutputConfig& Config) {
  // The plan is a temporary; returning by value copies its list before it is destroyed.
  return TOutputPlan(Sources, Config).Outputs();
}

std::string DescribeAction(TOutputAction Action, const std::string& Output) {
  switch (Action) {
    case TOutputAction::Convert:
      break;
    case TOutputAction::Replace:
      return "replace " + Output;
    case TOutputAction::Skip:
      return "skip: " + Output + " exists";
  }
  return Output;
}

}  // namespace tonmeld
