/*
 * Runs whole batches through TBatchConverter, one file at a time and several at once, and checks
 * both the files written and the calls made to the host. BatchHost records those calls, and its
 * hooks let a test act in the middle of a run. The fixture starts the engine, builds requests and
 * turns the error that ends a run into text. Sources are generated; where timing matters, gated
 * encoder scripts hold the workers back until a hook writes the gate file. The flac, metaflac and
 * lame programs must be installed.
 */
#include "conversion/BatchConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Paths.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"
#include "settings/ConfigurationUnit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

std::vector<std::string> Utf8s(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const fs::path& p : paths) texts.push_back(Utf8(p));
  return texts;
}

// The rate is fixed at 44100, so 4410 frames make a tenth of a second. Missing parent folders are
// created, which lets callers name files such as in/a.wav directly.
fs::path MakeWav(const fs::path& file, std::size_t frames, int channels = 2) {
  fs::create_directories(file.parent_path());
  test::WriteWav(file, test::MakeTestSignal(frames, 44100, channels), test::PcmFormat::S16);
  return file;
}

// A FLAC file of the test signal carrying its own name as its title.
fs::path MakeTaggedFlac(const fs::path& file, std::size_t frames) {
  // The WAV is only a step on the way: first.flac is made from first-source.wav, which is removed
  // again below.
  const fs::path wav = MakeWav(file.parent_path() / (file.stem().string() + "-source.wav"), frames);
  const auto made = test::RunProgram({"flac", "-s", "-f", "-T", "TITLE=" + file.stem().string(),
                                      "-T", "ARTIST=Tonmeld", "-o", Utf8(file), Utf8(wav)});
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
  // returns a path can't do.
  EXPECT_TRUE(made.Ok()) << made.err;
  fs::remove(wav);
  return file;
}

// Seconds of audio in a file, decoded whole.
double Seconds(const fs::path& file) {
  const TStreamHandle h(OpenStream(Utf8(file), BASS_STREAM_DECODE));
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(h.get(), &info);
  std::vector<char> block(1 << 16);
  std::uint64_t bytes = 0;
  for (;;) {
    const DWORD got = BASS_ChannelGetData(h.get(), block.data(), static_cast<DWORD>(block.size()));
    // BASS reports an error, the end of the data included, as a DWORD with all bits set. Read as
    // signed that is -1, so one test ends the loop for it and for an empty read.
    if (static_cast<std::int32_t>(got) <= 0) break;
    bytes += got;
  }
  // The 2.0 is the size of a 16-bit sample in bytes: stereo at 44100 Hz takes 176400 bytes a
  // second.
  return static_cast<double>(bytes) / (info.chans * 2.0 * info.freq);
}

// Records what a run asks of its surroundings and on which thread.
class BatchHost final : public IConversionHost {
 public:
  std::vector<std::string> calls;  // the announcements, in order
  std::vector<std::thread::id> threads;
  std::uint64_t progress = 0;
  int beginFiles = 0;
  std::size_t mostInFlight = 0;
  bool inFlightInListOrder = true;
  // Must be set before the run starts, since CheckIndex and the order check in ShowFilesInFlight
  // look sources up here.
  std::vector<std::string> order;  // the sources, for the order and index checks
  int wrongIndexes = 0;
  bool continueAfterError = false;
  // The hooks are optional and run inside the host's calls, so what they do happens while the
  // batch waits for the call to return.
  std::function<void(BatchHost&)> onMessages;
  std::function<void(const std::vector<TFileInFlight>&)> onInFlight;
  std::function<void()> onError;
  // Not owned. Run points it at a batch that lives only for that call, so it must not be used
  // afterwards.
  TBatchConverter* batch = nullptr;

  // No lock guards the lists, so the recording relies on the calls coming from one thread; the ids
  // kept here let a test check that.
  void Note() { threads.push_back(std::this_thread::get_id()); }

