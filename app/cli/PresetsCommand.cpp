// presets: the equalizer presets in the order the preset box offers them.
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"
#include "equalizer/EqualizerUnit.h"

namespace tonmeld::cli {

int RunPresets(const Arguments& args) {
  std::string folder = DefaultPresetFolder();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--folder" && i + 1 < args.size()) {
      folder = args[++i];
    } else if (args[i] == "-h" || args[i] == "--help") {
      std::puts(
          "usage: tonmeld-cli presets [--folder DIR]\n\n"
          "Prints, tab-separated, per preset in preset order: index, name, the 15 band\n"
          "gains (30 Hz first) and the preamp, in dB.");
      return kExitOk;
    } else {
      return UsageError("presets: unexpected argument '" + args[i] + "'");
    }
  }
  TEqPresetArray presets;
  TEqPresetManager(folder).LoadPresets(presets);
  for (const TEqPreset& p : presets) {
    std::printf("%d\t%s", p.Index, p.Name.c_str());
    for (const int gain : p.Gains) std::printf("\t%d", gain);
    std::printf("\t%d\n", p.Preamp);
  }
  return kExitOk;
}

}  // namespace tonmeld::cli
