// eq import: a published correction fitted to the 15 bands, printed and
// written as a preset.
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"
#include "equalizer/CorrectionFit.h"
#include "equalizer/EqResponse.h"
#include "equalizer/EqualizerUnit.h"

namespace tonmeld::cli {
namespace {

constexpr std::string_view kHelp =
    "usage: tonmeld-cli eq import FILE [-o PRESET.eqc]\n\n"
    "Reads a headphone or room correction (an EqualizerAPO configuration with\n"
    "Preamp, Filter, GraphicEQ and Include lines, or a two-column text or CSV\n"
    "file of frequency and gain in dB) and fits the 15 equalizer bands and the\n"
    "preamp to its curve at 44.1 kHz. Prints each band's gain (key, tab, dB),\n"
    "the preamp and the fit's error; the preamp is lowered where the bands\n"
    "would rise above 0 dB at any sample rate from 44.1 to 192 kHz. A file the\n"
    "reader refuses (also one with no filter) ends with its error (exit 2).\n\n"
    "options:\n"
    "  -o, --output FILE   also write the result as an equalizer preset (.eqc)\n";

constexpr Option kOptions[] = {{"-o", "--output", "a file"}};

std::string Signed(int value) {
  return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

int Run(const ParsedArguments& args) {
  if (args.operands.empty()) throw UsageError("no subcommand given (import)");
  if (args.operands[0] != "import")
    throw UsageError("unknown subcommand '" + args.operands[0] + "'");
  if (args.operands.size() < 2) throw UsageError("no correction file given");
  if (args.operands.size() > 2) throw UsageError("unexpected argument '" + args.operands[2] + "'");
  const std::string& file = args.operands[1];
  std::string output;
  for (const GivenOption& option : args.options)
    if (option.name == "--output") output = option.value;

  TImportedCorrection imported;
  try {
    imported = ImportCorrection(file);
  } catch (const ECorrectionFileError& e) {
    std::fprintf(stderr, "tonmeld-cli: eq import: %s: %s\n", file.c_str(), e.what());
    return kExitUsage;
  }
  const TCorrectionFit& fit = imported.Fit;
  for (int n = 0; n < kEqBandCount; ++n)
    std::printf("%s\t%s\n", EqBandKey(n).c_str(), Signed(fit.Gains[n]).c_str());
  std::printf("Preamp\t%s\n", Signed(fit.Preamp).c_str());
  std::printf("%s\n", FitText(fit).c_str());
  if (fit.Preamp != fit.FittedPreamp)
    std::printf("Preamp lowered by %d dB for headroom\n", fit.FittedPreamp - fit.Preamp);
  if (fit.PeakDb > kHeadroomToleranceDb)
    std::printf("Clipping risk: +%.1f dB (the preamp is at its lowest)\n", fit.PeakDb);
  if (imported.Correction.FiltersAboveNyquist > 0)
    std::printf("%d filter(s) at or above %g Hz left out\n",
                imported.Correction.FiltersAboveNyquist, kEqResponseRate / 2);

  if (!output.empty()) {
    TEqPreset preset;
    preset.Setting.Gains = fit.Gains;
    preset.Setting.Preamp = fit.Preamp;
    try {
      TEqPresetManager(DefaultPresetFolder()).WritePreset(output, preset);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tonmeld-cli: eq import: %s\n", e.what());
      return kExitFailed;
    }
    std::printf("wrote %s\n", output.c_str());
  }
  return kExitOk;
}

}  // namespace

const Command kEqCommand = {"eq",
                            "eq import FILE [-o PRESET.eqc]",
                            "fit a published correction to the equalizer",
                            kHelp,
                            kOptions,
                            Run};

}  // namespace tonmeld::cli
