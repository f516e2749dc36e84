// Output planning: every output name of a run is made before any file
// starts, so that a dry run, a run one file at a time and a run of several
// files at once name their outputs alike.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conversion/ConversionUnit.h"
#include "conversion/OutputNaming.h"
#include "tags/NamingTags.h"

namespace tonmeld {

// The folder Source's output goes to: the source's own folder ("." for a
// bare name) with ToSourceFolder, else OutputFolder.
std::string OutputFolderFor(const std::string& Source, const TOutputConfig& Config);

// The folders between AddedFolder and Source's own folder ("a/b" for
// AddedFolder/a/b/x.flac); empty when Source does not lie below it.
std::string FolderTreeBelow(const std::string& Source, const std::string& AddedFolder);

// Whether Source was changed after Output was (a time that cannot be read
// counts as newer: the output is made again).
bool SourceNewerThanOutput(const std::string& Source, const std::string& Output);

class TOutputPlan {
 public:
  using TTakenTest = std::function<bool(const std::string& Path)>;
  using TTagReader = std::function<TNamingTags(const std::string& Source)>;

  // Names the output of every source in list order, each dated when its
  // name is made. A name is taken when Taken says so (by default: something
  // but a folder is there) or when an earlier source of the run was given
  // it. With ExistingOutput at eoNumber a taken name gets a collision
  // number; otherwise a name taken on disk skips (or replaces) the source,
  // and only names given earlier in the run are numbered.
  TOutputPlan(const std::vector<std::string>& Sources, const TOutputConfig& Config,
              TTakenTest Taken = OutputNameTaken);
  // AddedFolders: each source's added folder (TConversionRequest); ReadTags
  // gives the tags a path pattern is expanded with.
  TOutputPlan(const std::vector<std::string>& Sources, const std::vector<std::string>& AddedFolders,
              const TOutputConfig& Config, TTakenTest Taken = OutputNameTaken,
              TTagReader ReadTags = ReadNamingTags);

  const std::vector<std::string>& Outputs() const { return FOutputs; }
  TOutputAction Action(std::size_t Index) const { return FActions.at(Index); }

  // The output of source Index just before it starts: the planned name, or
  // a new one when something took that name after the plan was made
  // (another program), never one planned for another source. Skipping or
  // replacing, the name stays and its action is decided again.
  const std::string& OutputBeforeStart(std::size_t Index);

 private:
  // The output's path without collision number and extension.
  std::string FolderAndName(std::size_t Index);
  void Place(std::size_t Index);
  TOutputAction Decide(std::size_t Index);
  std::string Key(const std::string& Path);

  const TOutputConfig FConfig;
  TTakenTest FTaken;
  TTagReader FReadTags;
  std::vector<std::string> FSources;
  std::vector<std::string> FAddedFolders;
  std::vector<std::string> FOutputs;
  std::vector<TOutputAction> FActions;
  std::set<std::string> FPlanned;     // one key per output, however its folder was spelled
  std::set<std::string> FSourceKeys;  // made when an output first would be replaced
  std::map<std::string, std::string> FFolderKeys;  // folder as spelled -> its key
  // The next collision number to try for each path without number and
  // extension: the ones before it were found taken.
  std::map<std::string, unsigned long long> FNextNumber;
};

// Every output of a run, in list order, as TOutputPlan names them.
std::vector<std::string> PlanOutputFiles(const std::vector<std::string>& Sources,
                                         const TOutputConfig& Config);

// What a dry run says after "SOURCE -> ": the output X of a conversion,
// "replace X" or "skip: X exists".
std::string DescribeAction(TOutputAction Action, const std::string& Output);

}  // namespace tonmeld
