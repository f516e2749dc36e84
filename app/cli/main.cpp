// tonmeld-cli: the engine, conversion and settings without a window.
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"
#include "common/ProcessMemory.h"

namespace tonmeld::cli {
namespace {

const Command* const kCommands[] = {&kProbeCommand, &kConvertCommand, &kPresetsCommand,
                                    &kPlayCommand, &kEqCommand};

void PrintUsage(std::FILE* out) {
  std::fputs("usage: tonmeld-cli COMMAND [ARGS...]\n\ncommands:\n", out);
  for (const Command* c : kCommands)
    std::fprintf(out, "  %-30.*s %.*s\n", static_cast<int>(c->synopsis.size()), c->synopsis.data(),
                 static_cast<int>(c->summary.size()), c->summary.data());
}

int GeneralUsageError(const std::string& message) {
  std::fprintf(stderr, "tonmeld-cli: %s\n", message.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

}  // namespace
}  // namespace tonmeld::cli

int main(int argc, char** argv) {
  using namespace tonmeld::cli;
  tonmeld::ReuseLargeBlocks();
  if (argc < 2) return GeneralUsageError("no command given");
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  for (const Command* command : kCommands)
    if (command->name == name) return RunCommand(*command, Arguments(argv + 2, argv + argc));
  return GeneralUsageError("unknown command '" + name + "'");
}