  // Agrees to any folder being created, so a run can write to an output folder that isn't there
  // yet.
  bool AskCreateFolder(const std::string&, const std::string&) override { return Note(), true; }
  void ShowWarning(const std::string&, const std::string& text) override {
    Note();
    calls.push_back("ShowWarning|" + text);
  }
  void ShowError(const std::string& message) override {
    Note();
    calls.push_back("ShowError|" + message);
  }
  void ShowInformation(const std::string&, const std::string& text) override {
    Note();
    calls.push_back("ShowInformation|" + text);
  }
  void StartProgress(TOutputFormat, std::int64_t) override { Note(); }
  void BeginFile(const std::string&, QWORD) override {
    Note();
    ++beginFiles;
  }
  void AddProgress(DWORD bytes) override {
    Note();
    progress += bytes;
  }
  void ShowFilesInFlight(const std::vector<TFileInFlight>& files) override {
    Note();
    mostInFlight = std::max(mostInFlight, files.size());
    if (onInFlight) onInFlight(files);
    // Positions must rise strictly. Starting at -1 lets position 0 pass: 0, 2, 3 is in order,
    // while 2, 0 or the same source twice clears the flag.
    std::ptrdiff_t last = -1;
    for (const TFileInFlight& f : files) {
      const auto at = std::find(order.begin(), order.end(), f.Source) - order.begin();
      if (at <= last) inFlightInListOrder = false;
      last = at;
    }
  }
  void ProcessMessages() override {
    Note();
    if (onMessages) onMessages(*this);
  }
  // A file's place in the request, as the calls about it give it, must be
  // its place in the list, whichever worker converted it.
  void CheckIndex(std::size_t index, const std::string& source) {
    // Mistakes are counted here and checked once at the end of Run. The range test comes first so
    // that a bad index never reads past the list.
    if (index >= order.size() || order[index] != source) ++wrongIndexes;
  }
  void FileStarting(std::size_t index, const std::string& source,
                    const std::string& output) override {
    Note();
    CheckIndex(index, source);
    calls.push_back("FileStarting|" + source + "|" + output);
  }
  void FileFinished(std::size_t index, const std::string& source, const std::string&) override {
    Note();
    CheckIndex(index, source);
    calls.push_back("FileFinished|" + source);
  }
  bool ContinueAfterError(std::size_t index, const std::string& source,
                          const std::exception& error) override {
    Note();
    CheckIndex(index, source);
    calls.push_back("ContinueAfterError|" + source + "|" + error.what());
    // The hook runs before the answer is given, so a test can open the encoders' gate while the
    // failure is still being handled.
    if (onError) onError();
    return continueAfterError;
  }
  void FinishRun() override {
    Note();
    calls.push_back("FinishRun");
  }

  std::vector<std::string> Starting() const {
    std::vector<std::string> lines;
    for (const std::string& c : calls)
      if (c.starts_with("FileStarting|")) lines.push_back(c);
    return lines;
  }

  // The length of the prefix sets how much must match: "FileStarting" counts the starts of all
  // files, a whole line only that source with that error.
  int Count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
};

class BatchConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.InitAudioEngine(kNoSoundDevice); }
  // A handle of 0 frees all BASS plug-ins, so none stays loaded for the next test.
  void TearDown() override {
    engine_.Shutdown();
    BASS_PluginFree(0);
  }

  TConversionRequest Request(const std::vector<fs::path>& files, TOutputFormat format,
                             const fs::path& out) {
    // Files and ByteLengths run in parallel, one entry each per source. The 1000 is the same for
    // all of them and not the real size.
    TConversionRequest r;
    for (const auto& f : files) {
      r.Files.push_back(Utf8(f));
      r.ByteLengths.push_back(1000);
    }
    r.OutputFormat = OutputFormatNumber(format);
    r.ToSourceFolder = false;
    r.OutputFolder = Utf8(out);
    r.Eq.Gains = {6, 4, 2, 0, -2, -4, -6, -4, -2, 0, 2, 4, 6, 4, 2};
    r.Eq.Preamp = -3;
    return r;
  }

  // Runs the batch with `jobs` at once (the encoders looked for in
  // `programs` first); returns the error the run ended with, if any.
  std::string Run(BatchHost& host, const TConversionRequest& r, unsigned jobs,
                  const fs::path& programs = {}) {
    TBatchConverter batch(host, engine_.SampleFormatFlag(), jobs);
    if (!programs.empty()) batch.SetProgramFolder(Utf8(programs));
    // Host and batch refer to each other, so these links are made after the batch exists and
    // before ConvertFiles can call the host.
    host.batch = &batch;
    host.order = r.Files;
    std::string error;
    try {
      batch.ConvertFiles(r, settings_);
    } catch (const std::exception& e) {
      // The text is kept and not rethrown, so the index check below also runs for a failed batch.
      // An empty result means that ConvertFiles returned normally.
      error = e.what();
    }
    EXPECT_EQ(host.wrongIndexes, 0);
    return error;
  }

  // Must stay declared before settings_, whose initializer already asks it for a path; members are
  // built in this order and destroyed in reverse.
  test::TempDir dir_{"tonmeld-batch"};
  TAudioEngine engine_;
  TConfiguration settings_{Utf8(dir_.File("options.ini"))};
};

