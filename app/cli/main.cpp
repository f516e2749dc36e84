// tonmeld-cli: the engine, conversion and settings without a window.
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"

namespace tonmeld::cli {
namespace {

constexpr Command kCommands[] = {
    {"probe", "probe FILE...", "open each file and print its length and format", RunProbe},
    {"convert", "convert [options] FILE|FOLDER...", "convert files to FLAC, WAV or MP3",
     RunConvert},
    {"presets", "presets [--folder DIR]", "list the equalizer presets", RunPresets},
    {"play", "play [--eq FILE.eqc] [--no-eq] FILE...", "play files on the sound device", RunPlay},
};

void PrintUsage(std::FILE* out) {
  std::fputs("usage: tonmeld-cli COMMAND [ARGS...]\n\ncommands:\n", out);
  for (const auto& c : kCommands)
    std::fprintf(out, "  %-30.*s %.*s\n", static_cast<int>(c.synopsis.size()), c.synopsis.data(),
                 static_cast<int>(c.summary.size()), c.summary.data());
}

}  // namespace

int UsageError(std::string_view message) {
  if (!message.empty())
    std::fprintf(stderr, "tonmeld-cli: %.*s\n", static_cast<int>(message.size()), message.data());
  PrintUsage(stderr);
  return kExitUsage;
}

}  // namespace tonmeld::cli

int main(int argc, char** argv) {
  using namespace tonmeld::cli;
  if (argc < 2) return UsageError("no command given");
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const auto& command : kCommands)
    if (command.name == name) return command.run(Arguments(argv + 2, argv + argc));
  return UsageError("unknown command '" + name + "'");
}
