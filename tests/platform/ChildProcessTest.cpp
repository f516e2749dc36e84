// Starting helper programs with a pipe to their standard input: what arrives,
// what happens when they stop reading or cannot start, exit statuses, the
// error output tail, the environment and descriptors they get.
//
// /bin/sh appears here only as the program under test, to give children
// simple behaviours; the arguments never pass through a shell's parser.
#include "platform/process/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Fixtures.h"

namespace tonmeld::process {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Args = std::vector<std::string>;

// sh -c script, with $0, $1, ... taken from `params`.
Args Shell(std::string script, const Args& params = {}) {
  Args argv{"/bin/sh", "-c", std::move(script)};
  // The first argument after the script becomes $0, not $1. A test that needs a file as "$1"
  // therefore passes {"sh", file}, and without parameters "sh" fills the place.
  if (params.empty()) argv.push_back("sh");
  argv.insert(argv.end(), params.begin(), params.end());
  return argv;
}

using tonmeld::test::ReadFile;

// The permissions are set after the content, as a file without write permission could not be
// filled. fs::permissions replaces all the bits, so the result does not depend on the umask.
void WriteFile(const fs::path& file, std::string_view content, fs::perms perms) {
  tonmeld::test::WriteFile(file, content);
  fs::permissions(file, perms);
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Deterministic bytes that are not all alike.
std::string PseudoRandomBytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  // The seed must not be 0: shifts and exclusive-ors keep a zero state at zero, and every byte
  // would be the same.
  std::uint64_t x = seed;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

// Writes as they come, and paced ones that keep the pipe from filling up
// (a larger pipe, refilled from half empty).
ChildOptions WriteMode(bool paced) {
  ChildOptions options;
  options.paceInput = paced;
  options.inputPipeBytes = paced ? 1024 * 1024 : 0;
  return options;
}

TEST(ChildProcess, FiftyMegabytesArriveByteExact) {
  TempDir dir;
  const fs::path out = dir.File("out.bin");
  const std::string data = PseudoRandomBytes(50 * 1024 * 1024, 0x2545F4914F6CDD1Dull);

  const struct {
    const char* what;
    bool paced;
    const char* reader;  // how the program reads
  } cases[] = {
      {"plain", false, "exec cat > \"$1\""},
      {"paced", true, "exec cat > \"$1\""},
      // Small reads, as lame makes them.
      {"paced, read 4 KiB at a time", true, "exec dd bs=4096 of=\"$1\" status=none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child;
    // The exec in the scripts replaces the shell with cat or dd, so the reader itself is the child
    // whose input and exit status are tested.
    ASSERT_TRUE(child.Start(Shell(c.reader, {"sh", out.string()}), WriteMode(c.paced)))
        << child.Error();
    EXPECT_TRUE(child.Running());
    // Pieces of changing sizes, some far larger than the pipe.
    std::size_t offset = 0, piece = 1;
    // The sizes run 1, 8, 57, 400, 2801, 19608, 137257, 960800, then wrap at the modulus to
    // 725583. The + 1 keeps a piece from ever being empty, and min cuts the last one to what is
    // left.
    while (offset < data.size()) {
      const std::size_t n = std::min(piece, data.size() - offset);
      ASSERT_TRUE(child.Write(data.data() + offset, n)) << child.Error();
      offset += n;
      piece = piece * 7 % 1000003 + 1;
    }
    EXPECT_EQ(child.Finish(), 0) << child.ErrorOutput();
    EXPECT_FALSE(child.Running());

    const std::string written = ReadFile(out);
    // The size is compared first. The contents go through == inside EXPECT_TRUE because EXPECT_EQ
    // would print both 50 MB strings when they differ.
    ASSERT_EQ(written.size(), data.size());
    EXPECT_TRUE(written == data) << "the bytes differ";
  }
}

// Counts the signals that reached the handler, so the test can show that the writes really were
// disturbed. The handler does nothing but this atomic increment, as little else is allowed in one.
std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

TEST(ChildProcess, WritesInterruptedBySignalsLoseNothing) {
  // A handler without SA_RESTART makes a blocked write return early: with
  // EINTR, or with a partial count when some bytes went through already.
  struct sigaction action {
  }, oldAction{};
  // The struct is zeroed, so sa_flags has no SA_RESTART and the kernel does not resume an
  // interrupted write by itself.
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &oldAction), 0);

  TempDir dir;
  const fs::path out = dir.File("out.bin");
  const std::string data = PseudoRandomBytes(16 * 1024 * 1024, 99);
  ChildProcess child;
  ASSERT_TRUE(child.Start(Shell("exec cat > \"$1\"", {"sh", out.string()}))) << child.Error();

  // The signals are aimed at this thread with pthread_kill. Sent to the whole process, they could
  // be handled by the other thread and leave the write alone.
  const pthread_t writer = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(writer, SIGUSR1);
      sched_yield();
    }
  });
  // A flag and not an ASSERT in the loop: returning from the test here would destroy a thread that
  // is still joinable, which ends the whole program.
  bool written = true;
  // Four writes of 4 MiB, which divide the 16 MiB exactly, so that no piece reaches past the end.
  // Each is far larger than a pipe and has to block many times.
  for (std::size_t offset = 0; offset < data.size() && written; offset += 4 * 1024 * 1024)
    written = child.Write(data.data() + offset, 4 * 1024 * 1024);
  // The interrupter must be stopped and joined before the old handler returns. The default action
  // of SIGUSR1 is to end the process, so one late signal would take the test program with it.
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &oldAction, nullptr);

  EXPECT_TRUE(written) << child.Error();
  // Without this the test could pass although no signal ever came.
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(child.Finish(), 0);
  const std::string received = ReadFile(out);
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the bytes differ";
}

