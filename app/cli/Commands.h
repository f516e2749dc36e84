// The command-line front end. Each subcommand is a name, its help text, the
// options it takes and one function that parses its values, makes one core
// call and reports the result. Parsing, --help, "--", option errors and
// Ctrl-C are handled here once for all of them.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tonmeld::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as a shell reports it

using Arguments = std::vector<std::string>;

// An option of a command: a switch, or one that takes the next argument as
// its value.
struct Option {
  std::string_view shortName;  // "-f", or empty
  std::string_view longName;   // "--format"
  std::string_view valueName;  // "a value", "a file", "a folder"; empty for a switch
};

// An option as given on the command line.
struct GivenOption {
  std::string_view name;  // its long name
  std::string spelling;   // as it was written ("-f" or "--format")
  std::string value;      // empty for a switch
};

struct ParsedArguments {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
};

// Bad usage a command finds in the values it was given: reported like an
// unknown option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string_view name;
  std::string_view synopsis;  // the usage line after the program name
  std::string_view summary;
  std::string_view help;  // the whole --help text, starting with the usage line
  std::span<const Option> options;
  // Runs the command; may throw UsageError.
  int (*run)(const ParsedArguments& args);
};

extern const Command kProbeCommand;
extern const Command kConvertCommand;
extern const Command kPresetsCommand;
extern const Command kPlayCommand;
extern const Command kEqCommand;

// Parses args (the arguments after the command's name) and runs the command.
// -h or --help before "--" prints the help to standard output (exit 0).
// "--" makes every later argument an operand; other arguments that start
// with "-" (but "-" itself) are options. An unknown option, a missing value
// or a UsageError prints "tonmeld-cli: NAME: message" and the help to
// standard error (exit 2).
int RunCommand(const Command& command, const Arguments& args);

// Ctrl-C while a command runs: the first one is only noted, and gives the
// terminal its default back so that a second one ends the program at once.
// The previous handling returns when the watch ends.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  static bool Interrupted();

 private:
  void (*previous_)(int) = nullptr;
};

}  // namespace tonmeld::cli
