// Subcommands of the command-line front end. Each takes the arguments after
// its own name and returns the process exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tonmeld::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

using Arguments = std::vector<std::string>;

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the usage line after the program name
  std::string_view summary;
  int (*run)(const Arguments& args);
};

int RunProbe(const Arguments& args);
int RunPresets(const Arguments& args);
int RunConvert(const Arguments& args);
int RunPlay(const Arguments& args);

// Prints the general usage text to standard error and returns kExitUsage.
int UsageError(std::string_view message);

}  // namespace tonmeld::cli
