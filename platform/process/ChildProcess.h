// A helper program (an encoder) fed through its standard input.
//
// The program is started from an argument vector, never through a shell, so
// its arguments arrive exactly as given. We write to its standard input; its
// standard error is read all the time by a background thread, keeping only the
// last part (where the error message is), so a program that writes much there
// can never block while we block writing to it. The program is judged by its
// exit status and its error output is the message to show when it fails.
//
// Stopping early means Finish(): the input is closed and the program gets to
// end on its own; it is never killed.
//
// One thread uses an object at a time; ErrorOutput() may be called from any
// thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tonmeld::process {

enum class ChildOutput {
  Discard,  // the program's standard output goes to the null device
  Inherit,  // it shares ours
};

struct ChildOptions {
  ChildOutput standardOutput = ChildOutput::Discard;
  // NAME=value entries added to the inherited environment, replacing an
  // inherited entry of the same name (e.g. LC_ALL=C.UTF-8, without which
  // some encoders turn non-ASCII tag text into '#').
  std::vector<std::string> environment;
  // How much of the end of the standard error output is kept.
  std::size_t errorTailBytes = 16 * 1024;
  // A process group of its own: Ctrl-C in the terminal then reaches only us,
  // and we decide how the program ends (by closing its input).
  bool ownProcessGroup = false;
  // The size asked for the input pipe (0: the system's default). The system
  // may give less.
  std::size_t inputPipeBytes = 0;
  // Write never fills the input pipe up: it waits on a timer for room
  // instead. A program that reads in small pieces (lame takes 4 KiB at a
  // time) then never wakes a writer blocked on a full pipe, which would cost
  // it system time on nearly every read; and as long as the writer keeps up,
  // its reads never wait either. Without a large pipe (inputPipeBytes, as
  // given by the system) writes are plain.
  bool paceInput = false;
};

class ChildProcess {
 public:
  ChildProcess();
  // Closes the input and waits for a program still running.
  ~ChildProcess();
  ChildProcess(ChildProcess&&) noexcept;
  // Finishes the program this object held before.
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] with the arguments argv[1..]. argv[0] is used as a path
  // when it contains a slash, otherwise it is looked up on PATH. False when
  // the program cannot be started (missing, not executable, not a program);
  // Error() then says why, e.g. "/usr/bin/flac: No such file or directory".
  // Also false while a program started earlier is still running.
  bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});

  // Writes all bytes to the program's standard input (paced, see
  // ChildOptions::paceInput). False when that fails;
  // when the program has stopped reading (closed its input or ended),
  // InputClosedByChild() becomes true and every later Write fails at once.
  // Never ends the calling process with a broken-pipe signal.
  bool Write(const void* data, std::size_t bytes);

  // Closes the program's standard input, so that it sees the end of its input.
  void CloseInput();

  // Closes the input, waits for the program to end and returns ExitStatus().
  // Returns at once when there is nothing (more) to wait for.
  int Finish();

  // Started and not yet finished.
  bool Running() const;
  bool InputClosedByChild() const;
  // The exit code, or 128 + the signal number when a signal ended the program;
  // -1 before Finish() and when the program did not start.
  int ExitStatus() const;
  // The end of what the program wrote to its standard error, cut at a UTF-8
  // character boundary when it was longer than ChildOptions::errorTailBytes.
  std::string ErrorOutput() const;
  // Why Start or the last failed Write failed; empty otherwise.
  const std::string& Error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tonmeld::process
