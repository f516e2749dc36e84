// Starting helper programs (encoders, ffprobe, the command-line front end)
// from tests: always from an argument vector, never through a shell, so that
// paths with blanks or quotes need no escaping.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tonmeld::test {

struct ProcessResult {
  // The exit code; 128 + the signal number when a signal ended the program;
  // -1 when it could not be started (startError then says why).
  int exitStatus = -1;
  std::string out;  // standard output, when captured
  std::string err;  // standard error, when captured
  std::string startError;
  // The program's peak resident memory in KiB (0 when it did not run).
  long peakKiB = 0;

  bool Ok() const { return exitStatus == 0; }
};

struct RunOptions {
  // Capture standard output and error; otherwise both go to /dev/null.
  bool capture = true;
  // Extra NAME=value entries added to (or replacing in) the inherited environment.
  std::vector<std::string> environment;
};

// Runs argv[0] (looked up on PATH unless it contains a slash) with the
// arguments argv[1..], standard input from /dev/null, and waits for it.
ProcessResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// Whether `name` is an executable file on PATH.
bool ProgramOnPath(std::string_view name);

// The folder of the project's own executables in the build tree.
std::filesystem::path BinDir();

}  // namespace tonmeld::test