// Every worker has its own buffer, chain and encoder: outputs made side by
// side are byte for byte those of a run one file at a time, tags included.
TEST_F(BatchConversionTest, SeveralAtOnceWriteWhatOneAfterTheOtherWrites) {
  const std::vector<fs::path> sources = {
      MakeTaggedFlac(dir_.File("in/first.flac"), 66150),
      MakeWav(dir_.File("in/mono.wav"), 30000, 1),
      MakeTaggedFlac(dir_.File("in/second.flac"), 22050),
      MakeWav(dir_.File("in/surround.wav"), 44100, 6),
      MakeTaggedFlac(dir_.File("in/third.flac"), 52000),
      MakeWav(dir_.File("other/mono.wav"), 10000, 1),  // the same name: mono(1)
  };
  for (const TOutputFormatInfo& format : OutputFormats) {
    SCOPED_TRACE(std::string(format.Extension));
    // A map's elements stay where they are when others are added, so the reference to one host
    // remains good after the second is inserted.
    std::map<unsigned, BatchHost> hosts;
    for (const unsigned jobs : {1u, 3u}) {
      const fs::path out = dir_.File("out-" + std::to_string(jobs));
      // Both output folders are used again for each format, so what the previous format wrote is
      // cleared first.
      fs::remove_all(out);
      BatchHost& host = hosts[jobs];
      EXPECT_EQ(Run(host, Request(sources, format.Format, out), jobs), "");
      EXPECT_EQ(host.calls.back(), "ShowInformation|Converting completed");
      EXPECT_EQ(host.Count("FileFinished"), static_cast<int>(sources.size()));
      // Everything the host is asked happens on the thread that runs the batch.
      for (const std::thread::id id : host.threads) ASSERT_EQ(id, std::this_thread::get_id());
    }
    const BatchHost& one = hosts[1];
    const BatchHost& three = hosts[3];
    // The two ways of running report differently: one job calls BeginFile for each source, while
    // three jobs never do and show the files in flight instead. The bytes added to the progress
    // must still come to the same sum.
    EXPECT_EQ(one.beginFiles, static_cast<int>(sources.size()));
    EXPECT_EQ(three.beginFiles, 0);
    EXPECT_EQ(three.mostInFlight, 3u);
    EXPECT_TRUE(three.inFlightInListOrder);
    EXPECT_EQ(three.progress, one.progress);

    // The same names, announced in the same order.
    const std::vector<std::string> oneStarting = one.Starting();
    // The sizes are asserted before the loop, which indexes both lists by source.
    const std::vector<std::string> threeStarting = three.Starting();
    ASSERT_EQ(oneStarting.size(), sources.size());
    ASSERT_EQ(threeStarting.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Entry 5 is the second mono.wav, so its output gets the number before the extension, as in
      // mono(1).flac.
      const std::string name =
          sources[i].stem().string() + (i == 5 ? "(1)." : ".") + std::string(format.Extension);
      EXPECT_EQ(oneStarting[i],
                "FileStarting|" + Utf8(sources[i]) + "|" + Utf8(dir_.File("out-1") / name));
      EXPECT_EQ(threeStarting[i],
                "FileStarting|" + Utf8(sources[i]) + "|" + Utf8(dir_.File("out-3") / name));
      const std::string made = test::ReadFile(dir_.File("out-3") / name);
      EXPECT_GT(made.size(), 1000u) << name;
      // Comparing inside EXPECT_TRUE keeps the bytes of two whole audio files out of a failure
      // message.
      EXPECT_TRUE(made == test::ReadFile(dir_.File("out-1") / name)) << name;
    }
    if (format.Format == TOutputFormat::ofFlac) {
      const auto title = test::RunProgram(
          {"metaflac", "--show-tag=TITLE", Utf8(dir_.File("out-3") / "second.flac")});
      EXPECT_EQ(title.out, "Title=second\n");
    }
  }
}