// The calling thread's SIGPIPE setup around a Write that meets a closed pipe.
enum class PipeSignal { Default, Ignored, Blocked, BlockedAndPending };

// What a Write could leave changed about SIGPIPE: the process-wide handler, the calling thread's
// mask and a signal still waiting.
struct SignalState {
  void (*handler)(int) = nullptr;
  bool blocked = false;
  bool pending = false;
};

// Only reads. With a null new action or a null new mask, sigaction and pthread_sigmask report the
// present state and change nothing. The set is then reused for the pending signals.
SignalState CurrentSigpipeState() {
  SignalState s;
  struct sigaction action {};
  sigaction(SIGPIPE, nullptr, &action);
  s.handler = action.sa_handler;
  sigset_t set;
  pthread_sigmask(SIG_SETMASK, nullptr, &set);
  s.blocked = sigismember(&set, SIGPIPE) == 1;
  sigpending(&set);
  s.pending = sigismember(&set, SIGPIPE) == 1;
  return s;
}

TEST(ChildProcess, ChildThatStopsReadingMakesWriteFailWithoutASignal) {
  const struct {
    const char* name;
    PipeSignal setup;
  } cases[] = {
      {"default disposition", PipeSignal::Default},
      {"ignored", PipeSignal::Ignored},
      {"blocked by the caller", PipeSignal::Blocked},
      {"blocked and already pending", PipeSignal::BlockedAndPending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction oldAction {};
    // Handler and mask are saved before either is touched and put back at the end of the round, so
    // each case starts from the same state.
    sigaction(SIGPIPE, nullptr, &oldAction);
    sigset_t oldMask, pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_SETMASK, nullptr, &oldMask);

    // The default disposition would end this test program if a SIGPIPE got through.
    signal(SIGPIPE, c.setup == PipeSignal::Ignored ? SIG_IGN : SIG_DFL);
    if (c.setup == PipeSignal::Blocked || c.setup == PipeSignal::BlockedAndPending)
      pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    // Raised only after the signal was blocked, so it stays pending. Unblocked, with the default
    // disposition, it would end the program on the spot.
    if (c.setup == PipeSignal::BlockedAndPending) pthread_kill(pthread_self(), SIGPIPE);
    const SignalState before = CurrentSigpipeState();

    // A paced write must not wait for room forever once nobody reads.
    for (const bool paced : {false, true}) {
      SCOPED_TRACE(paced ? "paced" : "plain");
      ChildProcess child;
      // head takes ten bytes and exits, which closes the reading end of the pipe while this side
      // still writes.
      ASSERT_TRUE(child.Start({"head", "-c", "10"}, WriteMode(paced))) << child.Error();
      const std::string chunk(64 * 1024, 'x');
      bool failed = false;
      // The first chunks may still fit into the pipe before head has gone, so the failure can come
      // late. 1024 chunks of 64 KiB are 64 MiB, far more than even the 1 MiB pipe of the paced
      // case holds.
      for (int i = 0; i < 1024 && !failed; ++i) failed = !child.Write(chunk.data(), chunk.size());
      EXPECT_TRUE(failed);
      // Tells this failure from others: the child closed the pipe. Further writes fail as well,
      // and the exit status is still head's own 0.
      EXPECT_TRUE(child.InputClosedByChild());
      EXPECT_FALSE(child.Write("y", 1));
      EXPECT_EQ(child.Finish(), 0) << child.ErrorOutput();
    }

    const SignalState after = CurrentSigpipeState();
    EXPECT_EQ(after.handler, before.handler);
    EXPECT_EQ(after.blocked, before.blocked);
    // A signal that was pending before belongs to someone else and stays.
    EXPECT_EQ(after.pending, c.setup == PipeSignal::BlockedAndPending);

    // The test's own pending signal is taken out with a zero timeout before the mask is restored.
    // Otherwise unblocking would deliver it under the default disposition.
    if (after.pending) {
      const timespec noWait{};
      sigtimedwait(&pipeSet, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldAction, nullptr);
  }
}

TEST(ChildProcess, ProgramThatCannotStartIsReportedByStart) {
  TempDir dir;
  const fs::path plain = dir.File("plain.txt");
  WriteFile(plain, "#!/bin/sh\nexit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  // The literal is split because "\x7fE" would be read as one longer hex escape. The length is
  // given because the text contains null bytes: 1 + 11 + 3 makes 15.
  const fs::path garbage = dir.File("garbage");
  WriteFile(garbage,
            std::string("\x7f"
                        "ELF garbage\0\0\0",
                        15),
            fs::perms::owner_all);

  // Each error is a fragment to be found in the message, not the whole of it. The cases cover a
  // missing file, a folder, a file without execute permission, a path below a plain file, a file
  // in no known format and an empty argument list.
  const struct {
    Args argv;
    std::string_view error;
  } cases[] = {
      {{(dir.Path() / "missing").string()}, "No such file or directory"},
      {{(dir.Path() / "missing" / "prog").string()}, "No such file or directory"},
      {{"tonmeld-no-such-program-on-path", "x"}, "No such file or directory"},
      {{""}, "No such file or directory"},
      {{dir.Path().string()}, "Permission denied"},
      {{plain.string()}, "Permission denied"},
      {{(plain / "below-a-file").string()}, "Not a directory"},
      {{garbage.string()}, "Exec format error"},
      {{}, "no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? std::string("(no argv)") : c.argv[0]);
    ChildProcess child;
    EXPECT_FALSE(child.Start(c.argv));
    EXPECT_TRUE(Contains(child.Error(), c.error)) << child.Error();
    // The message also names the program as it was asked for. The case without arguments has no
    // name to look for.
    if (!c.argv.empty()) {
      EXPECT_TRUE(Contains(child.Error(), c.argv[0])) << child.Error();
    }
    // After a failed start the object answers as if nothing had run: writes fail, and Finish
    // returns -1 at once, as there is no child to wait for.
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.Write("x", 1));
    EXPECT_EQ(child.Finish(), -1);
    EXPECT_EQ(child.ExitStatus(), -1);
    EXPECT_EQ(child.ErrorOutput(), "");
  }
}

TEST(ChildProcess, ProgramNamesWithoutASlashAreLookedUpOnPath) {
  TempDir dir;
  const fs::path notRunnable = dir.File("a"), runnable = dir.File("b"), empty = dir.File("c");
  fs::create_directories(notRunnable);
  fs::create_directories(runnable);
  fs::create_directories(empty);
  // Exits with 8 while the runnable one exits with 9, so the status tells which file was started.
  WriteFile(notRunnable / "tonmeld-prog", "#!/bin/sh\nexit 8\n",
            fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(runnable / "tonmeld-prog", "#!/bin/sh\nexit 9\n", fs::perms::owner_all);
  fs::create_directories(empty / "tonmeld-prog");  // a folder is no program

  // An entry that cannot be run does not end the search: with the folders a and b in PATH, the
  // program in b still starts and gives 9. When no candidate can be run, having met one shows as
  // "Permission denied" and not as a missing file.
  const struct {
    std::string path;
    std::optional<int> status;  // none: Start fails
    std::string_view error;
  } cases[] = {
      {notRunnable.string() + ":" + runnable.string(), 9, ""},
      {runnable.string() + ":" + notRunnable.string(), 9, ""},
      {empty.string() + ":" + runnable.string(), 9, ""},
      {notRunnable.string(), std::nullopt, "Permission denied"},
      {empty.string(), std::nullopt, "Permission denied"},
      {(dir.Path() / "none").string(), std::nullopt, "No such file or directory"},
  };
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // PATH is changed for the one call and put back before the first assertion, so that a failing
    // case cannot leave it changed for the tests that follow.
    setenv("PATH", c.path.c_str(), 1);
    ChildProcess child;
    const bool started = child.Start({"tonmeld-prog"});
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_EQ(started, c.status.has_value()) << child.Error();
    if (started) {
      EXPECT_EQ(child.Finish(), *c.status);
    } else {
      EXPECT_TRUE(Contains(child.Error(), c.error)) << child.Error();
    }
  }
}

TEST(ChildProcess, ExitStatusAndErrorOutput) {
  // A program ended by a signal counts as 128 plus the signal's number, as shells report it:
  // SIGTERM is 15 and gives 143, SIGKILL is 9 and gives 137. The octal bytes of the last case are
  // ü and ß in UTF-8.
  const struct {
    const char* script;
    bool feedInput;
    int status;
    std::string_view errorOutput;
  } cases[] = {
      {"cat >/dev/null", true, 0, ""},
      {"cat >/dev/null; echo oops >&2; exit 3", true, 3, "oops\n"},
      {"echo early >&2; exit 1", false, 1, "early\n"},
      {"printf 'a\\nb' >&2; exit 255", false, 255, "a\nb"},
      {"kill -TERM $$", false, 128 + SIGTERM, ""},
      {"kill -KILL $$", false, 128 + SIGKILL, ""},
      {"cat >/dev/null; printf 'Gr\\303\\274\\303\\237e' >&2; exit 2", true, 2, "Grüße"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child;
    ASSERT_TRUE(child.Start(Shell(c.script))) << child.Error();
    // -1 until Finish has collected the status, even if the program has already ended.
    EXPECT_EQ(child.ExitStatus(), -1);
    // Only scripts that read are fed. The others may be gone before the write, which would then
    // fail and say nothing about the status.
    if (c.feedInput) {
      EXPECT_TRUE(child.Write("some input\n", 11));
    }
    EXPECT_EQ(child.Finish(), c.status);
    EXPECT_EQ(child.ExitStatus(), c.status);
    EXPECT_EQ(child.ErrorOutput(), c.errorOutput);
  }
}

std::string Numbers(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
  return text;
}

TEST(ChildProcess, MuchErrorOutputWhileWeWriteNeitherBlocksNorLosesTheTail) {
  // About 1.3 MB on standard error, before, after and while reading the input.
  const std::string all = Numbers(200000);
  // The numbers make 1288895 bytes, and the subtraction needs them to be no fewer than the default
  // tail length. What is expected is exactly the last bytes, whatever came before them.
  const std::string tail = all.substr(all.size() - ChildOptions{}.errorTailBytes);
  const char* scripts[] = {
      "seq 1 200000 >&2; cat >/dev/null",
      "cat >/dev/null; seq 1 200000 >&2",
      "seq 1 200000 >&2 & cat >/dev/null; wait",
  };
  const std::string chunk = PseudoRandomBytes(256 * 1024, 7);
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ChildProcess child;
    ASSERT_TRUE(child.Start(Shell(script))) << child.Error();
    // 32 pieces of 256 KiB are 8 MiB, more than a default pipe takes, so writing has to wait for
    // the script. The first script reads nothing until its errors are out: if nobody emptied the
    // error pipe meanwhile, both sides would wait for each other.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(child.Write(chunk.data(), chunk.size()));
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(child.ErrorOutput(), tail);
  }
}

TEST(ChildProcess, ErrorTailStartsOnACharacterBoundary) {
  // Each "ü" is two bytes. The last 101 of 2000 bytes begin with the second half of a character,
  // which is dropped and leaves 50 whole ones; of 3 bytes one character is left, of 1 byte none.
  // Where less was written than the limit, all of it is kept.
  const struct {
    std::size_t tailBytes;
    int characters;  // two-byte characters written
    std::size_t expectedCharacters;
  } cases[] = {
      {101, 1000, 50}, {100, 1000, 50}, {3, 1000, 1}, {1, 1000, 0},
      {101, 10, 10},   {100, 50, 50},   {0, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tailBytes) + " bytes kept of " +
                 std::to_string(2 * c.characters));
    ChildOptions options;
    options.errorTailBytes = c.tailBytes;
    ChildProcess child;
    // %.0s takes an argument and prints nothing of it, and printf repeats its format until the
    // arguments are used up. Each number from seq therefore gives one "ü".
    ASSERT_TRUE(child.Start(
        Shell("printf '\\303\\274%.0s' $(seq " + std::to_string(c.characters) + ") >&2"), options))
        << child.Error();
    EXPECT_EQ(child.Finish(), 0);
    std::string expected;
    for (std::size_t i = 0; i < c.expectedCharacters; ++i) expected += "ü";
    EXPECT_EQ(child.ErrorOutput(), expected);
  }
}

TEST(ChildProcess, FinishDoesNotWaitForWhatTheProgramLeftRunning) {
  // The background job keeps the error pipe open after the program ended, so
  // that pipe never reports its end while the job waits for the FIFO.
  TempDir dir;
  const fs::path fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ChildProcess child;
  ASSERT_TRUE(
      child.Start(Shell("(read x < \"$1\") & echo message >&2; exit 3", {"sh", fifo.string()})))
      << child.Error();
  // Lets the background job end: opening for writing waits for its reader.
  struct Release {
    const fs::path& fifo;
    // release is declared after child and dir, so it is destroyed before them. The background job
    // is let go while the FIFO still exists, and also when one of the checks below fails.
    ~Release() {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    }
  } release{fifo};

  // Returns with the program's own status although the error pipe is still open, and what was
  // written before the end is not lost.
  EXPECT_EQ(child.Finish(), 3);
  EXPECT_EQ(child.ErrorOutput(), "message\n");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ChildProcess, EnvironmentEntriesAreAddedReplacedOrRemoved) {
  TempDir dir;
  const fs::path out = dir.File("env.txt");
  // Set in this process before Start, as they stand for what a child inherits. They are removed
  // again right after it and before the first assertion, so later tests never see them.
  setenv("TONMELD_INHERITED", "yes", 1);
  setenv("TONMELD_REPLACED", "old", 1);
  setenv("TONMELD_REMOVED", "gone", 1);
  ChildOptions options;
  // An entry with '=' adds or replaces a variable, and one without removes it. Only the first '='
  // separates, so the value "a b=c" keeps its own. Of two entries for one name the last wins.
  options.environment = {"LC_ALL=C.UTF-8",  "TONMELD_REPLACED=new", "TONMELD_ADDED=a b=c",
                         "TONMELD_REMOVED", "TONMELD_TWICE=1",      "TONMELD_TWICE=2"};
  ChildProcess child;
  const bool started = child.Start(Shell("env > \"$1\"", {"sh", out.string()}), options);
  unsetenv("TONMELD_INHERITED");
  unsetenv("TONMELD_REPLACED");
  unsetenv("TONMELD_REMOVED");
  ASSERT_TRUE(started) << child.Error();
  ASSERT_EQ(child.Finish(), 0) << child.ErrorOutput();

  const std::vector<std::string> lines = Lines(ReadFile(out));
  // Counts lines by prefix because a lookup by name would hide a second entry for the same
  // variable. One hit means it was replaced and not merely added again.
  const auto count = [&](std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  const auto has = [&](std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("LC_ALL=C.UTF-8"));
  EXPECT_EQ(count("LC_ALL="), 1);
  EXPECT_TRUE(has("TONMELD_INHERITED=yes"));
  EXPECT_TRUE(has("TONMELD_REPLACED=new"));
  EXPECT_EQ(count("TONMELD_REPLACED="), 1);
  EXPECT_TRUE(has("TONMELD_ADDED=a b=c"));
  EXPECT_EQ(count("TONMELD_REMOVED"), 0);
  EXPECT_TRUE(has("TONMELD_TWICE=2"));
  EXPECT_EQ(count("TONMELD_TWICE="), 1);
}

// The bits of a "SigIgn:" or "SigBlk:" line of /proc/<pid>/status.
std::uint64_t SignalMask(const std::string& status, std::string_view field) {
  // The value is hexadecimal, and stoull skips the tab before it. Signal n is bit n - 1: SIGPIPE
  // is 13, so a mask of 1000 means SIGPIPE alone.
  for (const std::string& line : Lines(status))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
  ADD_FAILURE() << field << " missing in:\n" << status;
  // A function with a result cannot use ASSERT. All bits set makes the callers' checks for a
  // cleared bit fail too, so a missing line never looks like a good mask.
  return ~std::uint64_t{0};
}

TEST(ChildProcess, ChildStartsWithDefaultSigpipeAndNoBlockedSignals) {
  TempDir dir;
  const fs::path out = dir.File("status.txt");
  struct sigaction oldAction {};
  sigaction(SIGPIPE, nullptr, &oldAction);
  sigset_t oldMask, block;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  sigaddset(&block, SIGUSR1);

  // An ignored signal and the signal mask both survive exec. A child started from this state would
  // inherit them unless Start resets them.
  signal(SIGPIPE, SIG_IGN);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);
  ChildProcess child;
  // cp reports its own state; a shell in between could reset the mask itself.
  const bool started = child.Start({"cp", "/proc/self/status", out.string()});
  // Restored before the first assertion, so that a failure does not leave SIGPIPE ignored or the
  // signals blocked for the next tests.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &oldAction, nullptr);
  ASSERT_TRUE(started) << child.Error();
  ASSERT_EQ(child.Finish(), 0);

  const std::string status = ReadFile(out);
  const auto bit = [](int signal) { return std::uint64_t{1} << (signal - 1); };
  EXPECT_EQ(SignalMask(status, "SigIgn:") & bit(SIGPIPE), 0u);
  EXPECT_EQ(SignalMask(status, "SigBlk:") & (bit(SIGPIPE) | bit(SIGUSR1)), 0u);
}

TEST(ChildProcess, AFirstChildSeesTheEndOfItsInputWhileASecondOneRuns) {
  // Had the second child inherited the first one's pipe, the first would
  // never see the end of its input and Finish would not return.
  TempDir dir;
  const fs::path out = dir.File("first.txt");
  ChildProcess first, second;
  // The order matters: the second program is started while this process holds the first one's pipe
  // open for writing, which is when it could inherit it.
  ASSERT_TRUE(first.Start(Shell("cat > \"$1\"", {"sh", out.string()}))) << first.Error();
  ASSERT_TRUE(first.Write("first\n", 6));
  ASSERT_TRUE(second.Start(Shell("cat >/dev/null"))) << second.Error();
  ASSERT_TRUE(second.Write("second\n", 7));

  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(ReadFile(out), "first\n");
  // Finishing the first must leave the second alone, with its pipe still open for more input.
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(second.Write("more\n", 5));
  EXPECT_EQ(second.Finish(), 0);
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  TempDir dir;
  const fs::path out = dir.File("args.bin");
  const fs::path marker = dir.File("marker");
  // Quotes, blanks, line breaks, patterns and an empty argument, and three that would create the
  // marker file if a shell ever took them as commands.
  const Args arguments = {
      "plain",
      "with blanks  inside ",
      "",
      "\"double\" 'single'",
      "$(touch " + marker.string() + ")",
      "`touch " + marker.string() + "`",
      "; touch " + marker.string() + " | & ",
      "line\nbreak\r\n",
      "tab\there",
      "back\\slash\\",
      "\\\"",
      "* ? [a-z] ~ $HOME ${PATH}",
      "Grüße 𝄞",
      "-n",
  };
  // The output file is $0 here, so that "$@" holds only the arguments under test. Each is ended
  // with a null byte, the one character an argument cannot contain, as some of them have line
  // breaks inside.
  Args argv = Shell("printf '%s\\0' \"$@\" > \"$0\"", {out.string()});
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  ChildProcess child;
  ASSERT_TRUE(child.Start(argv)) << child.Error();
  ASSERT_EQ(child.Finish(), 0) << child.ErrorOutput();

  Args received;
  const std::string text = ReadFile(out);
  // Takes what lies before each null byte. Two in a row give an empty string, which keeps the
  // empty argument, and the find in the condition ends the loop after the last one.
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1)
    received.push_back(text.substr(start, end - start));
  EXPECT_EQ(received, arguments);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ChildProcess, StandardOutputIsDiscardedOrInherited) {
  char ours[4096] = {};
  // The link's text tells what descriptor 1 is, be it a terminal, a pipe or a file, so an
  // inherited output must show the same text in the child. readlink adds no null byte, which is
  // why n is used as the length below.
  const ssize_t n = readlink("/proc/self/fd/1", ours, sizeof ours - 1);
  ASSERT_GT(n, 0);
  const struct {
    ChildOutput output;
    std::string expected;
  } cases[] = {
      {ChildOutput::Discard, "/dev/null"},
      {ChildOutput::Inherit, std::string(ours, static_cast<std::size_t>(n))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ChildOptions options;
    options.standardOutput = c.output;
    ChildProcess child;
    // Read in a subshell, so that the shell's own descriptor 1 is the one seen.
    ASSERT_TRUE(
        child.Start(Shell("target=$(readlink /proc/$$/fd/1); printf %s \"$target\" >&2"), options))
        << child.Error();
    EXPECT_EQ(child.Finish(), 0);
    EXPECT_EQ(child.ErrorOutput(), c.expected);
  }
}

TEST(ChildProcess, DestructorClosesTheInputAndWaits) {
  TempDir dir;
  const fs::path out = dir.File("done.txt");
  {
    ChildProcess child;
    // cat ends only at the end of its input, and "done" is written after that. The file is
    // complete right after the block only if the destructor both closed the pipe and waited.
    ASSERT_TRUE(child.Start(Shell("cat >/dev/null; echo done > \"$1\"", {"sh", out.string()})))
        << child.Error();
    ASSERT_TRUE(child.Write("abc", 3));
  }
  EXPECT_EQ(ReadFile(out), "done\n");
}

TEST(ChildProcess, CloseInputEndsTheInputButNotTheProgram) {
  TempDir dir;
  const fs::path out = dir.File("out.txt");
  ChildProcess child;
  ASSERT_TRUE(child.Start(Shell("cat > \"$1\"; exit 4", {"sh", out.string()}))) << child.Error();
  ASSERT_TRUE(child.Write("abc", 3));
  // Writing nothing succeeds while the input is open.
  EXPECT_TRUE(child.Write("", 0));
  child.CloseInput();
  // Still true, although the program may already be ending by itself: it counts as running until
  // Finish.
  EXPECT_TRUE(child.Running());
  // This write fails because we closed the input, so InputClosedByChild stays false and the
  // failure is not put down to the program.
  EXPECT_FALSE(child.Write("d", 1));
  EXPECT_FALSE(child.InputClosedByChild());
  EXPECT_EQ(child.Finish(), 4);
  EXPECT_EQ(ReadFile(out), "abc");
}

TEST(ChildProcess, FinishIsFinalAndTheObjectCanStartAgain) {
  ChildProcess child;
  ASSERT_TRUE(child.Start(Shell("cat >/dev/null; echo first >&2; exit 5"))) << child.Error();
  EXPECT_TRUE(child.Error().empty());
  // A second Start is refused while a program runs, and the refusal leaves that program as it was:
  // the status 5 and the text "first" below are its own.
  EXPECT_FALSE(child.Start(Shell("exit 0")));
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.Finish(), 5);
  // The child can be waited for only once, so a second Finish has to return the remembered status.
  EXPECT_EQ(child.Finish(), 5);
  EXPECT_FALSE(child.Running());
  EXPECT_FALSE(child.Write("x", 1));
  EXPECT_EQ(child.ErrorOutput(), "first\n");

  ASSERT_TRUE(child.Start(Shell("cat >/dev/null; echo second >&2; exit 6"))) << child.Error();
  // Starting again clears what the earlier run left: the error text, the exit status, which is
  // back to -1, and the error output, which later holds "second" alone.
  EXPECT_TRUE(child.Error().empty());
  EXPECT_EQ(child.ExitStatus(), -1);
  EXPECT_TRUE(child.Write("x", 1));
  EXPECT_EQ(child.Finish(), 6);
  EXPECT_EQ(child.ErrorOutput(), "second\n");
}

