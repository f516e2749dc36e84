// Helpers shared by the benchmarks: starting and timing child processes, the
// input cache folder, the generated test signal, statistics over repetitions
// and the pieces of the Markdown summaries.

#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace tonmeld::bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

// CPU seconds of a clock such as CLOCK_THREAD_CPUTIME_ID.
double CpuSeconds(clockid_t clock);
// User plus system seconds of a resource usage record.
double CpuSeconds(const rusage& ru);

// ---------------------------------------------------------------------------
// Child processes

std::string JoinArgs(const std::vector<std::string>& args);

// Where a child's standard streams go. A descriptor of -1 means /dev/null;
// an empty error path leaves standard error attached to ours.
struct ChildIo {
  int in = -1;
  int out = -1;
  std::string errorFile;
};

// Starts a program from PATH; throws when it cannot be started.
pid_t Spawn(const std::vector<std::string>& args, const ChildIo& io = {});

struct ExitInfo {
  int code = -1;  // exit status, 128 + the signal number when killed
  double cpuSeconds = 0.0;
  long maxRssKiB = 0;  // the child's, or of a descendant it waited for if larger
};

ExitInfo Wait(pid_t pid, const std::string& name);

// A text file without its trailing line breaks, shortened to its last
// thousand characters.
std::string ReadTextFile(const std::filesystem::path& path);

// Runs one program to completion; throws when it fails, with its error output
// when that was captured.
ExitInfo RunChecked(const std::vector<std::string>& args, const ChildIo& io = {});

// An exit together with the wall seconds from before the start of the
// program until it had ended.
struct TimedExit : ExitInfo {
  double wallSeconds = 0.0;
};

// Runs one program to completion and times it, start-up included; throws only
// when it cannot be started or waited for.
TimedExit RunTimed(const std::vector<std::string>& args, const ChildIo& io = {});

// RunTimed as one benchmark iteration: sets the iteration time to the wall
// seconds. When the program cannot be run, skips the benchmark with the
// reason and returns nothing.
std::optional<TimedExit> RunTimedIteration(benchmark::State& state,
                                           const std::vector<std::string>& args);

// ---------------------------------------------------------------------------
// Other work on the machine

// Busy and total CPU seconds of the whole machine so far, from /proc/stat.
struct MachineCpu {
  double busy = 0.0;
  double total = 0.0;
};

MachineCpu ReadMachineCpu();

// Before a measurement: waits (two seconds at most) until the rest of the
// machine has been nearly idle for a moment, so that fewer repetitions fall
// on a busy period.
void WaitForQuiet();

// CPU cores that work other than the measured job used on average while it
// ran: the machine's busy time less the job's own CPU time, over wall time.
double OtherCores(const MachineCpu& before, const MachineCpu& after, double jobCpu, double wall);

// The load averages of the last one, five and fifteen minutes.
std::string LoadAverages();

// ---------------------------------------------------------------------------
// Input files

// $TONMELD_BENCH_CACHE, else $TMPDIR/tonmeld-bench, else /tmp/tonmeld-bench.
std::filesystem::path CacheDir();

// $TMPDIR, else /tmp.
std::filesystem::path TempRoot();

bool NonEmptyFile(const std::filesystem::path& p);

// Reads a file once so that every measurement, including the first, finds it
// in the page cache.
void WarmPageCache(const std::string& path);

// The ffmpeg command writing `seconds` of the test signal at `rate` Hz as a
// 16-bit stereo WAV: sines a fifth apart with a slow tremolo, over independent
// pink noise per channel; broadband, never silent, no clipping (peaks near
// -6.6 dBFS).
std::vector<std::string> SignalCommand(int seconds, int rate, const std::filesystem::path& wav);

// ---------------------------------------------------------------------------
// Measurements

// Sets the "rtf" counter: audio seconds per wall second over all iterations.
void SetRealTimeFactor(benchmark::State& state, double audioSeconds, double wallSeconds);

// Median, mean and minimum of the values of all repetitions; zeros when
// nothing was measured.
struct Stats {
  double median = 0.0;
  double mean = 0.0;
  double min = 0.0;
  std::size_t count = 0;
};

Stats ComputeStats(std::vector<double> values);

// The console report, plus the seconds per iteration and the counters of
// every successful repetition, keyed by benchmark name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override;

  // Statistics of a value ("time": seconds per iteration, else a counter).
  Stats Get(const std::string& name, const std::string& key = "time") const;

 private:
  std::map<std::string, std::map<std::string, std::vector<double>>> FValues;
};

// ---------------------------------------------------------------------------
// Summary and command line

// One number through a printf format.
std::string Fmt(const char* format, double value);

// "median (mean)" of a ratio, or "n/a".
std::string RatioPair(double num1, double den1, double num2, double den2, const char* format);

// The reporter is ours, so the colour flag has to be honoured here: colour
// on a terminal unless --benchmark_color says otherwise.
benchmark::ConsoleReporter::OutputOptions ConsoleOptions(int argc, char** argv);

// Initializes the benchmark library with default flags placed first, so that
// flags given on the command line still win. False after reporting
// unrecognized arguments.
bool InitializeWithDefaults(int argc, char** argv, const std::vector<const char*>& defaults);

}  // namespace tonmeld::bench