// The encoders read nothing until the test opens their gate, so the workers
// can pull only what the pipes and queues hold before the stop reaches them,
// however fast or slow the machine is.
fs::path WriteGatedEncoders(const fs::path& folder, const fs::path& gate) {
  fs::create_directories(folder);
  for (const char* name : {"flac", "lame"}) {
    // The real encoder is looked up first and its full path written into the script. The exec then
    // replaces the shell, so the encoder keeps the same pipes and its exit code reaches the caller
    // directly.
    const auto real = test::RunProgram({"/bin/sh", "-c", std::string("command -v ") + name});
    EXPECT_TRUE(real.Ok()) << name;
    // The shell's answer ends in a newline, which inside the script's quotes would become part of
    // the program's name.
    std::string path = real.out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    const fs::path program = folder / name;
    test::WriteFile(program, "#!/bin/sh\nwhile [ ! -e '" + Utf8(gate) +
                                 "' ]; do sleep 0.01; done\nexec '" + path + "' \"$@\"\n");
    // A script without the execute permission couldn't be started as an encoder.
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
  }
  return folder;
}

TEST_F(BatchConversionTest, AFailedFileEndsTheRunUnlessTheHostGoesOn) {
  // The first file's encoder reads nothing until the failure of the second
  // has been seen, so the first is still in flight then.
  const fs::path longOne = MakeWav(dir_.File("in/long.wav"), 20 * 44100);
  // Never created, so opening it is what fails.
  const fs::path gone = dir_.File("in/gone.wav");
  const std::vector<fs::path> later = {MakeWav(dir_.File("in/c.wav"), 4410),
                                       MakeWav(dir_.File("in/d.wav"), 4410)};
  const struct {
    bool goOn;
    const char* error;  // what the run ends with
  } cases[] = {{false, "Can't open file.(2)"}, {true, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goOn);
    // Each case has its own output, gate and programs. A gate left from the first case would
    // already be open in the second, and the long file might end before the failure.
    const fs::path out = dir_.File(c.goOn ? "on" : "stop");
    const fs::path gate = dir_.File(c.goOn ? "gate-on" : "gate-stop");
    const fs::path programs = WriteGatedEncoders(dir_.File(c.goOn ? "p-on" : "p-stop"), gate);
    BatchHost host;
    host.continueAfterError = c.goOn;
    host.onError = [&] { test::WriteFile(gate, ""); };
    // With two jobs the long file and the missing one are taken first, and the two later files
    // have to wait. If the host gives up, they must never start.
    EXPECT_EQ(Run(host, Request({longOne, gone, later[0], later[1]}, TOutputFormat::ofFlac, out), 2,
                  programs),
              c.error);
    EXPECT_EQ(host.Count("ContinueAfterError|" + Utf8(gone) + "|Can't open file.(2)"), 1);
    EXPECT_EQ(host.Count("FinishRun"), 1);
    // The file in flight ends whole either way.
    EXPECT_NEAR(Seconds(out / "long.flac"), 20.0, 0.001);
    for (const fs::path& f : later) {
      const fs::path made = out / (f.stem().string() + ".flac");
      EXPECT_EQ(fs::exists(made), c.goOn) << made;
    }
    // The missing file is announced before it fails to open, so it counts as a start: two with the
    // stop, all four otherwise.
    EXPECT_EQ(host.Count("FileStarting"), c.goOn ? 4 : 2);
    // FinishRun is called once in both cases, but the closing message follows only when the run
    // goes on to its end.
    EXPECT_EQ(host.calls.back(), c.goOn ? "ShowInformation|Converting completed" : "FinishRun");
  }
}

