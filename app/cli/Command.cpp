// What every subcommand shares: argument parsing, help, option errors and
// Ctrl-C.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "app/cli/Commands.h"

namespace tonmeld::cli {
namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) {
  g_interrupted = true;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

bool IsHelp(const std::string& a) { return a == "-h" || a == "--help"; }

const Option* FindOption(const Command& command, const std::string& spelling) {
  for (const Option& option : command.options)
    if (spelling == option.longName || (!option.shortName.empty() && spelling == option.shortName))
      return &option;
  return nullptr;
}

ParsedArguments Parse(const Command& command, const Arguments& args) {
  ParsedArguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      parsed.operands.insert(parsed.operands.end(),
                             args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      parsed.operands.push_back(a);
      continue;
    }
    const Option* option = FindOption(command, a);
    if (!option) throw UsageError("unknown option '" + a + "'");
    GivenOption given{option->longName, a, {}};
    if (!option->valueName.empty()) {
      if (i + 1 >= args.size()) throw UsageError(a + " needs " + std::string(option->valueName));
      given.value = args[++i];
    }
    parsed.options.push_back(std::move(given));
  }
  return parsed;
}

}  // namespace

int RunCommand(const Command& command, const Arguments& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (IsHelp(a)) {
      std::fwrite(command.help.data(), 1, command.help.size(), stdout);
      return kExitOk;
    }
  }
  try {
    return command.run(Parse(command, args));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "tonmeld-cli: %.*s: %s\n", static_cast<int>(command.name.size()),
                 command.name.data(), e.what());
    std::fwrite(command.help.data(), 1, command.help.size(), stderr);
    return kExitUsage;
  }
}

InterruptWatch::InterruptWatch() {
  g_interrupted = false;
  previous_ = std::signal(SIGINT, OnInterrupt);
  if (previous_ == SIG_ERR) previous_ = SIG_DFL;
}

InterruptWatch::~InterruptWatch() { std::signal(SIGINT, previous_); }

bool InterruptWatch::Interrupted() { return g_interrupted; }

}  // namespace tonmeld::cli
