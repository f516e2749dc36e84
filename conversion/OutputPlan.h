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

namespace tonmeld {

// The folder Source's output goes to: the source's own folder ("." for a
// bare name) with ToSourceFolder, else OutputFolder.
std::string OutputFolderFor(const std::string& Source, const TOutputConfig& Config);

class TOutputPlan {
 public:
  using TTakenTest = std::function<bool(const std::string& Path)>;

  // Names the output of every source in list order with GetOutputFileName,
  // each dated when its name is made. A name is taken when Taken says so
  // (by default: something but a folder is there) or when an earlier source
  // of the run was given it.
  TOutputPlan(const std::vector<std::string>& Sources, const TOutputConfig& Config,
              TTakenTest Taken = OutputNameTaken);

  const std::vector<std::string>& Outputs() const { return FOutputs; }

  // The output of source Index just before it starts: the planned name, or
  // a new one when something took that name after the plan was made
  // (another program), never one planned for another source.
  const std::string& OutputBeforeStart(std::size_t Index);

 private:
  std::string MakeName(const std::string& Source);
  std::string Key(const std::string& Path);

  const TOutputConfig FConfig;
  TTakenTest FTaken;
  std::vector<std::string> FSources;
  std::vector<std::string> FOutputs;
  std::set<std::string> FPlanned;  // one key per output, however its folder was spelled
  std::map<std::string, std::string> FFolderKeys;  // folder as spelled -> its key
};

// Every output of a run, in list order, as TOutputPlan names them.
std::vector<std::string> PlanOutputFiles(const std::vector<std::string>& Sources,
                                         const TOutputConfig& Config);

}  // namespace tonmeld