TEST_F(BatchConversionTest, AStopEndsEveryFileInFlightValidAndShorterAndStartsNoOther) {
  constexpr double kSourceSeconds = 40;
  const std::vector<fs::path> sources = {
      MakeWav(dir_.File("in/a.wav"), static_cast<std::size_t>(kSourceSeconds * 44100)),
      MakeWav(dir_.File("in/b.wav"), static_cast<std::size_t>(kSourceSeconds * 44100)),
      MakeWav(dir_.File("in/c.wav"), 4410)};
  for (const TOutputFormat format : {TOutputFormat::ofFlac, TOutputFormat::ofMp3}) {
    const std::string ext(OutputFormatInfo(format).Extension);
    SCOPED_TRACE(ext);
    const fs::path out = dir_.File("out-" + ext);
    const fs::path gate = dir_.File("gate-" + ext);
    const fs::path programs = WriteGatedEncoders(dir_.File("programs-" + ext), gate);
    BatchHost host;
    // Once both files in flight have pulled a block, stop, then let the
    // encoders read.
    bool bothPulled = false;
    // Stays -1 if the hook never gets to request the stop, which the check for 2 would show.
    int startsBeforeStop = -1;
    // Acts once: not before both files have data, and not again after the stop is requested. The
    // stop must come before the gate opens; the other way round the encoders could read on and the
    // files might end at full length.
    host.onMessages = [&](BatchHost& h) {
      if (!bothPulled || h.batch->StopRequested()) return;
      startsBeforeStop = h.Count("FileStarting");
      h.batch->RequestStop();
      test::WriteFile(gate, "");
    };
    // Once true the flag stays true, even if a later call shows fewer files. Two files in the list
    // aren't enough; each must have got past 0.
    host.onInFlight = [&](const std::vector<TFileInFlight>& files) {
      bothPulled = bothPulled || (files.size() == 2 &&
                                  std::all_of(files.begin(), files.end(),
                                              [](const TFileInFlight& f) { return f.Done > 0; }));
    };
    // Built here and not through Run, because StopRequested is asked after the run and Run's own
    // batch would be gone by then.
    TBatchConverter batch(host, engine_.SampleFormatFlag(), 2);
    batch.SetProgramFolder(Utf8(programs));
    host.batch = &batch;
    host.order = Utf8s(sources);
    // A requested stop isn't an error: ConvertFiles returns normally, both files in flight are
    // reported as finished and the usual closing message comes last.
    EXPECT_NO_THROW(batch.ConvertFiles(Request(sources, format, out), settings_));

    ASSERT_TRUE(batch.StopRequested());
    EXPECT_EQ(startsBeforeStop, 2);
    EXPECT_EQ(host.Count("FileStarting"), 2);  // none after the stop
    EXPECT_EQ(host.Count("FileFinished"), 2);
    EXPECT_FALSE(fs::exists(out / ("c." + ext)));
    EXPECT_EQ(host.calls.back(), "ShowInformation|Converting completed");
    for (const char* name : {"a.", "b."}) {
      const fs::path output = out / (name + ext);
      // flac -t decodes the file and checks it without writing anything, so a stream cut off in
      // the middle would fail. The MP3 is judged by its decoded length alone.
      if (format == TOutputFormat::ofFlac) {
        const auto check = test::RunProgram({"flac", "-t", "-s", Utf8(output)});
        EXPECT_TRUE(check.Ok()) << check.err;
      }
      const double seconds = Seconds(output);
      // Only the bounds are fixed, above 0 and below 40 seconds, because how much was pulled
      // before the stop depends on pipes and queues.
      EXPECT_GT(seconds, 0) << output;
      EXPECT_LT(seconds, kSourceSeconds) << output;
    }
  }
}

}  // namespace
}  // namespace tonmeld
