/*
 * Runs the built tonmeld-cli as a child process on files made in a temporary folder, then checks
 * its exit status, the "SOURCE -> OUTPUT" lines on stdout, the messages on stderr and what lies on
 * disk. Tests go through Convert(), which waits for the program to end; the Ctrl-C tests use
 * RunningConvert, which starts it, waits for the outputs to grow and then sends SIGINT. An audio
 * engine inside the test process decodes the outputs to measure their length, apart from the
 * program under test. Shell scripts named flac stand in for the encoder where it has to fail in a
 * chosen way.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "common/Paths.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TagFixtures.h"

// POSIX leaves the declaration of environ to the program. RunningConvert copies it, so that the
// child keeps the variables of the test run.
extern char** environ;

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

// A file that cannot be opened reads as an empty string, not as an error, so a caller that has to
// tell missing from empty checks that itself.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders and replaces what the file held. The stream is a temporary that closes
// at the end of its statement, so the file is complete on return; a script written here can be run
// at once.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The default of 4410 frames is 0.1 s at 44100 Hz, the length the tests expect back from
// Measure().
fs::path MakeWav(const fs::path& file, std::size_t frames = 4410) {
  fs::create_directories(file.parent_path());
  test::WriteWav(file, test::MakeTestSignal(frames), test::PcmFormat::S16);
  return file;
}

// "SOURCE -> OUTPUT" lines as the command prints them.
std::string Arrows(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  // The order of the pairs is part of the expectation: the result is compared with the whole of
  // stdout, so a line too many, a missing one or two swapped ones all fail.
  std::string text;
  for (const auto& [source, output] : pairs) text += Utf8(source) + " -> " + Utf8(output) + "\n";
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts matches that do not overlap, as the search resumes behind each hit: "aa" is found once in
// "aaa". `part` must not be empty, or the search would resume at the same place for ever.
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

class CliConvertTest : public ::testing::Test {
 protected:
  // The engine runs without a sound device: the tests only decode with it, so they also work on a
  // machine that has no audio output. Measure() needs it to be up.
  void SetUp() override { engine_.InitAudioEngine(kNoSoundDevice); }
  void TearDown() override {
    engine_.Shutdown();
    // A handle of 0 makes BASS unload all plugins at once, so that the next test's engine starts
    // with none loaded in this process.
    BASS_PluginFree(0);
    // The user's own settings folder was never touched.
    EXPECT_FALSE(fs::exists(dir_.File("config")));
  }

  // Every run reads its own settings file; the per-user folder points into
  // the test folder as well, so nothing of the user's can be read or written.
  std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
    // The folder named here is never created by a test. Its absence in TearDown therefore shows
    // that the program made no settings folder of its own.
    extra.push_back("XDG_CONFIG_HOME=" + Utf8(dir_.File("config")));
    return extra;
  }

  // Runs the convert command to its end and returns status, stdout and stderr. The --settings
  // option always comes first and names a file that does not exist unless the test writes it, so
  // without one the program's built-in defaults apply. `environment` adds variables for this run,
  // such as a PATH that leads to a fake encoder.
  test::ProcessResult Convert(const std::vector<std::string>& args,
                              std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                                     Utf8(settings_)};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.environment = Environment(std::move(environment));
    return test::RunProgram(argv, options);
  }

  // Seconds of audio and channel count of a file, decoded whole.
  std::pair<double, DWORD> Measure(const fs::path& file) {
    // The stream is opened for decoding without the float flag, so BASS delivers 16-bit samples
    // whatever depth the file has. That is the 2.0 in the division below: 0.1 s of 44100 Hz stereo
    // gives 17640 bytes, and 17640 / (2 * 2.0 * 44100) = 0.1.
    const HSTREAM h = OpenStream(Utf8(file), BASS_STREAM_DECODE);
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(h, &info);
    std::vector<char> block(1 << 16);
    std::uint64_t bytes = 0;
    for (;;) {
      const DWORD got = BASS_ChannelGetData(h, block.data(), static_cast<DWORD>(block.size()));
      // BASS reports an error as a DWORD with all bits set. Read as signed it is -1, so one test
      // ends the loop at the end of the file and on an error; unsigned, the error would be added
      // up as 4 GB of audio and the loop would go on.
      if (static_cast<std::int32_t>(got) <= 0) break;
      bytes += got;
    }
    BASS_StreamFree(h);
    return {static_cast<double>(bytes) / (info.chans * 2.0 * info.freq), info.chans};
  }

  test::TempDir dir_{"tonmeld-cli-convert"};
  // Initialised from dir_, so it has to stay declared after it. Only the path is set here; no file
  // is created.
  fs::path settings_ = dir_.File("options.ini");
  TAudioEngine engine_;
};

TEST_F(CliConvertTest, PrintsEachSourceWithItsOutputAndExitsZero) {
  const fs::path a = MakeWav(dir_.File("in/a.wav"));
  const fs::path b = MakeWav(dir_.File("in/b.wav"));
  const fs::path out = dir_.File("out");
  // No -j is given, so the lines must come in the order of the arguments however many files the
  // program converts at once by default.
  const auto r = Convert({"-f", "wav", "-o", Utf8(out), Utf8(a), Utf8(b)});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, Arrows({{a, out / "a.wav"}, {b, out / "b.wav"}}));
  EXPECT_TRUE(Contains(r.err, "2 converted, 0 failed")) << r.err;
  for (const char* name : {"a.wav", "b.wav"}) EXPECT_NEAR(Measure(out / name).first, 0.1, 0.001);
  EXPECT_FALSE(fs::exists(settings_));  // read, never written
}

// Names are bytes: a name in UTF-8, one in Latin-1 and one under a folder
// whose name is no UTF-8 convert, given as files and found in a folder,
// with outputs named from the same bytes.
TEST_F(CliConvertTest, NamesKeepTheirBytes) {
  // A lone E9 byte is no valid UTF-8, and FF and FE occur in no UTF-8 text at all. A hex escape in
  // a C++ string takes in every hex digit that follows, so what comes after one must not begin
  // with 0-9 or a-f, as the dots and the r here do not.
  const std::vector<std::string> names = {"caf\xC3\xA9.wav", "caf\xE9.wav", "d\xFF\xFEr/song.wav"};
  for (const bool asFolder : {false, true}) {
    SCOPED_TRACE(asFolder ? "folder" : "files");
    // Each way of giving the sources has a folder of its own. In a shared one the second pass
    // would find the first pass's .flac files, both as sources and as names already taken.
    const fs::path in = dir_.File(asFolder ? "byfolder" : "byfiles");
    std::vector<std::string> args = {"-f", "flac", "-j", "1"};
    for (const std::string& name : names) {
      MakeWav(in / name);
      // string() hands over the bytes of the path as they are, where Utf8() goes through a
      // conversion. The expected lines below are built the same way.
      if (!asFolder) args.push_back((in / name).string());
    }
    if (asFolder) args.push_back(in.string());
    const auto r = Convert(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    for (const std::string& name : names) {
      const fs::path output = (in / name).replace_extension(".flac");
      EXPECT_TRUE(fs::is_regular_file(output)) << output.string();
      EXPECT_TRUE(Contains(r.out, (in / name).string() + " -> " + output.string())) << r.out;
    }
  }
}

TEST_F(CliConvertTest, AFailedFileMakesTheStatusOneAndKeepGoingConvertsTheRest) {
  const fs::path a = MakeWav(dir_.File("in/a.wav"));
  const fs::path bad = MakeWav(dir_.File("in/bad.wav"));
  const fs::path c = MakeWav(dir_.File("in/c.wav"));
  const fs::path notAudio = dir_.File("in/notes.mp3");
  WriteText(notAudio, "no audio here\n");
  // A flac on PATH that refuses every output whose name holds "bad".
  const fs::path bin = dir_.File("bin");
  // The script learns the output's name by remembering the previous argument and taking the one
  // that follows -o. In the failing branch it first reads all its input, so the failure shows in
  // its exit status and message, not as a pipe that breaks while it is being fed. It calls cat by
  // full path because PATH holds nothing but this folder.
  WriteText(bin / "flac",
            "#!/bin/sh\n"
            "prev=\n"
            "for a in \"$@\"; do\n"
            "  if [ \"$prev\" = \"-o\" ]; then out=\"$a\"; fi\n"
            "  prev=\"$a\"\n"
            "done\n"
            "case \"$out\" in\n"
            "  *bad*) /bin/cat >/dev/null; echo 'fake flac: cannot write' >&2; exit 1 ;;\n"
            "esac\n"
            "exec /bin/cat > \"$out\"\n");
  // The execute permission is what makes the script usable as a program; a file just written does
  // not have it.
  fs::permissions(bin / "flac", fs::perms::owner_all);
  const fs::path out = dir_.File("out");
  const std::string path = "PATH=" + Utf8(bin);

  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string stdoutText;
    // The names found in the folder are sorted before they are compared, so these have to be
    // listed in sorted order.
    std::vector<std::string> made;
    std::vector<std::string> errors;
  } cases[] = {
      {"a named file that does not open, then --keep-going",
       {"--keep-going", "-f", "wav", Utf8(notAudio), Utf8(a)},
       Arrows({{a, out / "a.wav"}}),
       {"a.wav"},
       {Utf8(notAudio) + ": Can't open file.", "1 converted, 1 failed"}},
      {"a named file that does not open, last",
       {"-f", "wav", Utf8(a), Utf8(notAudio)},
       Arrows({{a, out / "a.wav"}}),
       {"a.wav"},
       {Utf8(notAudio) + ": Can't open file.", "1 converted, 1 failed"}},
      {"an encoder failure ends the run",
       {"-f", "flac", Utf8(a), Utf8(bad), Utf8(c)},
       Arrows({{a, out / "a.flac"}, {bad, out / "bad.flac"}}),
       {"a.flac"},
       {"fake flac: cannot write", Utf8(out / "bad.flac"), "1 converted, 1 failed"}},
      {"--keep-going goes on after it",
       {"--keep-going", "-f", "flac", Utf8(a), Utf8(bad), Utf8(c)},
       Arrows({{a, out / "a.flac"}, {bad, out / "bad.flac"}, {c, out / "c.flac"}}),
       {"a.flac", "c.flac"},
       {"fake flac: cannot write", "2 converted, 1 failed"}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    // Starting from no output folder keeps the plain names free. Files left from the case before
    // would turn a.flac into a(1).flac.
    fs::remove_all(out);
    // One file after the other: a failure keeps every later file from starting.
    std::vector<std::string> args = {"-j", "1", "-o", Utf8(out)};
    args.insert(args.end(), t.args.begin(), t.args.end());
    const auto r = Convert(args, {path});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out, t.stdoutText);
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(out)) made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, t.made);
    // Exactly one occurrence is asked for: a reason printed twice fails as well as one that is
    // missing.
    for (const auto& e : t.errors) EXPECT_EQ(Occurrences(r.err, e), 1) << e << "\n" << r.err;
  }
}

// Going on past failed files: each failure is counted and told with its
// reason, a file the encoder left half written is removed (and its reason
// says so), files found in a folder that do not open are counted as
// skipped, and files that stood at the output names before the run keep
// their bytes: the new outputs take numbered names beside them.
TEST_F(CliConvertTest, KeepGoingCountsFailuresAndSkipsAndLeavesNoPartialOutput) {
  const fs::path a = MakeWav(dir_.File("in/a.wav"));
  const fs::path bad = MakeWav(dir_.File("in/bad.wav"));
  const fs::path worse = MakeWav(dir_.File("in/worse.wav"));
  const fs::path c = MakeWav(dir_.File("in/c.wav"));
  const fs::path found = MakeWav(dir_.File("folder/found.wav"));
  WriteText(dir_.File("folder/junk.mp3"), "no audio here\n");
  // A flac that writes part of every output whose name holds "bad" or
  // "worse", then fails; the others it stores as it was fed them.
  const fs::path bin = dir_.File("bin");
  // This fake leaves 3000 bytes at the output before it drains its input and fails, so there is a
  // real partial file for the program to remove.
  WriteText(bin / "flac",
            "#!/bin/sh\n"
            "prev=\n"
            "for a in \"$@\"; do\n"
            "  if [ \"$prev\" = \"-o\" ]; then out=\"$a\"; fi\n"
            "  prev=\"$a\"\n"
            "done\n"
            "case \"$out\" in\n"
            "  *bad*|*worse*) /usr/bin/head -c 3000 > \"$out\"; /bin/cat >/dev/null\n"
            "    echo 'fake flac: write error' >&2; exit 1 ;;\n"
            "esac\n"
            "exec /bin/cat > \"$out\"\n");
  fs::permissions(bin / "flac", fs::perms::owner_all);
  const fs::path out = dir_.File("out");
  const std::string theirs = "a file that was here before the run\n";
  // With a.flac and bad.flac taken, the new outputs become a(1).flac and bad(1).flac. worse.flac
  // is free and keeps its plain name, so the removal of a partial file is checked for a numbered
  // and for a plain name.
  WriteText(out / "a.flac", theirs);
  WriteText(out / "bad.flac", theirs);

  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    // Clears the good outputs of the previous pass, so that three jobs meet the same folder as
    // one. The failed outputs need no clearing, as the program removes them itself, and the two
    // files that stood there before have to stay.
    for (const char* name : {"a(1).flac", "c.flac", "found.flac"}) fs::remove(out / name);
    const auto r = Convert({"--keep-going", "-j", jobs, "-f", "flac", "-o", Utf8(out), Utf8(a),
                            Utf8(bad), Utf8(worse), Utf8(c), Utf8(dir_.File("folder"))},
                           {"PATH=" + Utf8(bin) + ":/usr/bin:/bin"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.out, Arrows({{a, out / "a(1).flac"},
                             {bad, out / "bad(1).flac"},
                             {worse, out / "worse.flac"},
                             {c, out / "c.flac"},
                             {found, out / "found.flac"}}));
    // Converted are a, c and found, failed are bad and worse, skipped is junk.mp3. The match stops
    // after "in ", so whatever follows it is not compared.
    EXPECT_EQ(Occurrences(r.err, "3 converted, 2 failed, 1 skipped in "), 1) << r.err;
    EXPECT_EQ(Occurrences(r.err, "tonmeld-cli: skipped " + Utf8(dir_.File("folder/junk.mp3"))), 1)
        << r.err;
    for (const fs::path& failed : {out / "bad(1).flac", out / "worse.flac"})
      EXPECT_EQ(Occurrences(r.err, "Unable to encode \"" + Utf8(failed) +
                                       "\": fake flac: write error\n(the incomplete output "
                                       "was removed)\n"),
                1)
          << r.err;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(out)) made.push_back(e.path().filename().string());
    std::sort(made.begin(), made.end());
    // Sorted by bytes: "a(1).flac" comes before "a.flac" because the parenthesis has a lower code
    // than the dot.
    EXPECT_EQ(made, (std::vector<std::string>{"a(1).flac", "a.flac", "bad.flac", "c.flac",
                                              "found.flac"}));
    EXPECT_EQ(ReadBytes(out / "a.flac"), theirs);
    EXPECT_EQ(ReadBytes(out / "bad.flac"), theirs);
  }
}

// A disk that fills up: the file being written fails with the system's own
// words, its partial output is removed, and no later file starts, even with
// --keep-going (each would fail the same way). On a tmpfs of 3 MB when the
// test may mount one, else under a 3 MB limit on every file's size; FLAC
// (flac's own wording of the failure) only on the tmpfs. MP3 sources copied
// unchanged fill it as well.
TEST_F(CliConvertTest, AFullDiskFailsTheFileRemovesItsPartAndStartsNoOther) {
  const fs::path a = MakeWav(dir_.File("in/a.wav"), 44100 * 8);       // 1.4 MB as WAV
  const fs::path big = MakeWav(dir_.File("in/big.wav"), 44100 * 40);  // 7 MB, 4 MB or more as FLAC
  const fs::path c = MakeWav(dir_.File("in/c.wav"), 44100);
  // 320 kbit/s: 0.3 MB, 4 MB, 40 KB.
  const fs::path bigWav = MakeWav(dir_.File("long/big.wav"), 44100 * 100);
  std::vector<fs::path> mp3s;
  // Each MP3 takes the stem of its WAV, so the 100 s file from the "long" folder becomes big.mp3
  // and fits the "big" name that the checks below expect. At 320 kbit/s, 40 KB a second, its 4 MB
  // exceed the 3 MB limit.
  for (const fs::path& wav : {a, bigWav, c}) {
    mp3s.push_back(dir_.File("mp3/" + wav.stem().string() + ".mp3"));
    fs::create_directories(mp3s.back().parent_path());
    ASSERT_TRUE(
        test::RunProgram({"lame", "--silent", "-b", "320", Utf8(wav), Utf8(mp3s.back())}).Ok());
  }
  const fs::path disk = dir_.File("disk");
  struct Case {
    std::string format;
    std::vector<fs::path> sources;
    std::vector<std::string> options;
    std::string verb;  // of the failure
  };
  // In every row the second source must be the one too large for the disk, and the stems must be
  // a, big and c: the loop takes sources[1] as the file that fails and builds the expected names
  // from "a" and "big".
  const Case cases[] = {
      {"wav", {a, big, c}, {}, "encode"},
      {"flac", {a, big, c}, {}, "encode"},
      {"mp3", mp3s, {"--no-eq", "--copy-unchanged"}, "copy"},
  };
  for (const Case& run : cases) {
    for (const bool keepGoing : {false, true}) {
      SCOPED_TRACE(run.format + " " + testing::PrintToString(run.options) +
                   (keepGoing ? ", --keep-going" : ""));
      // Made anew for each pass and gone at its end, so no run starts on a disk that the one
      // before has filled.
      const test::SmallDisk small(disk, 3 * 1024 * 1024);
      ASSERT_TRUE(small.Usable());
      if (!small.Mounted() && run.format == "flac") continue;
      const fs::path out = disk / "out";
      std::vector<std::string> args = {"-j", "1", "-f", run.format, "-o", Utf8(out)};
      if (keepGoing) args.push_back("--keep-going");
      args.insert(args.end(), run.options.begin(), run.options.end());
      for (const fs::path& source : run.sources) args.push_back(Utf8(source));
      const auto r = Convert(args);
      const std::string extension = "." + run.format;
      const fs::path& bigSource = run.sources[1];
      const fs::path bigOutput = out / ("big" + extension);
      EXPECT_EQ(r.exitStatus, 1) << r.err;
      // The third source must not show up here, with --keep-going or without. It is missing from
      // the counts below too: they add up to two files of the three given.
      EXPECT_EQ(r.out, Arrows({{run.sources[0], out / ("a" + extension)}, {bigSource, bigOutput}}));
      EXPECT_EQ(Occurrences(r.err, "1 converted, 1 failed, 0 skipped in "), 1) << r.err;
      // A failed encode names the output alone, Unable to encode "OUTPUT": and so on, while a
      // failed copy names both ends, Unable to copy "SOURCE" to "OUTPUT": and so on. The reason is
      // whatever follows this prefix.
      const std::string failure = "tonmeld-cli: " + Utf8(bigSource) + ": Unable to " + run.verb +
                                  " \"" + (run.verb == "copy" ? Utf8(bigSource) + "\" to \"" : "") +
                                  Utf8(bigOutput) + "\": ";
      // Has to be a fatal check: the next line cuts the text at the place where the prefix is
      // found, which needs it to be there.
      ASSERT_EQ(Occurrences(r.err, failure), 1) << r.err;
      const std::string reason = r.err.substr(r.err.find(failure) + failure.size());
      // The two set-ups give different system errors: a full tmpfs reports that no space is left,
      // a limit on file size that the file is too large.
      EXPECT_TRUE(Contains(reason, small.Mounted() ? "No space left on device" : "File too large"))
          << reason;
      EXPECT_TRUE(Contains(reason, "(the incomplete output was removed)\n")) << reason;
      std::vector<std::string> made;
      for (const auto& e : fs::directory_iterator(out))
        made.push_back(e.path().filename().string());
      EXPECT_EQ(made, std::vector<std::string>{"a" + extension});
      fs::remove_all(out);
    }
  }
}

TEST_F(CliConvertTest, AnOutputFolderThatCannotBeMadeIsAFailure) {
  const fs::path source = MakeWav(dir_.File("in/x.wav"));
  WriteText(dir_.File("plain.txt"), "text");
  // A path below a plain file can never be made into a folder, whatever rights the test runs with,
  // so this fails for root as well. No conversion begins, which is why stdout stays empty.
  const fs::path out = dir_.File("plain.txt/out");  // inside a file
  const auto r = Convert({"-f", "wav", "-o", Utf8(out), Utf8(source)});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Occurrences(r.err, "tonmeld-cli: Unable to create directory " + Utf8(out) +
                                   ": Not a directory\n"),
            1)
      << r.err;
  EXPECT_TRUE(Contains(r.err, "0 converted, 1 failed")) << r.err;
}

TEST_F(CliConvertTest, BadUsageExitsWithTwoAndCreatesNothing) {
  const fs::path source = MakeWav(dir_.File("in/x.wav"));
  // Covers an unknown option, values out of range or of the wrong kind, an option at the end with
  // its value missing, an empty value and no arguments at all. Each must end with status 2 and the
  // usage text before anything is written.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", Utf8(source)},
      {"-f", "ogg", Utf8(source)},
      {"-b", "100", Utf8(source)},
      {"-l", "9", Utf8(source)},
      {"-l", "x", Utf8(source)},
      {},
      {"-o", "", Utf8(source)},
      {Utf8(source), "-f"},
      {"--existing", "overwrite", Utf8(source)},
      {"--path-pattern", "%artist%:%album%", Utf8(source)},
  };
  for (const auto& args : cases) {
    const auto r = Convert(args);
    EXPECT_EQ(r.exitStatus, 2) << testing::PrintToString(args);
    EXPECT_TRUE(Contains(r.err, "usage: tonmeld-cli convert")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(dir_.Path())) left.push_back(e.path());
  // The whole tree must hold just the source and its folder: no output, no settings file and no
  // configuration folder. The list needs no sorting, as each level has one entry and a folder is
  // visited before its contents.
  EXPECT_EQ(left, (std::vector<fs::path>{dir_.File("in"), source}));
}

TEST_F(CliConvertTest, FoldersAreSearchedWithTheirSubFolders) {
  const fs::path root = dir_.File("music");
  // The mixed case of .WAV, .FLAC and .Wav in this tree checks that extensions are matched without
  // regard to case; the outputs take the lower-case extension of the format.
  const fs::path a = MakeWav(root / "a.WAV");
  const fs::path b = MakeWav(root / "b.wav");
  const fs::path f = root / "f.FLAC";
  fs::copy_file(test::Fixture(test::Kind::Flac16), f);
  WriteText(root / "notes.txt", "text\n");
  WriteText(root / "b.wav.bak", "old\n");
  test::WriteMidiFile(root / "song.mid");
  const fs::path e = MakeWav(root / "aaa/e.wav");
  const fs::path c = MakeWav(root / "sub/c.wav");
  const fs::path d = MakeWav(root / "sub/deeper/d.Wav");
  const fs::path out = dir_.File("out");

  const auto r = Convert({"-f", "wav", "-o", Utf8(out), Utf8(root)});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // A folder's own files come first in name order, then its sub-folders: e.wav lies in "aaa",
  // which sorts before b.wav, yet it follows f.FLAC. Without --keep-tree all outputs land directly
  // in the output folder.
  EXPECT_EQ(r.out, Arrows({{a, out / "a.wav"},
                           {b, out / "b.wav"},
                           {f, out / "f.wav"},
                           {e, out / "e.wav"},
                           {c, out / "c.wav"},
                           {d, out / "d.wav"}}));
  // A file found in a folder that cannot be converted is reported as skipped and leaves the status
  // at 0, whereas a file named on the command line that does not open counts as failed.
  EXPECT_TRUE(Contains(r.err, "skipped " + Utf8(root / "song.mid"))) << r.err;
  EXPECT_TRUE(Contains(r.err, "6 converted, 0 failed")) << r.err;
  EXPECT_FALSE(Contains(r.err, "notes.txt")) << r.err;  // not taken at all
  EXPECT_FALSE(Contains(r.err, ".bak")) << r.err;
}

TEST_F(CliConvertTest, DryRunPrintsThePlannedNamesAndCreatesNothing) {
  const fs::path one = MakeWav(dir_.File("one/x.wav"));
  const fs::path two = MakeWav(dir_.File("two/x.wav"));
  WriteText(dir_.File("two/x.flac"), "taken\n");
  const fs::path out = dir_.File("out");
  // In the first case x(1) comes from the plan itself: nothing is at out/x.flac yet, but the first
  // source has claimed it. In the second it comes from the disk, where two/x.flac exists. With
  // "%f-%f" each %f becomes the base name, which gives x-x.
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"-o", Utf8(out)}, Arrows({{one, out / "x.flac"}, {two, out / "x(1).flac"}})},
      {{}, Arrows({{one, dir_.File("one/x.flac")}, {two, dir_.File("two/x(1).flac")}})},
      {{"-f", "mp3", "-p", "%f-%f"},
       Arrows({{one, dir_.File("one/x-x.mp3")}, {two, dir_.File("two/x-x.mp3")}})},
      // Control characters, line breaks included, leave a given pattern.
      {{"-f", "mp3", "-p", "%f\r\n-\x01y"},
       Arrows({{one, dir_.File("one/x-y.mp3")}, {two, dir_.File("two/x-y.mp3")}})},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Utf8(one));
    args.push_back(Utf8(two));
    const auto r = Convert(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
  EXPECT_FALSE(fs::exists(out));
  // Counts the entries: folder "one" holds its WAV, folder "two" its WAV and the x.flac that was
  // put there. The empty braces make the end iterator.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.File("one")), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.File("two")), {}), 2);
}

// A source named without a folder converts into the working folder.
TEST_F(CliConvertTest, ABareFileNameConvertsIntoTheWorkingFolder) {
  const fs::path work = dir_.File("work");
  MakeWav(work / "x.wav");
  const fs::path before = fs::current_path();
  // The child inherits the working folder, which belongs to the whole test process. It is
  // therefore put back as soon as Convert() returns, so that later tests do not start in a folder
  // that is about to go.
  fs::current_path(work);
  const auto r = Convert({"x.wav"});
  fs::current_path(before);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "x.wav -> ./x.flac\n");
  EXPECT_NEAR(Measure(work / "x.flac").first, 0.1, 0.001);
}

// What is at a folder's entries, links not followed: name and kind.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(folder)) {
    // The status of the entry itself is read, not that of a link's target. A dangling link then
    // shows as " link" instead of passing for a missing file.
    const auto kind = e.symlink_status().type();
    entries.push_back(e.path().filename().string() + (kind == fs::file_type::symlink ? " link"
                                                      : kind == fs::file_type::directory
                                                          ? " folder"
                                                          : " file"));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(CliConvertTest, ADryRunListsExactlyWhatTheRunCreatesOneByOneOrSeveralAtOnce) {
  const fs::path one = MakeWav(dir_.File("one/x.wav"));
  const fs::path two = MakeWav(dir_.File("two/x.wav"));
  const fs::path out = dir_.File("out");
  enum class Before { Nothing, File, Folder, DanglingLink };
  const struct {
    const char* what;
    Before before;  // what is at out/x.EXT before the run
    std::vector<fs::path> sources;
    std::vector<const char*> outputs;  // base names; ".EXT" follows
    bool made;  // the encoder writes them (a folder at the name makes it fail)
  } cases[] = {
      {"plain", Before::Nothing, {one}, {"x"}, true},
      {"a file of that name", Before::File, {one}, {"x(1)"}, true},
      {"a folder of that name", Before::Folder, {one}, {"x"}, false},
      {"a dangling link of that name", Before::DanglingLink, {one}, {"x(1)"}, true},
      {"two sources with one base name", Before::Nothing, {one, two}, {"x", "x(1)"}, true},
  };
  for (const char* ext : {"flac", "wav", "mp3"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + ext);
      fs::remove_all(out);
      fs::create_directories(out);
      const fs::path taken = out / (std::string("x.") + ext);
      switch (c.before) {
        case Before::Nothing:
          break;
        case Before::File:
          WriteText(taken, "someone's\n");
          break;
        case Before::Folder:
          fs::create_directory(taken);
          break;
        case Before::DanglingLink:
          fs::create_symlink(out / "nowhere", taken);
          break;
      }
      std::vector<std::pair<fs::path, fs::path>> expected;
      // `outputs` is read by the index of `sources`, so each row needs as many names as it has
      // sources.
      for (std::size_t i = 0; i < c.sources.size(); ++i)
        expected.emplace_back(c.sources[i], out / (std::string(c.outputs[i]) + "." + ext));
      std::vector<std::string> args = {"-f", ext, "-o", Utf8(out)};
      for (const fs::path& source : c.sources) args.push_back(Utf8(source));

      std::vector<std::string> dryArgs = {"--dry-run"};
      dryArgs.insert(dryArgs.end(), args.begin(), args.end());
      const auto dry = Convert(dryArgs);
      EXPECT_EQ(dry.exitStatus, 0) << dry.err;
      EXPECT_EQ(dry.out, Arrows(expected));

      const std::vector<std::string> before = Entries(out);
      // One job and two jobs must both print what the dry run printed, so the names may not depend
      // on which file finishes first.
      for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::vector<std::string> runArgs = {"-j", jobs};
        runArgs.insert(runArgs.end(), args.begin(), args.end());
        const auto run = Convert(runArgs);
        EXPECT_EQ(run.exitStatus, c.made ? 0 : 1) << run.err;
        EXPECT_EQ(run.out, dry.out);
        // The expected state is what lay in the folder before, plus one plain file for each
        // output. Anything else, such as a temporary file left behind or a link replaced by a
        // file, makes the lists differ.
        std::vector<std::string> after = before;
        if (c.made)
          for (const auto& [source, output] : expected)
            after.push_back(output.filename().string() + " file");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(Entries(out), after);
        if (c.made)
          for (const auto& [source, output] : expected) {
            EXPECT_NEAR(Measure(output).first, 0.1, 0.01) << output;
            // Frees the names for the second value of -j, which has to arrive at the same outputs.
            fs::remove(output);
          }
      }
      EXPECT_FALSE(fs::exists(out / "nowhere"));  // nothing wrote through the link
    }
  }
}

TEST_F(CliConvertTest, TheSettingsFileGivesTheDefaultsAndStaysAsItWas) {
  const fs::path source = MakeWav(dir_.File("in/x.wav"), 22050);
  const fs::path fromSettings = dir_.File("from settings");
  const fs::path other = dir_.File("other");
  // The expected names below show what the values select: format 2 ends in mp3, format 1 in wav,
  // and with no OutputFormat the result is flac. The leading comment and the spelling of FALSE are
  // there to be compared byte for byte after the run.
  const std::string stored =
      "; kept exactly as written\n"
      "[Options]\n"
      "OutputFormat=2\n"
      "FileNamePattern=%f_conv\n"
      "DirAsSource=FALSE\n"
      "Dir=" +
      Utf8(fromSettings) +
      "\n"
      "BitRate=64\n"
      "FlacCompressionLevel=8\n";
  // Each option given replaces its own setting and leaves the others in force: -f wav still uses
  // the stored pattern and folder. The pattern "n" holds no %f, so the output is plainly n.flac.
  // With DirAsSource=TRUE the stored Dir has no effect.
  const struct {
    std::string settings;
    std::vector<std::string> args;
    fs::path output;
  } cases[] = {
      {stored, {}, fromSettings / "x_conv.mp3"},
      {stored, {"-f", "wav"}, fromSettings / "x_conv.wav"},
      {stored, {"-p", "%f-p"}, fromSettings / "x-p.mp3"},
      {stored, {"-o", Utf8(other)}, other / "x_conv.mp3"},
      {stored, {"-f", "flac", "-p", "n", "-o", Utf8(other)}, other / "n.flac"},
      {"[Options]\nOutputFormat=1\nDirAsSource=TRUE\nDir=" + Utf8(other) + "\n",
       {},
       dir_.File("in/x(1).wav")},  // the source itself takes x.wav
      {"[Options]\nDirAsSource=FALSE\n", {}, dir_.File("in/x.flac")},  // no Dir: beside it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.settings);
    WriteText(settings_, c.settings);
    std::vector<std::string> args = c.args;
    args.push_back(Utf8(source));
    const auto r = Convert(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, Arrows({{source, c.output}}));
    EXPECT_NEAR(Measure(c.output).first, 0.5, 0.1);
    EXPECT_EQ(ReadBytes(settings_), c.settings);
    fs::remove(c.output);
  }
}

TEST_F(CliConvertTest, AMissingEncoderIsNamedWithItsPlaceBesideTheProgram) {
  const fs::path source = MakeWav(dir_.File("in/x.wav"));
  // PATH leads to an empty folder, so no installed flac or lame can be found through it. WAV needs
  // no outside encoder and has to succeed under the same PATH.
  const std::string emptyPath = "PATH=" + Utf8(dir_.File("nothing"));
  fs::create_directories(dir_.File("nothing"));
  const struct {
    const char* format;
    int status;
    std::string message;
  } cases[] = {
      {"flac", 1,
       "Flac encoder(flac) not found. It should be placed at:" + Utf8(test::BinDir() / "flac")},
      {"mp3", 1,
       "Mp3 encoder(lame) not found. It should be placed at:" + Utf8(test::BinDir() / "lame")},
      {"wav", 0, "1 converted, 0 failed"},
  };
  for (const auto& c : cases) {
    const auto r =
        Convert({"-f", c.format, "-o", Utf8(dir_.File("out")), Utf8(source)}, {emptyPath});
    EXPECT_EQ(r.exitStatus, c.status) << c.format << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
}

// ---------------------------------------------------------------------------
// Ctrl-C

// A long 16-bit stereo WAV: one second of the test signal over and over.
void WriteLongWav(const fs::path& file, int seconds) {
  const test::Signal second = test::MakeTestSignal(44100);
  std::vector<std::int16_t> block(second.samples.size());
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::int16_t>(test::QuantiseSample(second.samples[i], 16));
  // 600 seconds make 176400 * 600 = 105840000 bytes. The header's size fields have 32 bits, which
  // holds up to about 24000 seconds of this format.
  const std::uint32_t dataBytes =
      static_cast<std::uint32_t>(block.size() * sizeof(std::int16_t)) * seconds;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // Writes the number lowest byte first, as WAV asks, whatever the byte order of the machine:
  // 44100 is AC44 in hex and goes out as 44 AC 00 00.
  const auto put32 = [&](std::uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
  };
  const auto put16 = [&](std::uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    out.write(b, 2);
  };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data chunk's header make 36, and the samples come on top.
  put32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);  // PCM
  put16(2);
  put32(44100);
  // Bytes per second: 2 channels of 2 bytes each are 4 bytes a frame, which is also the block size
  // written next.
  put32(44100 * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(dataBytes);
  for (int s = 0; s < seconds; ++s)
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * sizeof(std::int16_t)));
}

// A child that is killed and reaped if the test ends before it does.
struct Child {
  pid_t pid = -1;
  ~Child() {
    // The guard matters because kill() gives other meanings to values that are no process: -1
    // would signal every process the user may signal, and 0 the test's own process group.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Starts tonmeld-cli convert with `args`, its output into files, and kills
// and reaps it if the test ends first.
class RunningConvert {
 public:
  // The strings come by value because posix_spawn wants pointers to writable text. The caller's
  // output files are created or emptied here, and they are files rather than pipes, so the child
  // cannot block on a full pipe while the test is busy polling.
  RunningConvert(std::vector<std::string> args, const std::vector<std::string>& extraEnvironment,
                 const fs::path& stdoutFile, const fs::path& stderrFile) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    // The pointers lead into the strings of the vector passed in, so `args` and `env` must stay
    // unchanged until the child is spawned. The null pointer at the end is how posix_spawn finds
    // the end of each list.
    const auto cStrings = [](std::vector<std::string>& strings) {
      std::vector<char*> pointers;
      for (auto& s : strings) pointers.push_back(s.data());
      pointers.push_back(nullptr);
      return pointers;
    };
    std::vector<char*> cargs = cStrings(args);
    std::vector<char*> cenv = cStrings(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This call does not search PATH, so the first argument has to be a path to the program. It
    // returns the error number itself instead of setting errno, which is why strerror gets rc.
    const int rc =
        ::posix_spawn(&child_.pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    // After a failure the pid may hold anything; -1 keeps the destructor from signalling it and
    // makes Started() false.
    if (rc != 0) child_.pid = -1;
  }

  bool Started() const { return child_.pid > 0; }
  // Whether it ended by now; its wait status in *status then.
  bool Ended(int* status) {
    // With WNOHANG the call returns 0 while the child still runs. Once it returns the pid the
    // child is reaped and the system may give that number to another process, so the pid is
    // forgotten at once and the destructor leaves it alone.
    if (::waitpid(child_.pid, status, WNOHANG) != child_.pid) return false;
    child_.pid = -1;
    return true;
  }
  // Waits until every output has grown past its first blocks; a failure
  // when the program ends first or nothing grows within two minutes.
  void AwaitGrowth(const std::vector<fs::path>& outputs, const fs::path& stderrFile) {
    // Polls the file sizes every 5 ms. The ASSERT checks inside return from this function only, so
    // a caller has to wrap the call in ASSERT_NO_FATAL_FAILURE to stop its own test too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      bool grown = true;
      for (const fs::path& output : outputs) {
        std::error_code ec;
        const auto size = fs::file_size(output, ec);
        // An output that does not exist yet sets `ec` and counts as not grown, so the wait also
        // covers the time before the encoder creates its file. With several outputs all of them
        // have to be past 256 KB in the same round.
        grown = grown && !ec && size > 256 * 1024;
      }
      if (grown) return;
      int status = 0;
      ASSERT_FALSE(Ended(&status)) << "ended before the interrupt: " << ReadBytes(stderrFile);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the outputs never grew";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Sends SIGINT and blocks until the program has ended, then returns its wait status. The signal
  // goes to that one process, not to its process group as Ctrl-C in a terminal would, so encoders
  // it started do not get it from here. Call it once, and only while the child runs: afterwards
  // the pid is -1.
  int Interrupt() {
    int status = 0;
    EXPECT_EQ(::kill(child_.pid, SIGINT), 0);
    EXPECT_EQ(::waitpid(child_.pid, &status, 0), child_.pid);
    child_.pid = -1;
    return status;
  }

 private:
  Child child_;
};

TEST_F(CliConvertTest, CtrlCEndsEveryFileInFlightValidAndShorterAndStartsNoOther) {
  // `jobs` has to equal the number of long names. All slots are then busy when the interrupt
  // comes, and next.wav, given last, is still waiting.
  const struct {
    const char* name;
    const char* jobs;
    std::vector<std::string> longNames;  // in flight when Ctrl-C comes
    const char* summary;
    std::vector<std::string> sound;  // sample rate and depth options
    const char* format;              // what metaflac reads: rate and bits
  } cases[] = {
      {"one at a time",
       "1",
       {"long"},
       "1 converted, 0 failed, 0 skipped, stopped",
       {},
       "44100\n16\n"},
      {"two at once",
       "2",
       {"first", "second"},
       "2 converted, 0 failed, 0 skipped, stopped",
       {},
       "44100\n16\n"},
      // The resampler's tail is flushed on the way out as well.
      {"resampled",
       "1",
       {"resampled"},
       "1 converted, 0 failed, 0 skipped, stopped",
       {"--rate", "96000", "--bits", "24"},
       "96000\n24\n"},
  };
  const fs::path longWav = dir_.File("long.wav");
  // Ten minutes of audio keep the encoders at work well past the 256 KB that AwaitGrowth() waits
  // for, so that the interrupt arrives in the middle of the files.
  WriteLongWav(longWav, 600);
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const fs::path in = dir_.File(std::string("in-") + t.name);
    const fs::path out = dir_.File(std::string("out-") + t.name);
    fs::create_directories(in);
    std::vector<std::pair<fs::path, fs::path>> running;
    for (const std::string& name : t.longNames) {
      fs::copy_file(longWav, in / (name + ".wav"));
      running.emplace_back(in / (name + ".wav"), out / (name + ".flac"));
    }
    const fs::path next = MakeWav(in / "next.wav");
    const fs::path stdoutFile = dir_.File(std::string("stdout-") + t.name + ".txt");
    const fs::path stderrFile = dir_.File(std::string("stderr-") + t.name + ".txt");
    std::vector<std::string> args = {Utf8(test::BinDir() / "tonmeld-cli"),
                                     "convert",
                                     "--settings",
                                     Utf8(settings_),
                                     "-j",
                                     t.jobs,
                                     "-f",
                                     "flac",
                                     "-o",
                                     Utf8(out)};
    args.insert(args.end(), t.sound.begin(), t.sound.end());
    for (const auto& [source, output] : running) args.push_back(Utf8(source));
    args.push_back(Utf8(next));
    RunningConvert run(args, Environment(), stdoutFile, stderrFile);
    ASSERT_TRUE(run.Started());

    std::vector<fs::path> outputs;
    for (const auto& [source, output] : running) outputs.push_back(output);
    ASSERT_NO_FATAL_FAILURE(run.AwaitGrowth(outputs, stderrFile));
    const int status = run.Interrupt();

    // The program must end by itself. Being killed by the signal would mean that it had no chance
    // to finish its outputs.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // 130 is 128 plus 2, the number of SIGINT: the usual status of a command ended by Ctrl-C.
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadBytes(stderrFile);
    EXPECT_EQ(ReadBytes(stdoutFile), Arrows(running));  // no line for the file not started
    EXPECT_FALSE(fs::exists(out / "next.flac"));
    EXPECT_TRUE(Contains(ReadBytes(stderrFile), t.summary)) << ReadBytes(stderrFile);
    for (const auto& [source, output] : running) {
      SCOPED_TRACE(Utf8(output));
      // flac -t decodes the whole file and compares the result with the checksum in its header, so
      // it passes only if the encoder was allowed to finish the file properly, not merely cut off.
      const auto check = test::RunProgram({"flac", "-t", "-s", Utf8(output)});
      EXPECT_TRUE(check.Ok()) << check.err;
      const auto [seconds, channels] = Measure(output);
      EXPECT_EQ(channels, 2u);
      // Bounded on both sides: real audio was written, yet less than the source's 600 s.
      EXPECT_GT(seconds, 1.0);
      EXPECT_LT(seconds, 600.0);
      const auto format =
          test::RunProgram({"metaflac", "--show-sample-rate", "--show-bps", Utf8(output)});
      EXPECT_EQ(format.out, t.format);
    }
  }
}

// A file stopped by Ctrl-C still gets its full tags: the long title, a field
// beyond the basic eleven and the cover, read back by ffprobe, ffmpeg and
// metaflac.
TEST_F(CliConvertTest, CtrlCStillGivesTheStoppedOutputItsFullTags) {
  const fs::path wav = dir_.File("tagged-long.wav");
  WriteLongWav(wav, 300);
  const fs::path cover = dir_.File("cover.jpg");
  ASSERT_TRUE(test::RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240",
                                "-frames:v", "1", Utf8(cover)})
                  .Ok());
  // 200 characters are far more than the 30 that an ID3v1 title can hold, so an MP3 that carries
  // the title only there fails the check.
  const std::string title(200, 'T');
  const fs::path source = dir_.File("in-tagged/tagged.flac");
  fs::create_directories(source.parent_path());
  ASSERT_TRUE(test::RunProgram({"flac", "-s", "--fast", Utf8(wav), "-o", Utf8(source)}).Ok());
  ASSERT_TRUE(
      test::RunProgram({"metaflac", "--set-tag=TITLE=" + title, "--set-tag=MOOD=Ruhig",
                        "--import-picture-from=3|image/jpeg|Front||" + Utf8(cover), Utf8(source)})
          .Ok());
  const std::string coverBytes = ReadBytes(cover);

  for (const std::string format : {"mp3", "flac"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir_.File("out-tagged-" + format);
    const fs::path output = out / ("tagged." + format);
    RunningConvert run({Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                        Utf8(settings_), "-j", "1", "-f", format, "-o", Utf8(out), Utf8(source)},
                       Environment(), dir_.File("stdout-tagged.txt"),
                       dir_.File("stderr-tagged.txt"));
    ASSERT_TRUE(run.Started());
    ASSERT_NO_FATAL_FAILURE(run.AwaitGrowth({output}, dir_.File("stderr-tagged.txt")));
    const int status = run.Interrupt();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadBytes(dir_.File("stderr-tagged.txt"));
    // One second below the source's 300 s, so a file that was converted to its end does not pass
    // for a stopped one.
    EXPECT_LT(Measure(output).first, 299.0);

    const fs::path picture = dir_.File("picture-" + format + ".jpg");
    if (format == "mp3") {
      const auto probe = test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags",
                                           "-of", "default=nw=1", Utf8(output)});
      EXPECT_TRUE(Contains(probe.out, "TAG:title=" + title + "\n")) << probe.out;
      // Only the value is matched, because the name under which ffprobe shows the field in an MP3
      // is not what is tested here.
      EXPECT_TRUE(Contains(probe.out, "=Ruhig\n")) << probe.out;
      // The picture stream is copied, not encoded again, which is what allows the byte comparison
      // with the cover at the end.
      ASSERT_TRUE(test::RunProgram({"ffmpeg", "-v", "error", "-i", Utf8(output), "-map", "0:v:0",
                                    "-c", "copy", "-f", "image2", Utf8(picture)})
                      .Ok());
    } else {
      const auto comments = test::RunProgram({"metaflac", "--export-tags-to=-", Utf8(output)});
      EXPECT_TRUE(Contains(comments.out, "TITLE=" + title + "\n")) << comments.out;
      EXPECT_TRUE(Contains(comments.out, "MOOD=Ruhig\n")) << comments.out;
      ASSERT_TRUE(
          test::RunProgram({"metaflac", "--export-picture-to=" + Utf8(picture), Utf8(output)})
              .Ok());
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary pictures into the
    // test's output.
    EXPECT_TRUE(ReadBytes(picture) == coverBytes);
  }
}

// Samples pushed over full scale are counted before the output limits them:
// as many as sox finds at full scale in the output, and the peak is the
// source's own. A file that does not clip prints nothing about it.
TEST_F(CliConvertTest, ClippedSamplesAreCountedAsSoxCountsThemInTheOutput) {
  if (!test::ProgramOnPath("sox")) GTEST_SKIP() << "sox is not installed";
  // Mono, so that sox gives one count; few enough that it prints it whole.
  test::Signal loud;
  loud.channels = 1;
  for (std::size_t i = 0; i < 22050; ++i) {
    // A sine of 1.1 is over full scale while its absolute value exceeds 1 / 1.1 = 0.909, about 27
    // % of the time. Of the 2205 loud samples roughly 600 clip, well inside the limits of 100 and
    // 1000 checked below.
    const double amplitude = i < 2205 ? 1.1 : 0.3;  // 50 ms over full scale
    loud.samples.push_back(amplitude * std::sin(2 * std::numbers::pi * 997 * double(i) / 44100));
  }
  test::Signal quiet = loud;
  for (double& x : quiet.samples) x *= 0.5;
  const fs::path loudWav = dir_.File("in/loud.wav"), quietWav = dir_.File("in/quiet.wav");
  fs::create_directories(loudWav.parent_path());
  // The file has to hold floats: values above 1.0 survive in it, where 16-bit samples would
  // already be limited in the source and nothing would be left to count.
  test::WriteWav(loudWav, loud, test::PcmFormat::F32);
  test::WriteWav(quietWav, quiet, test::PcmFormat::F32);
  const fs::path out = dir_.File("out");
  const auto r =
      Convert({"--no-eq", "-f", "wav", "-j", "1", "-o", Utf8(out), Utf8(loudWav), Utf8(quietWav)});
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  const auto stats = test::RunProgram({"sox", Utf8(out / "loud.wav"), "-n", "stats"});
  ASSERT_TRUE(stats.Ok()) << stats.err;
  const std::size_t at = stats.err.find("Pk count");
  ASSERT_NE(at, std::string::npos) << stats.err;
  // sox writes its statistics to stderr. The label "Pk count" is 8 characters long, and stol skips
  // the blanks between it and the number.
  const long soxCount = std::stol(stats.err.substr(at + 8));
  EXPECT_GT(soxCount, 100);
  EXPECT_LT(soxCount, 1000);  // printed whole, not as "1.2k"
  float peak = 0;
  // Each sample is rounded to float first, as it is in the file, so the peak is the one the
  // program reads. 1.1 is 20 * log10(1.1) = 0.83 dB over full scale and prints as +0.8.
  for (const double x : loud.samples) peak = std::max(peak, std::fabs(static_cast<float>(x)));
  char expected[128];
  std::snprintf(expected, sizeof expected, "%s: clipped %ld samples, peak %+.1f dBFS\n",
                Utf8(loudWav).c_str(), soxCount, 20 * std::log10(peak));
  // The notice stands directly behind the line of its own file, and the quiet file, with a peak of
  // 0.55, adds only its arrow.
  EXPECT_EQ(r.out, Arrows({{loudWav, out / "loud.wav"}}) + expected +
                       Arrows({{quietWav, out / "quiet.wav"}}));
}

// An imported correction's preamp leaves headroom in a 96 kHz file too,
// where the 19 kHz band no longer reaches as far down as the fit at 44.1 kHz
// counted on: bursts just below full scale across the treble come out
// without a clipped sample.
TEST_F(CliConvertTest, AnImportedCorrectionLeavesHeadroomAt96kHz) {
  if (!test::ProgramOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path preset = dir_.File("treble-peak.eqc");
  const auto import = test::RunProgram({Utf8(test::BinDir() / "tonmeld-cli"), "eq", "import",
                                        std::string(TONMELD_CORRECTIONS_DIR) + "/treble-peak.txt",
                                        "-o", Utf8(preset)});
  ASSERT_EQ(import.exitStatus, 0) << import.err;

  // 40 ms at 0.9 of full scale every 1/12 octave from 9 to 15 kHz, with
  // 2 ms fades, each after a second of silence in which the compressor lets
  // go completely (its release is 200 ms): its attack of 10 ms leaves the
  // start of each burst at the level the equalizer gives it.
  constexpr int kRate = 96000;
  // In frames: a tone of 3840, a gap of 96000 and a fade of 192.
  constexpr int kTone = kRate * 40 / 1000, kGap = kRate, kFade = kRate * 2 / 1000;
  test::Signal bursts;
  bursts.rate = kRate;
  bursts.channels = 2;
  for (int k = 0; k <= 8; ++k) {
    // k runs from 0 to 8 in steps of a semitone, from 9000 Hz up to 9000 * 2^(8/12), about 14287
    // Hz.
    const double hz = 9000 * std::exp2(k / 12.0);
    // Adds one second of silence; the factor 2 is there because the samples of both channels
    // alternate in one list.
    bursts.samples.resize(bursts.samples.size() + 2 * kGap, 0.0);
    for (int i = 0; i < kTone; ++i) {
      // `edge` climbs from 0 to 1 over the first 192 frames, stays at 1 and falls back over the
      // last 192. The cosine below rounds it off: halfway, at frame 96, it is 0.5 and the gain is
      // 0.5 - 0.5 * cos(pi / 2) = 0.5. A tone switched on abruptly would add a click with peaks of
      // its own.
      const double edge = std::min({1.0, double(i) / kFade, double(kTone - i) / kFade});
      const double x = 0.9 * (0.5 - 0.5 * std::cos(std::numbers::pi * edge)) *
                       std::sin(2 * std::numbers::pi * hz * i / kRate);
      bursts.samples.insert(bursts.samples.end(), {x, x});
    }
  }
  const fs::path source = dir_.File("in/bursts.wav");
  fs::create_directories(source.parent_path());
  test::WriteWav(source, bursts, test::PcmFormat::F32);

  const fs::path out = dir_.File("out");
  const auto r =
      Convert({"--eq", Utf8(preset), "-f", "wav", "-j", "1", "-o", Utf8(out), Utf8(source)});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, Arrows({{source, out / "bursts.wav"}}));  // and no "clipped" line

  const fs::path raw = dir_.File("bursts.f64");
  // Turns the output into bare doubles without a header, so the samples can be copied straight
  // into the vector below.
  ASSERT_TRUE(
      test::RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", Utf8(out / "bursts.wav"),
                        "-f", "f64le", "-c:a", "pcm_f64le", Utf8(raw)})
          .Ok());
  const std::string bytes = ReadBytes(raw);
  std::vector<double> samples(bytes.size() / sizeof(double));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(double));
  // The count must match the source's, 9 * (96000 + 3840) * 2 values: same rate, same channels and
  // no frame lost.
  ASSERT_EQ(samples.size(), bursts.samples.size());
  double peak = 0;
  for (const double x : samples) peak = std::max(peak, std::fabs(x));
  EXPECT_LT(peak, 0.95);
  EXPECT_GT(peak, 0.5);  // the bursts went through, not silence
}

// A library mirrored twice: folders and names from tags (a tag's slash makes
// no folder), the second run skips what exists, an update replaces what
// changed since.
TEST_F(CliConvertTest, ASecondMirrorRunSkipsWhatExistsAndAnUpdateReplacesWhatChanged) {
  const fs::path lib = dir_.File("lib");
  const fs::path one = lib / "disc/one.flac";
  const fs::path two = lib / "two.flac";
  fs::create_directories(one.parent_path());
  // The slash in the artist becomes an underscore and makes no extra folder. The second file has
  // no album, which gives "Unknown Album", and its track "2/9" is cut to the number and padded to
  // 02.
  test::WriteFlacWithComments(one, {"ARTIST=AC/DC", "ALBUM=Live", "TITLE=One", "TRACKNUMBER=1"});
  test::WriteFlacWithComments(two, {"ARTIST=AC/DC", "TITLE=Two", "TRACKNUMBER=2/9"});
  const fs::path out = dir_.File("out");
  const fs::path oneOut = out / "AC_DC/Live/01 One.wav";
  const fs::path twoOut = out / "AC_DC/Unknown Album/02 Two.wav";
  const std::vector<std::string> mirror = {
      "-f", "wav", "-o", Utf8(out), "--path-pattern", "%artist%/%album%/%track% %title%"};
  // Runs the same mirror command on the whole library with the given options added, so the runs
  // below differ only in how they treat existing outputs.
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = mirror;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(Utf8(lib));
    return Convert(args);
  };
  // Found in name order: the folder's own files before its sub-folders.
  auto r = run({"--existing", "skip"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, Arrows({{two, twoOut}, {one, oneOut}}));
  EXPECT_TRUE(Contains(r.err, "2 converted, 0 failed, 0 skipped")) << r.err;
  // The separate line about skipped files must be absent when there were none, and the later runs
  // check it with its count.
  EXPECT_FALSE(Contains(r.err, "file(s) skipped")) << r.err;
  const std::string oneBytes = ReadBytes(oneOut);

  r = run({"--existing", "skip"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, Utf8(two) + " -> skip: " + Utf8(twoOut) + " exists\n" + Utf8(one) +
                       " -> skip: " + Utf8(oneOut) + " exists\n");
  EXPECT_TRUE(Contains(r.err, "2 file(s) skipped: the output exists")) << r.err;
  EXPECT_TRUE(Contains(r.err, "0 converted, 0 failed, 2 skipped")) << r.err;

  // two.flac changed after its output was made.
  fs::last_write_time(twoOut, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The dry run announces the replacement but must not carry it out: the real update right after
  // it still has to find one file to convert.
  r = run({"--existing", "update", "--dry-run"});
  EXPECT_EQ(r.out, Utf8(two) + " -> replace " + Utf8(twoOut) + "\n" + Utf8(one) +
                       " -> skip: " + Utf8(oneOut) + " exists\n");
  r = run({"--existing", "update"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "1 converted, 0 failed, 1 skipped")) << r.err;
  EXPECT_TRUE(Contains(r.err, "1 file(s) skipped: the output exists")) << r.err;
  EXPECT_EQ(ReadBytes(oneOut), oneBytes);
  // The new output is again newer than its source, so a further update would have nothing to do.
  EXPECT_GT(fs::last_write_time(twoOut), fs::last_write_time(two));
  // Nothing but the two outputs in their folders.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{oneOut, twoOut}));
}

TEST_F(CliConvertTest, KeepTreePutsEachOutputBelowTheOutputFolderAsItLayBelowTheFolderGiven) {
  const fs::path lib = dir_.File("lib");
  const fs::path a = MakeWav(lib / "Rock/Live/a.wav");
  const fs::path b = MakeWav(lib / "b.wav");
  const fs::path single = MakeWav(dir_.File("single.wav"));
  const fs::path out = dir_.File("out");
  // The path below the folder given is kept, but not the name "lib" itself. A file named directly
  // has no folder to be relative to and lands at the top of the output folder.
  const auto r = Convert({"-f", "wav", "-o", Utf8(out), "--keep-tree", Utf8(lib), Utf8(single)});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(
      r.out,
      Arrows({{b, out / "b.wav"}, {a, out / "Rock/Live/a.wav"}, {single, out / "single.wav"}}));
  EXPECT_TRUE(fs::exists(out / "Rock/Live/a.wav"));
}

}  // namespace
}  // namespace tonmeld