TEST(ChildProcess, MovingKeepsTheProgramAndAssigningFinishesTheOldOne) {
  TempDir dir;
  const fs::path out = dir.File("old.txt");
  ChildProcess a;
  ASSERT_TRUE(a.Start(Shell("cat >/dev/null; exit 7"))) << a.Error();
  // The running program goes over to b with its pipe. a is left as if it had never started one:
  // writes fail and Finish gives -1.
  ChildProcess b(std::move(a));
  EXPECT_TRUE(b.Running());
  EXPECT_FALSE(a.Running());  // NOLINT(bugprone-use-after-move): a moved-from object is empty
  EXPECT_FALSE(a.Write("x", 1));
  EXPECT_EQ(a.Finish(), -1);
  EXPECT_TRUE(b.Write("x", 1));

  ChildProcess c;
  ASSERT_TRUE(c.Start(Shell("cat >/dev/null; echo old > \"$1\"", {"sh", out.string()})))
      << c.Error();
  // The program c had until now waits for the end of its input, so the assignment must close that
  // pipe and wait before it takes over b's. Only then is old.txt sure to be complete on the next
  // line.
  c = std::move(b);
  EXPECT_EQ(ReadFile(out), "old\n");
  EXPECT_TRUE(c.Running());
  // 7 is the status of the program first started through a, which has now been moved twice.
  EXPECT_EQ(c.Finish(), 7);

  // A moved-from object can start a program of its own.
  ASSERT_TRUE(a.Start(Shell("exit 2"))) << a.Error();
  EXPECT_EQ(a.Finish(), 2);
}

}  // namespace
}  // namespace tonmeld::process
