// presets: the equalizer presets in the order the preset box offers them.
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"
#include "equalizer/EqualizerUnit.h"

namespace tonmeld::cli {
namespace {

constexpr std::string_view kHelp =
    "usage: tonmeld-cli presets [--folder DIR]\n\n"
    "Prints, tab-separated, per preset in preset order: index, name, the 15 band\n"
    "gains (30 Hz first) and the preamp, in dB.\n";

constexpr Option kOptions[] = {{"", "--folder", "a folder"}};

int Run(const ParsedArguments& args) {
  if (!args.operands.empty())
    throw UsageError("unexpected argument '" + args.operands.front() + "'");
  std::string folder = DefaultPresetFolder();
  for (const GivenOption& option : args.options)
    if (option.name == "--folder") folder = option.value;

  TEqPresetArray presets;
  TEqPresetManager(folder).LoadPresets(presets);
  for (const TEqPreset& p : presets) {
    std::printf("%d\t%s", p.Index, p.Name.c_str());
    for (const int gain : p.Setting.Gains) std::printf("\t%d", gain);
    std::printf("\t%d\n", p.Setting.Preamp);
  }
  return kExitOk;
}

}  // namespace

const Command kPresetsCommand = {
    "presets", "presets [--folder DIR]", "list the equalizer presets", kHelp, kOptions, Run};

}  // namespace tonmeld::cli
