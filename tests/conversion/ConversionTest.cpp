/*
 * Runs the converter end to end against files in a temporary folder and checks both what it tells
 * its host and what it leaves on disk. A test builds a request from paths, Convert passes it on
 * with the settings from options.ini, and the converter calls back into a recording host whose log
 * is compared afterwards. Outputs are read back through the BASS layer or by separate tools such
 * as flac, metaflac, ffmpeg and ffprobe. Settings and the equalizer switch must be set before the
 * request is built and run, and the host's log and counters pile up over runs, so loops reset what
 * they check. Fake encoders are put in the program folder, which is searched before PATH.
 */
#include "conversion/ConversionUnit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/CommandLine.h"
#include "common/Paths.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"
#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::Kind;

// The converter's input and the expected call texts both go through this one conversion, so they
// compare as the same UTF-8 bytes.
std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

// Reads in binary mode so that contents compare byte for byte. A file that cannot be opened gives
// an empty string, which is why tests comparing two files also check a minimum size.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first. The stream is a temporary, so it is flushed and closed at
// the end of its statement, before a caller goes on to run or convert the file.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A file the encoder search and the system take for a program.
fs::path WriteProgram(const fs::path& file, const std::string& text) {
  WriteText(file, text);
  // Replaces the mode outright, so the execute bit is there whatever the umask gave the new file.
  // Without it the encoder search would pass the file over.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  return file;
}

// The start of a fake encoder: $out is the file it was told to write (after
// -o for flac, the last argument for lame).
constexpr const char* kFakeHead =
    "#!/bin/sh\n"
    "prev=\n"
    "out=\n"
    "for a in \"$@\"; do\n"
    "  if [ \"$prev\" = \"-o\" ]; then out=\"$a\"; fi\n"
    "  prev=\"$a\"\n"
    "done\n"
    "[ -n \"$out\" ] || out=\"$prev\"\n";

// A 16-bit stereo WAV of `frames` frames of the test signal.
fs::path MakeWav(const fs::path& file, std::size_t frames, int channels = 2,
                 test::PcmFormat format = test::PcmFormat::S16) {
  // The writer gets a path whose folders exist, so callers can name files in subfolders such as
  // in/x.wav that nothing has made yet.
  fs::create_directories(file.parent_path());
  test::WriteWav(file, test::MakeTestSignal(frames, 44100, channels), format);
  return file;
}

// A file decoded whole, as floats.
struct Decoded {
  // The fields start at zero, and a failed channel query leaves zeros too, which the two methods
  // below turn into a length of 0 instead of a division by zero.
  DWORD rate = 0;
  DWORD chans = 0;
  // The depth BASS reports for the file itself. Samples are always decoded to float here, so the
  // stored depth shows in this field and not in the samples.
  DWORD origres = 0;
  std::vector<float> samples;

  // Samples are interleaved, so 88,200 of them in two channels are 44,100 frames, which Seconds()
  // turns into 1.0 at 44,100 Hz.
  std::size_t Frames() const { return chans ? samples.size() / chans : 0; }
  double Seconds() const { return rate ? static_cast<double>(Frames()) / rate : 0; }
};

// Opens the file as a decode channel and pulls it until nothing more comes. Failures to open or
// query show up as failed expectations or an exception from the opener, not as a return value.
Decoded Decode(const fs::path& file) {
  Decoded d;
  const TStreamHandle stream(OpenStream(Utf8(file), BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE));
  const HSTREAM h = stream.get();
  BASS_CHANNELINFO info{};
  EXPECT_TRUE(BASS_ChannelGetInfo(h, &info));
  d.rate = info.freq;
  d.chans = info.chans;
  d.origres = info.origres;
  // 65,536 floats, so up to 262,144 bytes are asked for in each pull.
  std::vector<float> block(1 << 16);
  for (;;) {
    const DWORD got =
        BASS_ChannelGetData(h, block.data(), static_cast<DWORD>(block.size() * sizeof(float)));
    // BASS reports an error or the end as the DWORD for -1, which unsigned would read as a huge
    // byte count. The signed cast turns it negative, so it ends the loop just as 0 does.
    if (static_cast<std::int32_t>(got) <= 0) break;
    // The count is in bytes, so a last pull of 1,000 bytes adds 250 floats and the stale rest of
    // the block is left out.
    d.samples.insert(d.samples.end(), block.begin(), block.begin() + got / sizeof(float));
  }
  return d;
}

// Sets an environment variable for its lifetime.
class ScopedEnv {
 public:
  // Keeps the name pointer without copying it, so the text must outlive the object; the tests here
  // pass a literal.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again instead of being left empty, since the
    // two states differ for a reader of the environment.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would restore the variable a second time, at the end of a different lifetime.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  // Empty when the variable was not set, which is distinct from set to an empty text.
  std::optional<std::string> old_;
};

// Records what the run asks of its surroundings, in order.
class RecordingHost final : public IConversionHost {
 public:
  // Each entry is the callback's name and its arguments joined by "|", so tests can compare whole
  // sequences of strings. Block progress, message pumping and finished files leave no entry here,
  // which keeps the expected lists short and independent of the number of blocks.
  std::vector<std::string> calls;
  // The reply given when the converter asks whether to create a missing output folder.
  bool answerCreate = true;
  // The reply given after a file has failed: true lets the run move on to the next file.
  bool continueAfterError = false;
  // Compared with `blocks` each time messages are processed, so 1 asks for a stop after the first
  // block has been counted.
  int stopAfterBlocks = 0;  // 0: never asks for a stop
  // Makes FinishRun throw after it has been recorded, to see how the run copes with a failing
  // host.
  bool finishThrows = false;
  // Called from FileStarting, when the output name is chosen but the encoder has not yet made the
  // file, so a test can put something in its way.
  std::function<void(const std::string& output)> onFileStarting;
  // Not owned. The fixture sets it once the converter exists, and a null pointer turns the stop
  // feature off.
  TConverter* converter = nullptr;
  // BeginFile adds an entry, so the number of entries also tells how many files were really
  // opened.
  std::vector<std::uint64_t> pulledBytes;  // per file
  // Counts over files and runs alike. A test that stops more than one run must set it back to 0,
  // or the next run would be asked to stop at once.
  int blocks = 0;

  bool AskCreateFolder(const std::string& caption, const std::string& text) override {
    calls.push_back("AskCreateFolder|" + caption + "|" + text);
    return answerCreate;
  }
  void ShowWarning(const std::string& title, const std::string& text) override {
    calls.push_back("ShowWarning|" + title + "|" + text);
  }
  void ShowError(const std::string& message) override { calls.push_back("ShowError|" + message); }
  // The title is dropped from the record, so expectations such as "ShowInformation|Converting
  // completed" hold the text alone.
  void ShowInformation(const std::string&, const std::string& text) override {
    calls.push_back("ShowInformation|" + text);
  }
  // The format is recorded by its number, so a WAV run of 1,000 bytes reads
  // "StartProgress|1|1000".
  void StartProgress(TOutputFormat outputFormat, std::int64_t totalBytes) override {
    calls.push_back("StartProgress|" + std::to_string(OutputFormatNumber(outputFormat)) + "|" +
                    std::to_string(totalBytes));
  }
  // Opens a new byte counter for the file. The length argument is not recorded.
  void BeginFile(const std::string& source, QWORD) override {
    calls.push_back("BeginFile|" + source);
    pulledBytes.push_back(0);
  }
  // Adds to the newest counter, so it relies on BeginFile having come first; with no counter there
  // is nothing for back() to refer to.
  void AddProgress(DWORD bytes) override {
    pulledBytes.back() += bytes;
    ++blocks;
  }
  // The stop is requested from inside the run, as a window handling a click would do. Once the
  // limit is reached each later call requests it again.
  void ProcessMessages() override {
    if (stopAfterBlocks > 0 && blocks >= stopAfterBlocks && converter) converter->RequestStop();
  }
  // The call is recorded before the hook runs, so the log is complete even if the hook fails.
  void FileStarting(std::size_t index, const std::string& source,
                    const std::string& output) override {
    calls.push_back("FileStarting|" + source + "|" + output);
    indexes.push_back("started " + std::to_string(index));
    if (onFileStarting) onFileStarting(output);
  }
  // Goes into `indexes` and not into `calls`, so exact comparisons of `calls` hold no entry for a
  // finished file.
  void FileFinished(std::size_t index, const std::string&, const std::string&) override {
    indexes.push_back("finished " + std::to_string(index));
  }
  void FileSkipped(std::size_t index, const std::string& source,
                   const std::string& output) override {
    calls.push_back("FileSkipped|" + source + "|" + output);
    indexes.push_back("skipped " + std::to_string(index));
  }
  // Records the error text as the host would see it, then hands back the preset answer that
  // decides whether the run goes on.
  bool ContinueAfterError(std::size_t index, const std::string& source,
                          const std::exception& error) override {
    calls.push_back("ContinueAfterError|" + source + "|" + error.what());
    indexes.push_back("failed " + std::to_string(index));
    return continueAfterError;
  }
  // What the calls about one file said of its place in the request.
  std::vector<std::string> indexes;
  void FinishRun() override {
    calls.push_back("FinishRun");
    // Thrown after the entry is stored, so a test can still count the call.
    if (finishThrows) throw std::runtime_error("the window is gone");
  }
};

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No sound device is needed, since the tests pull data from decode channels and play nothing.
    engine_.InitAudioEngine(kNoSoundDevice);
    // The converter is tied to this host and equalizer, so changes a test makes to host_ are seen
    // by the next run without building a new converter.
    converter_ = std::make_unique<TConverter>(host_, eq_, engine_.SampleFormatFlag());
    host_.converter = converter_.get();
    // No encoders here: the real ones are found on PATH.
    fs::create_directories(programs_);
    // An empty folder makes the search go on to PATH. A test that writes a fake flac or lame here
    // overrides the real one.
    converter_->SetProgramFolder(Utf8(programs_));
  }
  // The converter goes before the engine it works with, and plugins are released last, so the next
  // test starts its engine from nothing.
  void TearDown() override {
    converter_.reset();
    engine_.Shutdown();
    BASS_PluginFree(0);
  }

  // A request for these files, as the window's list gives it.
  TConversionRequest Request(const std::vector<fs::path>& files, int format,
                             std::optional<fs::path> outputFolder = std::nullopt) {
    // The lengths are taken now, not when the run starts. A file removed after this call still
    // counts with its old size, which the error test relies on.
    TConversionRequest r;
    for (const auto& f : files) {
      r.Files.push_back(Utf8(f));
      std::error_code ec;
      // The error_code form keeps a missing file from throwing here; its length is stored as 0 and
      // the failure is left for the converter to report.
      const auto size = fs::file_size(f, ec);
      r.ByteLengths.push_back(ec ? 0 : static_cast<std::int64_t>(size));
    }
    r.OutputFormat = format;
    // Without a folder the outputs go beside their sources.
    r.ToSourceFolder = !outputFolder;
    if (outputFolder) r.OutputFolder = Utf8(*outputFolder);
    // The switch is copied at this point, so eqEnabled_ has to be set before the request is built.
    r.Eq.Enabled = eqEnabled_;
    return r;
  }

  void Convert(const TConversionRequest& r) { converter_->ConvertFiles(r, Settings()); }

  // Loads options.ini on first use and keeps the result, so runs in one test share their settings
  // until WriteSettings is called.
  const TConfiguration& Settings() {
    if (!settings_) settings_ = std::make_unique<TConfiguration>(Utf8(dir_.File("options.ini")));
    return *settings_;
  }
  // Dropping the cached object makes the next Settings() call read the new text. References
  // obtained earlier are dangling from here on.
  void WriteSettings(const std::string& text) {
    WriteText(dir_.File("options.ini"), text);
    settings_.reset();
  }

  // Looks for one whole entry, arguments included; Count below matches the beginning of an entry
  // instead.
  bool Shown(const std::string& call) const {
    return std::find(host_.calls.begin(), host_.calls.end(), call) != host_.calls.end();
  }
  int Count(const std::string& prefix) const {
    return static_cast<int>(
        std::count_if(host_.calls.begin(), host_.calls.end(),
                      [&](const std::string& c) { return c.starts_with(prefix); }));
  }

  // The bytes one frame of a decode channel takes.
  std::size_t FrameBytes(int channels) const {
    // The engine decodes either to 4-byte floats or to 16-bit samples, so a stereo frame takes 8
    // or 4 bytes. A block of 524,288 bytes is then 65,536 or 131,072 frames.
    return static_cast<std::size_t>(channels) *
           (engine_.SampleFormatFlag() & BASS_SAMPLE_FLOAT ? 4 : 2);
  }

  // Declared first because programs_ is initialised from it, and so destroyed last, when the other
  // members have let go of their files.
  test::TempDir dir_{"tonmeld-convert"};
  fs::path programs_ = dir_.File("programs");
  TAudioEngine engine_;
  RecordingHost host_;
  TChannelEqManager eq_;
  bool eqEnabled_ = true;  // the switch of the requests made here
  // Declared after the host and the equalizer it was built with, so it would be destroyed before
  // them even if TearDown had not already reset it.
  std::unique_ptr<TConverter> converter_;
  // Null until Settings() is first called and again after each WriteSettings.
  std::unique_ptr<TConfiguration> settings_;
};

// ---------------------------------------------------------------------------
// Resolution and flags

TEST(EncoderFlagsForResolution, FollowsTheResolutionTable) {
  // The edges are tested from both sides: up to 8 bits gives 2, exactly 16 gives 4, exactly 32 and
  // above gives 8, and what lies between goes to 6. A source of 9 to 15 bits therefore gets 6, not
  // the value for 16.
  const struct {
    int bits;
    DWORD flag;
  } cases[] = {{0, 2},  {1, 2},  {7, 2},  {8, 2},  {9, 6},  {15, 6}, {16, 4}, {17, 6},
               {23, 6}, {24, 6}, {25, 6}, {31, 6}, {32, 8}, {33, 8}, {64, 8}};
  for (const auto& c : cases) EXPECT_EQ(EncoderFlagsForResolution(c.bits), c.flag) << c.bits;
}

TEST_F(ConversionTest, SourceResolutionIsTheOriginalOneOr16ForLossySources) {
  // The last two rows hold lossy formats, which store no sample depth of their own, so they get
  // the same 16 that an absent channel gives below.
  const struct {
    Kind kind;
    int bits;
  } cases[] = {{Kind::Wav8, 8},    {Kind::Wav16, 16},  {Kind::Wav24, 24},  {Kind::WavFloat, 32},
               {Kind::Flac16, 16}, {Kind::Flac24, 24}, {Kind::Mp3Cbr, 16}, {Kind::Vorbis, 16}};
  for (const auto& c : cases) {
    const TStreamHandle h(
        OpenStream(Utf8(Fixture(c.kind)), engine_.SampleFormatFlag() | BASS_STREAM_DECODE));
    EXPECT_EQ(TConverter::GetSourceResolution(h.get()), c.bits) << test::Describe(c.kind).name;
  }
  EXPECT_EQ(TConverter::GetSourceResolution(0), 16);  // no channel: no information
}

// ---------------------------------------------------------------------------
// Command lines

class CommandLineTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    // A program folder with a blank in its name holding both encoders.
    programs_ = dir_.File("my programs");
    converter_->SetProgramFolder(Utf8(programs_));
    // The two programs only have to exist and be executable. The tests of this class build and
    // split command lines but start no encoder.
    flac_ = Utf8(WriteProgram(programs_ / "flac", "#!/bin/sh\nexit 0\n"));
    lame_ = Utf8(WriteProgram(programs_ / "lame", "#!/bin/sh\nexit 0\n"));
    source_ = MakeWav(dir_.File("in.wav"), 4410);
    // Preparing is what resolves the encoder paths and fills the output configuration that
    // BuildCommand reads. A FLAC request resolves lame's path as well, which the MP3 cases count
    // on.
    ASSERT_TRUE(converter_->PrepareConversion(Request({source_}, 0), Settings()));
    ASSERT_EQ(converter_->EncoderPath(TOutputFormat::ofFlac), flac_);
    ASSERT_EQ(converter_->EncoderPath(TOutputFormat::ofMp3), lame_);
    // BuildCommand takes a channel because it reads the source's tags from it. This source has
    // none.
    channel_.reset(OpenStream(Utf8(source_), engine_.SampleFormatFlag() | BASS_STREAM_DECODE));
  }
  void TearDown() override {
    channel_.reset();  // before the engine ends
    ConversionTest::TearDown();
  }

  std::string flac_, lame_;
  fs::path source_;
  TStreamHandle channel_;
};

TEST_F(CommandLineTest, AreBuiltExactlyWithTheirBlanks) {
  const std::string out = Utf8(dir_.File("out dir/song.flac"));
  // Blanks are compared exactly: without tags two of them stand before the lone dash, which tells
  // flac to read standard input, and one follows it.
  const std::string noTags = "\"" + flac_ + "\" -5 -s -o \"" + out + "\"  - ";
  // A source without tags still gives all eleven -T arguments, empty.
  const std::string withTags =
      "\"" + flac_ + "\" -5 -s -o \"" + out +
      "\"    -T \"Title=\"  -T \"Artist=\"  -T \"Album=\"  -T \"Genre=\"  -T \"Year=\"  -T "
      "\"Comment=\"  -T \"Track=\"  -T \"Composer=\"  -T \"Copyright=\"  -T \"Subtitle=\"  -T "
      "\"AlbumArtist=\"  - ";
  // Levels 0 and 8 are the ends of flac's range. The last row repeats level 5 with tags, so the
  // difference from the first row is the tag part alone.
  const struct {
    int level;
    bool tags;
    std::string expected;
  } flacCases[] = {
      {5, false, noTags},
      {0, false, "\"" + flac_ + "\" -0 -s -o \"" + out + "\"  - "},
      {8, false, "\"" + flac_ + "\" -8 -s -o \"" + out + "\"  - "},
      {5, true, withTags},
  };
  // A reference to the converter's live configuration: changes made here take effect in the next
  // BuildCommand without preparing again.
  TOutputConfig& config = converter_->OutputConfig();
  config.OutputFormat = TOutputFormat::ofFlac;
  for (const auto& c : flacCases) {
    config.FlacLevel = c.level;
    config.CopyTags = c.tags;
    EXPECT_EQ(converter_->BuildCommand(channel_.get(), out), c.expected) << c.level << c.tags;
  }

  // MP3 outputs get their tags afterwards, never on the command line.
  const std::string mp3 = Utf8(dir_.File("out dir/song.mp3"));
  // CopyTags is still true from the last FLAC row, so these cases also show that a request for
  // tags leaves lame's command as it is.
  config.OutputFormat = TOutputFormat::ofMp3;
  for (const int rate : {128, 32, 320}) {
    config.BitRate = rate;
    EXPECT_EQ(converter_->BuildCommand(channel_.get(), mp3),
              "\"" + lame_ + "\" --alt-preset cbr " + std::to_string(rate) + "  - \"" + mp3 + "\"");
  }

  // For WAV no program is started, so the command is the bare output path, neither quoted nor
  // escaped, even when the name holds blanks or quotes.
  config.OutputFormat = TOutputFormat::ofWav;
  for (const std::string& wav : {Utf8(dir_.File("a b.wav")), Utf8(dir_.File("say \"hi\".wav"))})
    EXPECT_EQ(converter_->BuildCommand(channel_.get(), wav), wav);
}

TEST_F(CommandLineTest, OutputPathsReachTheEncoderUnchanged) {
  // Written as C literals, so "two\\\\\"" is a name ending in two backslashes and a quote.
  // Backslashes directly before a quote are the hard case, since each has to be escaped together
  // with the quote.
  const char* names[] = {"plain",     "with blank", "say \"hi\"",      "back\\\"slash",
                         "two\\\\\"", "$(touch x)", "`touch y` 'q' ;", "tab\there"};
  TOutputConfig& config = converter_->OutputConfig();
  config.CopyTags = false;
  for (const char* name : names) {
    config.OutputFormat = TOutputFormat::ofFlac;
    const std::string flacOut = Utf8(dir_.File(std::string(name) + ".flac"));
    const std::string flacCommand = converter_->BuildCommand(channel_.get(), flacOut);
    // Splitting the command again must give back the original arguments, which checks the escaping
    // by its effect rather than its spelling. The -5 here and the 128 below are the values the
    // prepared configuration holds by default.
    EXPECT_EQ(process::SplitCommandLine(flacCommand),
              (std::vector<std::string>{flac_, "-5", "-s", "-o", flacOut, "-"}))
        << flacCommand;

    config.OutputFormat = TOutputFormat::ofMp3;
    const std::string mp3Out = Utf8(dir_.File(std::string(name) + ".mp3"));
    const std::string lameCommand = converter_->BuildCommand(channel_.get(), mp3Out);
    EXPECT_EQ(process::SplitCommandLine(lameCommand),
              (std::vector<std::string>{lame_, "--alt-preset", "cbr", "128", "-", mp3Out}))
        << lameCommand;
  }
  // An ordinary path is not changed by the escaping; a quote is.
  const std::string quoted = Utf8(dir_.File("say \"hi\".mp3"));
  // Each quote inside the name is expected with a backslash before it, while the surrounding
  // quotes stay bare.
  const std::string escaped = Utf8(dir_.File("say \\\"hi\\\".mp3"));
  EXPECT_EQ(converter_->BuildCommand(channel_.get(), quoted),
            "\"" + lame_ + "\" --alt-preset cbr 128  - \"" + escaped + "\"");
}

// ---------------------------------------------------------------------------
// Encoders found and missing

TEST_F(ConversionTest, EncodersAreLookedForInTheProgramFolderFirstThenOnPath) {
  const fs::path folder = dir_.File("folder");
  const fs::path bin1 = dir_.File("bin1");
  const fs::path bin2 = dir_.File("bin2");
  WriteProgram(bin1 / "flac", "#!/bin/sh\n");
  WriteProgram(bin2 / "flac", "#!/bin/sh\n");
  WriteProgram(bin2 / "lame", "#!/bin/sh\n");
  // Stands first on PATH in one row: a file of the right name without the execute bit must be
  // passed over in favour of the next entry.
  WriteText(dir_.File("notexec/flac"), "#!/bin/sh\n");  // no exec bit
  // A folder named flac carries execute bits too, so testing permissions alone would accept it.
  fs::create_directories(dir_.File("isdir/flac"));

  // `arrange` prepares the program folder for its row, `path` replaces PATH, and an empty
  // `expected` means that nothing was found.
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string path;
    const char* name;
    std::string expected;
  } cases[] = {
      {"beside the program", [&] { WriteProgram(folder / "flac", "#!/bin/sh\n"); },
       Utf8(bin1) + ":" + Utf8(bin2), "flac", Utf8(folder / "flac")},
      {"first PATH entry that has it", [] {}, Utf8(bin1) + ":" + Utf8(bin2), "lame",
       Utf8(bin2 / "lame")},
      {"empty PATH entries are skipped", [] {}, "::" + Utf8(bin2), "lame", Utf8(bin2 / "lame")},
      {"not executable", [] {}, Utf8(dir_.File("notexec")) + ":" + Utf8(bin1), "flac",
       Utf8(bin1 / "flac")},
      {"a folder", [] {}, Utf8(dir_.File("isdir")) + ":" + Utf8(bin2), "flac", Utf8(bin2 / "flac")},
      {"nowhere", [] {}, Utf8(bin1), "lame", ""},
  };
  // The folder is emptied for each row. Otherwise the flac written by the first row would be found
  // in the later ones before PATH is looked at.
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.arrange();
    // Lives for one row, so the caller's PATH is back before the next row and for the tests that
    // follow.
    const ScopedEnv path("PATH", c.path);
    EXPECT_EQ(FindEncoderProgram(Utf8(folder), c.name), c.expected) << c.what;
  }
}

TEST_F(ConversionTest, OnlyTheEncoderOfTheChosenFormatMustExist) {
  const fs::path source = MakeWav(dir_.File("in/x.wav"), 4410);
  const fs::path pathDir = dir_.File("path");
  // An empty folder serves as a PATH on which no encoder can be found, since the program folder is
  // empty as well.
  fs::create_directories(pathDir);
  fs::create_directories(dir_.File("only-flac"));
  // Gives a PATH that holds flac but no lame, so the two formats can be told apart. The link needs
  // a flac installed at that place.
  fs::create_symlink("/usr/bin/flac", dir_.File("only-flac/flac"));
  // The message names the place in the program folder, not PATH, even though PATH was searched
  // too.
  const std::string flacMessage =
      "Flac encoder(flac) not found. It should be placed at:" + Utf8(programs_ / "flac");
  const std::string lameMessage =
      "Mp3 encoder(lame) not found. It should be placed at:" + Utf8(programs_ / "lame");
  const struct {
    int format;
    fs::path path;
    std::string error;  // empty: converts
  } cases[] = {
      {0, pathDir, flacMessage},
      {2, pathDir, lameMessage},
      {1, pathDir, ""},
      {2, dir_.File("only-flac"), lameMessage},
      {0, dir_.File("only-flac"), ""},
  };
  int run = 0;
  for (const auto& c : cases) {
    host_.calls.clear();
    // Each run into a folder that does not exist yet: created even when the
    // encoder turns out to be missing.
    const fs::path out = dir_.File("out" + std::to_string(++run));
    // The WAV row succeeds with the empty PATH, because that format needs no encoder program.
    const ScopedEnv path("PATH", Utf8(c.path));
    if (c.error.empty()) {
      EXPECT_NO_THROW(Convert(Request({source}, c.format, out))) << c.format;
      EXPECT_TRUE(Shown("ShowInformation|Converting completed"));
      EXPECT_TRUE(fs::exists(out / (c.format == 0 ? "x.flac" : "x.wav")));
    } else {
      try {
        Convert(Request({source}, c.format, out));
        // Adding a failure does not throw, so the catch below does not swallow it.
        ADD_FAILURE() << "no error for format " << c.format;
      } catch (const EEncoderError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      // The missing encoder is noticed before any work is announced, so neither a progress total
      // nor a file start has reached the host.
      EXPECT_EQ(Count("StartProgress"), 0);
      EXPECT_EQ(Count("FileStarting"), 0);
      EXPECT_TRUE(fs::is_directory(out));
      EXPECT_TRUE(fs::is_empty(out));
    }
  }
}

// ---------------------------------------------------------------------------
// Real encoders

TEST_F(ConversionTest, EveryInputFormatConvertsToEveryOutputWithItsLengthAndResolution) {
  // One second in six channels, to see that FLAC and WAV keep the channels while MP3 brings them
  // down to two.
  const fs::path sixChannels = MakeWav(dir_.File("in/surround.wav"), 44100, 6);
  const struct {
    fs::path source;
    int bits;  // what a lossless output keeps
    int channels;
  } sources[] = {
      {Fixture(Kind::Wav16), 16, 2},    {Fixture(Kind::Flac24), 24, 2},
      {Fixture(Kind::Mp3Cbr), 16, 2},   {Fixture(Kind::Vorbis), 16, 2},
      {Fixture(Kind::WavFloat), 32, 2}, {sixChannels, 16, 6},
  };
  const char* extensions[] = {"flac", "wav", "mp3"};
  for (const auto& s : sources) {
    // Decoded once per source and used as the measure of rate and length for its three outputs.
    const Decoded in = Decode(s.source);
    ASSERT_GT(in.Frames(), 0u);
    for (int format = 0; format < 3; ++format) {
      SCOPED_TRACE(Utf8(s.source) + " to " + extensions[format]);
      const fs::path out = dir_.File("out" + std::to_string(format));
      host_.calls.clear();
      Convert(Request({s.source}, format, out));
      const fs::path expected = out / (s.source.stem().string() + "." + extensions[format]);
      ASSERT_TRUE(fs::exists(expected));
      if (format == 0) {
        // flac's own reading: the FFmpeg here decodes no 32-bit FLAC.
        const auto check = test::RunProgram({"flac", "-t", "-s", Utf8(expected)});
        EXPECT_TRUE(check.Ok()) << check.err;
        // metaflac prints one value per line in the order asked, so a stereo 16-bit source of
        // 1,000 frames at 44,100 Hz would read "44100\n2\n16\n1000\n".
        const auto info = test::RunProgram({"metaflac", "--show-sample-rate", "--show-channels",
                                            "--show-bps", "--show-total-samples", Utf8(expected)});
        EXPECT_EQ(info.out, std::to_string(in.rate) + "\n" + std::to_string(s.channels) + "\n" +
                                std::to_string(s.bits) + "\n" + std::to_string(in.Frames()) + "\n");
        // The float source becomes a 32-bit FLAC, which is skipped here and stays covered by
        // flac's own test above. The sizes compared count frames times channels.
        if (s.bits <= 24) {
          EXPECT_EQ(Decode(expected).samples.size(), in.samples.size());
        }
      } else {
        const Decoded d = Decode(expected);
        EXPECT_EQ(d.rate, in.rate);
        if (format == 2) {
          EXPECT_EQ(d.chans, 2u);  // lame takes at most two channels
          // MP3 holds audio in whole frames, so its length is compared in seconds with some slack,
          // while WAV must match to the frame.
          EXPECT_NEAR(d.Seconds(), in.Seconds(), 0.1);
        } else {
          EXPECT_EQ(d.chans, static_cast<DWORD>(s.channels));
          EXPECT_EQ(d.origres, static_cast<DWORD>(s.bits));
          EXPECT_EQ(d.Frames(), in.Frames());
        }
      }
      // Removed because the output folder is shared by the sources: one with the same stem would
      // otherwise be given a collision number, and the expected name would be the wrong file.
      fs::remove(expected);
    }
  }
}

// The further input formats, each made here from the fixture signal
// (kFixtureFrames frames at 44.1 kHz), reach a FLAC file of the source's
// length at the rate its format decodes to, as flac's own tools read it.
// Lossy decoders end within a frame of the source. Shorten and TAK have no
// encoder here.
TEST_F(ConversionTest, EachFurtherInputFormatConvertsToFlacWithItsLength) {
  const struct {
    Kind kind;
    int rate;
    int bits;
    double frames;     // expected at `rate`
    double tolerance;  // frames
  } cases[] = {
      // Opus always decodes at 48 kHz; its Ogg pages trim it to the source.
      {Kind::Opus, 48000, 16, test::kFixtureFrames * 48000.0 / 44100, 48},
      // Speex frames are 20 ms.
      {Kind::Speex, 16000, 16, test::kFixtureFrames * 16000.0 / 44100, 320},
      // Musepack frames are 1152 samples; the decoder does not trim the last.
      {Kind::Musepack, 44100, 16, test::kFixtureFrames, 2 * 1152},
      {Kind::Tta, 44100, 16, test::kFixtureFrames, 0},
      {Kind::Caf, 44100, 16, test::kFixtureFrames, 0},
      // 64 DSD samples per source frame, 32 per frame at 88.2 kHz.
      {Kind::Dsf, 88200, 24, test::kFixtureFrames * 64.0 / 32, 4},
  };
  // Rate, depth and length are read with metaflac, so without it there is nothing to check the
  // outputs with.
  if (!test::ProgramOnPath("metaflac")) GTEST_SKIP() << "metaflac is not installed";
  for (const auto& c : cases) {
    SCOPED_TRACE(test::Describe(c.kind).name);
    const fs::path source = Fixture(c.kind);
    const fs::path out = dir_.File("further");
    host_.calls.clear();
    Convert(Request({source}, 0, out));
    const fs::path flac = out / (source.stem().string() + ".flac");
    ASSERT_TRUE(fs::exists(flac)) << testing::PrintToString(host_.calls);
    const auto check = test::RunProgram({"flac", "-t", "-s", Utf8(flac)});
    EXPECT_TRUE(check.Ok()) << check.err;
    const auto info = test::RunProgram({"metaflac", "--show-sample-rate", "--show-channels",
                                        "--show-bps", "--show-total-samples", Utf8(flac)});
    std::istringstream fields(info.out);
    // The values start at 0, so if metaflac prints nothing the comparisons below fail instead of
    // reading leftovers.
    long long rate = 0, channels = 0, bits = 0, frames = 0;
    fields >> rate >> channels >> bits >> frames;
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, c.bits);
    // The expected count can be a fraction after the change of rate. The extra half frame allows
    // for rounding to a whole one, yet a tolerance of 0 still demands the exact whole count.
    EXPECT_NEAR(static_cast<double>(frames), c.frames, c.tolerance + 0.5);
    fs::remove(flac);
  }
}

TEST_F(ConversionTest, WithTheEqualizerSwitchOffTheSamplesPassUnchanged) {
  const struct {
    Kind kind;
    bool eqEnabled;
    bool identical;
  } cases[] = {
      {Kind::Wav16, false, true},
      {Kind::Wav24, false, true},
      {Kind::Wav16, true, false},  // the gains below do change the sound
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(test::Describe(c.kind).name) + (c.eqEnabled ? " eq on" : " eq off"));
    // Must come before Request, which copies the switch. The gains are then set the same in each
    // row, so the switch alone decides whether the samples change.
    eqEnabled_ = c.eqEnabled;
    TConversionRequest r = Request({Fixture(c.kind)}, 1, dir_.File("eq"));
    r.Eq.Gains.fill(12);
    r.Eq.Preamp = 6;
    Convert(r);
    const fs::path out = dir_.File("eq") / (Fixture(c.kind).stem().string() + ".wav");
    const Decoded in = Decode(Fixture(c.kind));
    const Decoded d = Decode(out);
    EXPECT_EQ(d.origres, in.origres);
    ASSERT_EQ(d.samples.size(), in.samples.size());
    // Compares the vectors to a single bool, so a mismatch does not print thousands of floats, and
    // one row can demand that they differ.
    EXPECT_EQ(d.samples == in.samples, c.identical);
    fs::remove(out);
  }
}

// A run takes the stored options: the MP3 bit rate, the FLAC compression
// level and the tag copying, read back from the outputs by other tools.
TEST_F(ConversionTest, StoredOptionsReachTheRun) {
  // A source with tags that a run copying tags would carry over.
  const fs::path tone = MakeWav(dir_.File("tone.wav"), 44100);
  const fs::path source = dir_.File("in/tagged.flac");
  fs::create_directories(source.parent_path());
  // The tags in the source give the run something to leave out; without them a missing tag in the
  // output would prove nothing.
  const auto made = test::RunProgram({"flac", "-s", "-f", "-T", "TITLE=Stored", "-T",
                                      "ARTIST=Options", "-o", Utf8(source), Utf8(tone)});
  ASSERT_TRUE(made.Ok()) << made.err;
  // flac as found on PATH, with its command line written down first.
  const auto real = test::RunProgram({"/bin/sh", "-c", "command -v flac"});
  ASSERT_TRUE(real.Ok());
  const fs::path argvFile = dir_.File("flac-argv.txt");
  // The wrapper writes its arguments one per line and then becomes the real flac. It calls flac by
  // the full path found above. The copy in the program folder is found before PATH, so the
  // converter runs the wrapper.
  WriteProgram(programs_ / "flac", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Utf8(argvFile) +
                                       "'\nexec '" + real.out.substr(0, real.out.find('\n')) +
                                       "' \"$@\"\n");
  // The values differ from the 128, level 5 and tag copying seen in other tests, so an option that
  // was not read would show.
  WriteSettings("[Options]\r\nBitRate=96\r\nFlacCompressionLevel=8\r\nCopyMp3Tag=FALSE\r\n");

  Convert(Request({source}, 2, dir_.File("out")));
  const fs::path mp3 = dir_.File("out/tagged.mp3");
  const auto probed =
      test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=bit_rate:format_tags", "-of", "default=nw=1", Utf8(mp3)});
  ASSERT_TRUE(probed.Ok()) << probed.err;
  // Compared as a whole: tag lines would follow the bit rate if the file had any.
  EXPECT_EQ(probed.out, "bit_rate=96000\n");  // and no tag at all
  const std::string bytes = ReadText(mp3);
  // An ID3v2 tag begins the file with "ID3" and an ID3v1 tag fills the last 128 bytes, starting
  // with "TAG". The size check keeps the substr below within the file.
  ASSERT_GT(bytes.size(), 128u);
  EXPECT_NE(bytes.substr(0, 3), "ID3");
  EXPECT_NE(bytes.substr(bytes.size() - 128, 3), "TAG");

  Convert(Request({source}, 0, dir_.File("out")));
  const std::string argv = ReadText(argvFile);
  // A line break is put in front so that -8 is found as a whole line even as the first argument,
  // and cannot match inside a path or another option.
  EXPECT_NE(("\n" + argv).find("\n-8\n"), std::string::npos) << argv;
  EXPECT_EQ(argv.find("-T"), std::string::npos) << argv;
  const auto tags =
      test::RunProgram({"metaflac", "--export-tags-to=-", Utf8(dir_.File("out/tagged.flac"))});
  ASSERT_TRUE(tags.Ok()) << tags.err;
  EXPECT_EQ(tags.out, "");
}

// The amplitude of the component at `frequency` in one channel of
// interleaved stereo, over frames [from, to): a least-squares fit of a sine
// and a cosine, so the phase does not matter.
double ToneAmplitude(const std::vector<float>& stereo, int channel, double frequency,
                     std::size_t from, std::size_t to) {
  // Running sums for fitting y = a*sin + b*cos: the products of the two waves with themselves and
  // each other, and of the signal with each wave.
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t f = from; f < to; ++f) {
    // The phase is counted from frame 0 at a fixed 44,100 Hz, so the samples passed in must have
    // that rate.
    const double phase = 2 * M_PI * frequency * static_cast<double>(f) / 44100;
    const double si = std::sin(phase), co = std::cos(phase);
    const double y = stereo[2 * f + static_cast<std::size_t>(channel)];
    ss += si * si;
    cc += co * co;
    sc += si * co;
    ys += y * si;
    yc += y * co;
  }
  // Solves the two normal equations for a and b. With a = 0.3 and b = 0.4 the amplitude is 0.5
  // whatever the phase. An empty range makes the determinant 0 and the result meaningless, so
  // `from` has to be less than `to`.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;
  const double b = (yc * ss - ys * sc) / det;
  return std::hypot(a, b);
}

// Stereo samples of a file as ffmpeg decodes it, as floats.
std::vector<float> FfmpegStereo(const fs::path& file) {
  // Asks for raw 16-bit little-endian stereo on standard output, so there is no header to skip and
  // each two bytes are one sample.
  const auto r = test::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", Utf8(file), "-ac", "2", "-f", "s16le", "-"});
  EXPECT_TRUE(r.Ok()) << r.err;
  std::vector<float> samples(r.out.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t v = 0;
    // Copied byte by byte because the string's buffer is not an array of 16-bit integers. The
    // bytes are taken in the machine's own order, which has to be little-endian to match the
    // output.
    std::memcpy(&v, r.out.data() + 2 * i, 2);
    // Scales to the range -1 to just under 1, so 16384 becomes 0.5.
    samples[i] = static_cast<float>(v) / 32768.0f;
  }
  return samples;
}

// Six channels (5.1) to MP3, which takes two: each channel carries its own
// tone, and each tone reaches left and right at the level it has in ffmpeg's
// down-mix of the same file given to lame the same way (the centre and the
// rear at -3 dB, no LFE, scaled so that nothing can clip).
TEST_F(ConversionTest, MoreThanTwoChannelsToMp3AreMixedAsFfmpegMixesThem) {
  // Each tone is a whole number of hertz, so the one second measured below holds whole cycles of
  // each. The fit for one tone is then not disturbed by the other five.
  constexpr double kFrequencies[] = {330, 550, 770, 990, 1210, 1430};  // FL FR FC LFE BL BR
  test::Signal s;
  s.rate = 44100;
  s.channels = 6;
  const std::size_t frames = 2 * 44100;
  s.samples.resize(frames * 6);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 6; ++c)
      s.samples[i * 6 + static_cast<std::size_t>(c)] =
          0.1 * std::sin(2 * M_PI * kFrequencies[c] * static_cast<double>(i) / 44100);
  const fs::path source = dir_.File("in/surround.wav");
  fs::create_directories(source.parent_path());
  test::WriteWav(source, s, test::PcmFormat::S16);
  eqEnabled_ = false;  // the mix alone

  Convert(Request({source}, 2, dir_.File("out")));
  const fs::path reference = dir_.File("reference.mp3");
  // The paths are passed as $1 and $2 and quoted inside the script, so they need no escaping; the
  // "sh" before them fills $0. The lame options match the converter's default MP3 command apart
  // from --quiet.
  const auto made = test::RunProgram({"/bin/sh", "-c",
                                      "ffmpeg -nostdin -v error -i \"$1\" -ac 2 -f wav - | "
                                      "lame --quiet --alt-preset cbr 128 - \"$2\"",
                                      "sh", Utf8(source), Utf8(reference)});
  ASSERT_TRUE(made.Ok()) << made.err;
  const std::vector<float> ours = FfmpegStereo(dir_.File("out/surround.mp3"));
  const std::vector<float> theirs = FfmpegStereo(reference);
  // The middle second, clear of the encoder's delay and the ends.
  const std::size_t from = 22050, to = 66150;
  // The samples are interleaved stereo, so frame `to` lies at index 2 * to. Reading past a short
  // output is ruled out here.
  ASSERT_GE(ours.size(), 2 * to);
  ASSERT_GE(theirs.size(), 2 * to);
  for (int c = 0; c < 6; ++c)
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE("channel " + std::to_string(c) + (side ? " in right" : " in left"));
      // The level is measured in the reference rather than worked out, so the expected mix for
      // each of the six channels comes from ffmpeg, including the LFE tone that should nearly
      // vanish.
      const double expected = ToneAmplitude(theirs, side, kFrequencies[c], from, to);
      const double got = ToneAmplitude(ours, side, kFrequencies[c], from, to);
      EXPECT_NEAR(got, expected, 0.001);  // about 0.25 dB of the loudest
    }
}

// A minute of audio: a stop after the first block leaves much of it.
const fs::path& LongWav() {
  // Built on the first call and shared by later tests in the same process, so tests may change its
  // time stamp but must leave its contents alone.
  static const fs::path file = MakeWav(test::ScratchFile("long.wav"), 60 * 44100);
  return file;
}

TEST_F(ConversionTest, StopEndsTheFileAfterTheCurrentBlockAndKeepsAValidShorterOutput) {
  // A second file shows that a stop ends the run and not just the file being converted.
  const fs::path second = MakeWav(dir_.File("in/second.wav"), 4410);
  const char* extensions[] = {"flac", "wav", "mp3"};
  for (int format = 0; format < 3; ++format) {
    SCOPED_TRACE(extensions[format]);
    const fs::path out = dir_.File(std::string("stop-") + extensions[format]);
    host_.calls.clear();
    host_.pulledBytes.clear();
    // The block count and the byte list outlive a run, so they are reset for each format;
    // otherwise the second format would be stopped before its first block.
    host_.blocks = 0;
    host_.stopAfterBlocks = 1;
    Convert(Request({LongWav(), second}, format, out));

    ASSERT_EQ(host_.pulledBytes.size(), 1u);  // the second file never began
    // One block: the fixed 524,288 bytes of the conversion buffer.
    EXPECT_EQ(host_.pulledBytes[0], 524288u);
    // The stop also keeps the second file from being announced, not just from being opened.
    EXPECT_EQ(Count("FileStarting"), 1);
    EXPECT_FALSE(fs::exists(out / (std::string("second.") + extensions[format])));
    // A stop is not an error: the run ends with the same message as a complete one.
    EXPECT_EQ(host_.calls.back(), "ShowInformation|Converting completed");

    const fs::path output = out / (LongWav().stem().string() + "." + extensions[format]);
    const Decoded d = Decode(output);
    // From the single block of 524,288 bytes this gives 65,536 frames with float decoding, about
    // 1.5 seconds, or 131,072 frames with 16-bit decoding, about 3 seconds.
    const std::size_t pulledFrames = host_.pulledBytes[0] / FrameBytes(2);
    if (format == 2) {
      EXPECT_NEAR(d.Seconds(), pulledFrames / 44100.0, 0.1);
      // Tag copying still runs on the stopped output.
      const std::string bytes = ReadText(output);
      ASSERT_GT(bytes.size(), 128u);
      EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    } else {
      EXPECT_EQ(d.Frames(), pulledFrames);
    }
    // A coarse bound far above one block and far below the 60 seconds of the source, so a stop
    // that was ignored would fail here.
    EXPECT_LT(d.Seconds(), 30.0);
    if (format == 0) {
      const auto check = test::RunProgram({"flac", "-t", "-s", Utf8(output)});
      EXPECT_TRUE(check.Ok()) << check.err;
    }
  }
}

TEST_F(ConversionTest, OddCharactersInNamesReachNoShell) {
  // The marker paths stand in the source's own path; only a shell reading the
  // command line would create them.
  const std::string root = Utf8(dir_.Path());
  // The embedded root brings its own slashes, so the name runs through several nested folders,
  // which MakeWav creates. Quotes, command substitution in both forms, a backslash and blanks all
  // end up in one path.
  const std::string source =
      root + "/q\"$(touch " + root + "/pwned)`touch " + root + "/pwned2` 'x'\\\" end.wav";
  MakeWav(PathFromUtf8(source), 22050);
  // Cuts the four characters of ".wav"; the output should have the same path with another
  // extension.
  const std::string stem = source.substr(0, source.size() - 4);
  for (const int format : {0, 2}) {
    host_.calls.clear();
    // No output folder is given, so the output lies beside the source and the odd characters reach
    // the encoder's command line too.
    Convert(Request({PathFromUtf8(source)}, format));
    const std::string output = stem + (format == 0 ? ".flac" : ".mp3");
    EXPECT_TRUE(Shown("FileStarting|" + source + "|" + output));
    ASSERT_TRUE(fs::exists(PathFromUtf8(output))) << output;
    // 22,050 frames at 44,100 Hz are half a second.
    EXPECT_NEAR(Decode(PathFromUtf8(output)).Seconds(), 0.5, 0.1);
    EXPECT_TRUE(Shown("ShowInformation|Converting completed"));
    EXPECT_TRUE(converter_->OutputConfig().CopyTags);
  }
  EXPECT_FALSE(fs::exists(dir_.File("pwned")));
  EXPECT_FALSE(fs::exists(dir_.File("pwned2")));
}

TEST_F(ConversionTest, TagTextsWithQuotesAndBackslashesReachTheFlacOutputUnchanged) {
  if (!test::ProgramOnPath("metaflac")) GTEST_SKIP() << "metaflac is not installed";
  const std::string title = "say \"hi\" \\\" $(touch " + Utf8(dir_.File("pwned")) + ")";
  // Ends in a backslash. Put between quotes as it stands, it would escape the closing quote and
  // run into the next argument.
  const std::string artist = "C:\\dir\\";
  const fs::path tone = MakeWav(dir_.File("tone.wav"), 11025);
  const fs::path source = dir_.File("in/tagged.flac");
  fs::create_directories(source.parent_path());
  const auto made = test::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                      Utf8(tone), "-metadata", "title=" + title, "-metadata",
                                      "artist=" + artist, "-c:a", "flac", Utf8(source)});
  ASSERT_TRUE(made.Ok()) << made.err;

  Convert(Request({source}, 0, dir_.File("out")));
  const fs::path out = dir_.File("out/tagged.flac");
  const auto shown =
      test::RunProgram({"metaflac", "--show-tag=Title", "--show-tag=Artist", Utf8(out)});
  ASSERT_TRUE(shown.Ok()) << shown.err;
  // Checks the values character for character; the title's $(touch ...) must still be there as
  // text, and the marker file must not exist.
  EXPECT_EQ(shown.out, "Title=" + title + "\nArtist=" + artist + "\n");
  EXPECT_FALSE(fs::exists(dir_.File("pwned")));
}

// ---------------------------------------------------------------------------
// Failing encoders

TEST_F(ConversionTest, AFailingEncoderEndsTheRunWithItsMessageAndLeavesNoOutput) {
  const fs::path source = MakeWav(dir_.File("in/take.wav"), 22050);
  // The bytes follow a fixed formula, so the file is the same in each run while still looking like
  // no program the system knows.
  std::string random(4096, '\0');
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<char>((i * 2654435761u) >> 13);
  random[0] = '\x7f';  // no "#!": nothing the system can run
  // The rows differ in when the encoder gives up: after taking the whole input, after leaving part
  // of a file, before reading anything so that the feeding side meets a closed pipe, or at the
  // start because the file cannot be executed.
  const struct {
    const char* what;
    int format;
    const char* program;
    std::string text;
    const char* message;  // null: the run succeeds
  } cases[] = {
      {"fails after reading", 0, "flac",
       std::string(kFakeHead) + "/bin/cat >/dev/null\necho 'fake flac: disk full' >&2\nexit 1\n",
       "fake flac: disk full"},
      {"fails after a partial file", 0, "flac",
       std::string(kFakeHead) + "printf partial > \"$out\"\n/bin/cat >/dev/null\n"
                                "echo 'fake flac: disk full' >&2\nexit 1\n",
       "fake flac: disk full"},
      {"fails without reading", 0, "flac",
       std::string(kFakeHead) + "echo 'fake flac: bad option' >&2\nexit 1\n",
       "fake flac: bad option"},
      {"lame fails after a partial file", 2, "lame",
       std::string(kFakeHead) + "printf partial > \"$out\"\n/bin/cat >/dev/null\n"
                                "echo 'fake lame: disk full' >&2\nexit 3\n",
       "fake lame: disk full"},
      {"cannot start", 0, "flac", random, "Exec format error"},
      {"succeeds", 0, "flac", std::string(kFakeHead) + "exec /bin/cat > \"$out\"\n", nullptr},
  };
  eqEnabled_ = false;  // what the encoder is fed is compared with the source
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the fake of the row before. The folder then holds just the program under test, and
    // that one is found before a real encoder on PATH.
    fs::remove_all(programs_);
    WriteProgram(programs_ / c.program, c.text);
    host_.calls.clear();
    const fs::path outFolder = dir_.File("out");
    const std::string output =
        Utf8(outFolder / (std::string("take.") + (c.format == 0 ? "flac" : "mp3")));
    if (!c.message) {
      Convert(Request({source}, c.format, outFolder));
      EXPECT_EQ(host_.calls.back(), "ShowInformation|Converting completed");
      // The fake wrote what it was fed: a WAV header, then every sample.
      const fs::path asWav = dir_.File("fed.wav");
      // Moved out under a .wav name, since what the fake stored under .flac is the WAV stream it
      // was fed.
      fs::rename(PathFromUtf8(output), asWav);
      const Decoded fed = Decode(asWav);
      // The encoder is fed at the source's own 16 bits, and with the equalizer off the samples
      // must equal the source's exactly.
      EXPECT_EQ(fed.origres, 16u);
      EXPECT_EQ(fed.samples, Decode(source).samples);
      continue;
    }
    try {
      Convert(Request({source}, c.format, outFolder));
      ADD_FAILURE() << "no error";
    } catch (const EEncoderError& e) {
      const std::string text = e.what();
      // The error has to name the output file and repeat what the encoder wrote to standard error,
      // so that a user can tell which file failed and why.
      EXPECT_NE(text.find(output), std::string::npos) << text;
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // Holds for the rows that wrote a partial file as well as for those that wrote none.
    EXPECT_FALSE(fs::exists(PathFromUtf8(output)));
    // The host's clean-up comes after a failure too, and as the last call, with no message of
    // completion.
    EXPECT_EQ(host_.calls.back(), "FinishRun");
    EXPECT_FALSE(Shown("ShowInformation|Converting completed"));
  }
}

// A full disk is told apart from other encoder failures, whatever words the
// encoder finds for it (flac and wavpack have their own and remove their
// output themselves; lame and oggenc pass on the system's): a run must start
// no other file after it. Other failures stay plain encoder errors.
TEST_F(ConversionTest, AFullDiskIsToldApartFromOtherEncoderFailures) {
  const fs::path source = MakeWav(dir_.File("in/take.wav"), 4410);
  // The words of several programs are printed by the same fake flac, so the distinction has to
  // come from the text and not from which encoder ran.
  const struct {
    const char* what;
    const char* says;  // on standard error, before it fails
    bool noRoom;
  } cases[] = {
      {"flac's words",
       "An error occurred while writing; the most common cause is that the disk is "
       "full.",
       true},
      {"wavpack's words", "can't write WavPack data, disk probably full!", true},
      {"the system's words", "Error writing: No space left on device", true},
      {"a quota", "write failed: Disk quota exceeded", true},
      {"a file size limit", "File too large", true},
      {"anything else", "fake flac: bad option", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The words go into double quotes in the script, because an apostrophe as in "can't" would end
    // a single-quoted text. The fake reads its whole input first, so its own message and not a
    // broken pipe ends the run.
    WriteProgram(programs_ / "flac", std::string(kFakeHead) + "/bin/cat >/dev/null\necho \"" +
                                         c.says + "\" >&2\nexit 1\n");
    const fs::path out = dir_.File("out");
    fs::remove_all(out);
    try {
      Convert(Request({source}, 0, out));
      ADD_FAILURE() << "no error";
    } catch (const EEncoderError& e) {
      // The exception type is the same in each row; IsNoRoomError is what separates a full disk
      // from a bad option.
      EXPECT_EQ(IsNoRoomError(e), c.noRoom) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST_F(ConversionTest, AFailedEncoderLeavesWhatItDidNotCreateAsItWas) {
  const fs::path source = MakeWav(dir_.File("in/tone.wav"), 22050);
  const fs::path out = dir_.File("out");
  const fs::path elsewhere = dir_.File("elsewhere");
  const std::string theirs = "another program's file\n";
  // The first two are put in place before the run. The last appears between the choice of the name
  // and the creation of the output, through the host's hook.
  enum class Thing { EmptyFolder, LinkToFolder, FileMadeAfterNaming };
  const struct {
    const char* what;
    Thing thing;
    int format;
    const char* encoderSays;  // the real encoder's own words
  } cases[] = {
      {"an empty folder, to FLAC", Thing::EmptyFolder, 0, "already exists"},
      {"an empty folder, to MP3", Thing::EmptyFolder, 2, "Can't init outfile"},
      {"a link to a folder, to FLAC", Thing::LinkToFolder, 0, "already exists"},
      {"a link to a folder, to MP3", Thing::LinkToFolder, 2, "Can't init outfile"},
      {"a file made after the name was chosen, to FLAC", Thing::FileMadeAfterNaming, 0,
       "already exists"},
      {"a file made after the name was chosen, to WAV", Thing::FileMadeAfterNaming, 1,
       "File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What the previous row left is removed, so each row meets just the obstacle it sets up.
    fs::remove_all(out);
    fs::remove_all(elsewhere);
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    const char* extensions[] = {"flac", "wav", "mp3"};
    const fs::path target = out / (std::string("tone.") + extensions[c.format]);
    // The hook is cleared for each row, or one set by an earlier row would go on writing files in
    // a later one.
    host_.onFileStarting = nullptr;
    switch (c.thing) {
      case Thing::EmptyFolder:
        fs::create_directory(target);
        break;
      case Thing::LinkToFolder:
        fs::create_directory_symlink(elsewhere, target);
        break;
      case Thing::FileMadeAfterNaming:
        // Runs inside FileStarting, so the name is already settled and can no longer be changed to
        // a free one with a number.
        host_.onFileStarting = [&](const std::string& output) {
          WriteText(PathFromUtf8(output), theirs);
        };
        break;
    }
    host_.calls.clear();
    try {
      Convert(Request({source}, c.format, out));
      ADD_FAILURE() << "no error";
    } catch (const EEncoderError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("\"" + Utf8(target) + "\""), std::string::npos) << text;
      EXPECT_NE(text.find(c.encoderSays), std::string::npos) << text;
    }
    // A folder or link already at the name does not lead to a number such as tone(1).flac: the
    // name is used as it is and the encoder is the one to refuse it.
    EXPECT_TRUE(Shown("FileStarting|" + Utf8(source) + "|" + Utf8(target)));
    // With an error_code the checks below give a failed expectation if the target is gone, instead
    // of throwing out of the test.
    std::error_code ec;
    switch (c.thing) {
      case Thing::EmptyFolder:
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(target, ec)));
        EXPECT_TRUE(fs::is_empty(target, ec));
        break;
      case Thing::LinkToFolder:
        // symlink_status looks at the link itself. Following it would report the folder behind it
        // and hide a link that had been replaced.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target, ec)));
        EXPECT_EQ(fs::read_symlink(target, ec), elsewhere);
        EXPECT_TRUE(fs::is_empty(elsewhere, ec));
        break;
      case Thing::FileMadeAfterNaming:
        // The other program's contents must be intact, which shows that the clean-up after a
        // failure does not delete a file the run did not make.
        EXPECT_EQ(ReadText(target), theirs);
        break;
    }
  }
}

// A WAV output that can no longer grow in the middle of the file (a size
// limit on the process, in a child so that the limit touches nothing else):
// a clear error naming the output, the partial file removed, the source and
// the other files of the folder as they were.
TEST_F(ConversionTest, AWavWriteFailingMidFileEndsTheRunAndRemovesThePartialOutput) {
  // In this style the child process starts the test program afresh and runs this test from its
  // beginning, so it has its own threads, engine and temporary folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 441,000 stereo 16-bit frames, about 1.7 MB. It has to be written before the limit below is
  // set, as the limit holds for the whole process.
  const fs::path source = MakeWav(dir_.File("in/long.wav"), 10 * 44100);
  const std::string sourceBytes = ReadText(source);
  const fs::path out = dir_.File("out");
  WriteText(out / "other.txt", "another file\n");
  const fs::path output = out / "long.wav";
  // Runs in the child, where failed expectations would not reach the parent. Each check therefore
  // returns its own number, and the exit code tells which one failed; 0 means that they passed.
  const auto check = [&]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);                  // a failed write, not a killed process
    const rlimit limit{256 * 1024, 256 * 1024};  // a few blocks of the 1.7 MB output
    // If the limit cannot be set the test would prove nothing, so this ends with its own code.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    try {
      Convert(Request({source}, 1, out));
      return 11;  // the failure went unnoticed
    } catch (const std::exception& e) {
      const std::string text = e.what();
      // What the child writes to standard error is shown by the test framework if the exit code is
      // wrong.
      std::fprintf(stderr, "%s\n", text.c_str());
      if (text.find(Utf8(output)) == std::string::npos) return 12;
      if (text.find("File too large") == std::string::npos) return 13;
    }
    if (host_.calls.back() != "FinishRun") return 14;
    std::error_code ec;
    // Looks at the name itself, so even a dangling link left behind would count as a remainder.
    if (fs::exists(fs::symlink_status(output, ec))) return 15;  // the partial file is left
    if (ReadText(out / "other.txt") != "another file\n") return 16;
    if (ReadText(source) != sourceBytes) return 17;
    return 0;
  };
  const auto attempt = [&] {
    const int code = check();
    // The child's own folder; it ends without running destructors.
    std::error_code ec;
    fs::remove_all(dir_.Path(), ec);
    // Ends the process at once, so the child runs none of the fixture's clean-up and no further
    // tests.
    std::_Exit(code);
  };
  // The empty pattern matches whatever the child printed, so the exit code alone decides.
  EXPECT_EXIT(attempt(), ::testing::ExitedWithCode(0), "");
}

// An empty source and one cut off in the middle, in every format the corpus
// holds: a clear error and no output, or a valid output shorter than the
// whole file; never a crash or a hang.
TEST_F(ConversionTest, EmptyAndCutSourcesGiveAClearErrorOrAValidShorterOutput) {
  for (const auto& info : test::AllKinds()) {
    if (info.kind == Kind::OpusInOgg || info.kind == Kind::Midi) continue;  // not converted
    const fs::path& whole = Fixture(info.kind);
    // Counted by the same decoder as the output below, so both lengths rest on one reading.
    const std::size_t wholeFrames = Decode(whole).Frames();
    const std::string bytes = ReadText(whole);
    const std::string extension = whole.extension().string();
    for (const bool empty : {true, false}) {
      const std::string name = std::string(info.name) + (empty ? "-empty" : "-cut");
      SCOPED_TRACE(name);
      const fs::path source = dir_.File("in/" + name + extension);
      // The cut keeps the first half of the bytes, so the header is there and may still promise
      // the full length.
      WriteText(source, empty ? std::string() : bytes.substr(0, bytes.size() / 2));
      const fs::path output = dir_.File("out/" + name + ".wav");
      host_.calls.clear();
      try {
        Convert(Request({source}, 1, dir_.File("out")));
      } catch (const std::exception& e) {
        // Failing is one of the two accepted outcomes, but then there must be a message, the
        // host's clean-up as the last call, and no output.
        EXPECT_NE(std::string(e.what()), "");
        EXPECT_EQ(host_.calls.back(), "FinishRun");
        EXPECT_FALSE(fs::exists(output));
        continue;
      }
      // Reached when the conversion did not throw, which is accepted for a cut source but not for
      // an empty one.
      EXPECT_FALSE(empty) << "an empty file converted";
      // With -xerror ffmpeg stops at the first error, and at this log level it prints errors
      // alone, so a sound file means exit code 0 and nothing on standard error.
      const auto check = test::RunProgram(
          {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", Utf8(output), "-f", "null", "-"});
      EXPECT_TRUE(check.Ok() && check.err.empty()) << check.err;
      const std::size_t frames = Decode(output).Frames();
      EXPECT_GT(frames, 0u);
      EXPECT_LT(frames, wholeFrames);
    }
  }
}

// The number of sample frames FFmpeg decodes from a file (its own reading,
// not ours), stereo 16-bit.
std::size_t FfmpegFrames(const fs::path& file) {
  const auto r = test::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", Utf8(file), "-f", "s16le", "-ac", "2", "-"});
  EXPECT_TRUE(r.Ok()) << r.err;
  // Two channels of two bytes make four bytes a frame, so 352,800 bytes are 88,200 frames.
  return r.out.size() / 4;
}

// A FLAC file of `frames` frames whose STREAMINFO claims `claimed`. The
// sample count is the 36-bit field that starts in the low four bits of byte
// 13 of the STREAMINFO block, which follows the 4-byte "fLaC" marker and a
// 4-byte block header.
fs::path MakeFlacWithWrongLength(const fs::path& file, std::size_t frames, std::uint64_t claimed) {
  const fs::path wav = MakeWav(file.parent_path() / "whole.wav", frames);
  const auto made = test::RunProgram({"flac", "-s", "-f", "-o", Utf8(file), Utf8(wav)});
  EXPECT_TRUE(made.Ok()) << made.err;
  std::string bytes = test::ReadFile(file);
  EXPECT_EQ(bytes.substr(0, 4), "fLaC");
  // The top bit of a FLAC block header marks the last metadata block, so it is masked off before
  // the type is compared with 0.
  EXPECT_EQ(bytes[4] & 0x7F, 0);  // the first block is STREAMINFO
  // 8 bytes of marker and block header plus 13 into the block: the field starts in byte 21 of the
  // file.
  constexpr std::size_t kField = 8 + 13;
  // The upper four bits of this byte belong to the field before it and are kept. The lower four
  // take the top of the 36-bit count.
  bytes[kField] = static_cast<char>((bytes[kField] & 0xF0) | ((claimed >> 32) & 0x0F));
  // The remaining 32 bits follow with the highest byte first. A claim of 44,100, which is 0xAC44,
  // leaves the four bits above at 0 and writes 00 00 AC 44.
  for (int i = 0; i < 4; ++i)
    bytes[kField + 1 + i] = static_cast<char>((claimed >> (24 - 8 * i)) & 0xFF);
  test::WriteFile(file, bytes);
  // Leaves the FLAC file alone in its folder.
  fs::remove(wav);
  return file;
}

TEST_F(ConversionTest, ASourceLongerThanItsHeaderSaysConvertsWhole) {
  // The file holds two seconds and claims one, so a run that trusted the header would stop
  // halfway.
  const fs::path source = MakeFlacWithWrongLength(dir_.File("in/short-header.flac"), 88200, 44100);
  // First makes sure of the setup: the header really claims 44,100 frames, while ffmpeg still
  // decodes the full 88,200.
  const auto claimed = test::RunProgram({"metaflac", "--show-total-samples", Utf8(source)});
  ASSERT_EQ(claimed.out, "44100\n");
  const std::size_t held = FfmpegFrames(source);
  ASSERT_EQ(held, 88200u);

  const struct {
    int format;
    const char* extension;
    std::size_t tolerance;  // frames
  } cases[] = {
      {0, "flac", 0},
      {1, "wav", 0},
      // lame's encoder delay and padding, which the LAME header lets a
      // decoder remove; one MPEG frame of slack.
      {2, "mp3", 1152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const fs::path out = dir_.File(std::string("out-") + c.extension);
    host_.calls.clear();
    EXPECT_NO_THROW(Convert(Request({source}, c.format, out)));
    EXPECT_EQ(host_.calls.back(), "ShowInformation|Converting completed");
    const fs::path output = out / (std::string("short-header.") + c.extension);
    ASSERT_TRUE(fs::exists(output));
    const std::size_t frames = FfmpegFrames(output);
    // The counts are unsigned, so the smaller is taken from the larger; the other way round the
    // difference would wrap to a huge number.
    EXPECT_LE(frames > held ? frames - held : held - frames, c.tolerance) << frames;
  }
}

TEST_F(ConversionTest, AnErrorInTheHostsCleanUpIsIgnored) {
  const fs::path good = MakeWav(dir_.File("in/good.wav"), 4410);
  const fs::path gone = dir_.File("in/gone.wav");
  const struct {
    fs::path source;
    const char* runError;  // null: the run succeeds
  } cases[] = {
      {good, nullptr},
      {gone, "Can't open file.(2)"},
  };
  // From here on each clean-up throws, after a run that succeeded as well as after one that
  // failed.
  host_.finishThrows = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.source));
    host_.calls.clear();
    // The request is built from the good file and only its path is replaced, so the run has a real
    // length and first learns of the missing source when it opens it.
    TConversionRequest r = Request({good}, 1, dir_.File("out"));
    r.Files = {Utf8(c.source)};
    try {
      Convert(r);
      EXPECT_FALSE(c.runError) << "no error";
      EXPECT_EQ(host_.calls.back(), "ShowInformation|Converting completed");
    } catch (const EStreamError& e) {
      ASSERT_TRUE(c.runError);
      // The error that ended the run reaches the caller, not the one thrown by the host while
      // cleaning up.
      EXPECT_EQ(std::string(e.what()), c.runError);
      EXPECT_EQ(host_.calls.back(), "FinishRun");
    }
    // The throwing clean-up is called once and not tried again.
    EXPECT_EQ(Count("FinishRun"), 1);
  }
}

// ---------------------------------------------------------------------------
// The driver

TEST_F(ConversionTest, NothingHappensWithoutFiles) {
  TConversionRequest empty;
  // Tells a list without rows, which brings a warning, from a list where nothing is selected,
  // which is passed over in silence.
  empty.ListEmpty = true;
  Convert(empty);
  EXPECT_EQ(host_.calls, std::vector<std::string>{"ShowWarning|No file in list|No file in list"});

  host_.calls.clear();
  Convert(TConversionRequest{});  // rows, but none selected
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(ConversionTest, TheWorkTotalCountsTheStoredLengthsInFull) {
  const fs::path a = MakeWav(dir_.File("in/a.wav"), 441);
  const fs::path b = MakeWav(dir_.File("in/b.wav"), 441);
  TConversionRequest r = Request({a, b}, 1, dir_.File("out"));
  // Both values exceed a signed 32-bit integer, and their sum, 5,147,483,648, exceeds an unsigned
  // one, so narrowing anywhere on the way would change the total. The real files are tiny, which
  // shows that the stored lengths are used.
  r.ByteLengths = {3000000000, 2147483648};
  Convert(r);
  EXPECT_TRUE(Shown("StartProgress|1|5147483648"));
}

TEST_F(ConversionTest, AMissingOutputFolderIsCreatedOnlyWhenTheAnswerIsYes) {
  const fs::path source = MakeWav(dir_.File("in/x.wav"), 4410);
  const std::string caption = "Output folder does not exists";
  const auto question = [&](const std::string& folder) {
    return "AskCreateFolder|" + caption + "|Folder \"" + folder +
           "\" does not exists, do you want to create automatically?";
  };
  const std::string deep = Utf8(dir_.File("new/deeper/out"));
  // A folder cannot be made inside a file.
  WriteText(dir_.File("plain.txt"), "text");
  const std::string underFile = Utf8(dir_.File("plain.txt/out"));
  // The order matters: the folder is refused first and created by the last row. Were it created
  // earlier, later rows would no longer be asked.
  const struct {
    std::string folder;
    bool answer;
    std::vector<std::string> calls;
  } cases[] = {
      {deep, false, {question(deep)}},
      // Errors, not warnings: the window shows them in the standard error box.
      {"", true, {question(""), "ShowError|Unable to create directory"}},
      {underFile,
       true,
       {question(underFile),
        "ShowError|Unable to create directory " + underFile + ": Not a directory"}},
      {deep,
       true,
       {question(deep), "StartProgress|1|" + std::to_string(fs::file_size(source)),
        "FileStarting|" + Utf8(source) + "|" + deep + "/x.wav", "BeginFile|" + Utf8(source),
        "FinishRun", "ShowInformation|Converting completed"}},
  };
  for (const auto& c : cases) {
    host_.calls.clear();
    host_.answerCreate = c.answer;
    // Request without a folder would write beside the source, so both fields are set by hand; this
    // also allows the empty folder name.
    TConversionRequest r = Request({source}, 1);
    r.ToSourceFolder = false;
    r.OutputFolder = c.folder;
    Convert(r);
    EXPECT_EQ(host_.calls, c.calls);
    // The output appears just in the row where the answer was yes and the folder could be made.
    EXPECT_EQ(fs::exists(PathFromUtf8(deep) / "x.wav"), c.answer && c.folder == deep);
  }
  EXPECT_FALSE(fs::exists(dir_.File("x.wav")));
}

TEST_F(ConversionTest, OutputsAreNamedByThePatternWithCollisionNumbers) {
  const fs::path a = MakeWav(dir_.File("one/x.wav"), 441);
  const fs::path b = MakeWav(dir_.File("two/x.wav"), 441);
  const fs::path mp3 = dir_.File("mp3/song.mp3");
  fs::create_directories(mp3.parent_path());
  fs::copy_file(Fixture(Kind::Mp3Cbr), mp3);
  // ":" and "*" are dropped from a pattern, so "a:b*c" names the file abc. Two sources with one
  // resulting name get abc and abc(1). The last row writes beside its source, where song.mp3 is
  // taken by the source itself, so the output becomes song(1).mp3.
  const struct {
    const char* settings;
    std::vector<fs::path> sources;
    int format;
    bool toSourceFolder;
    std::vector<std::string> outputs;  // relative to the output folder or dir_
  } cases[] = {
      {"[Options]\nFileNamePattern=a:b*c\n", {a}, 1, false, {"abc.wav"}},
      {"[Options]\nFileNamePattern=a:b*c\n", {a, b}, 0, false, {"abc.flac", "abc(1).flac"}},
      {"", {a, b}, 0, false, {"x.flac", "x(1).flac"}},
      {"[Options]\nFileNamePattern=:*?\n", {a}, 1, false, {"x.wav"}},  // nothing left: %f
      {"", {mp3}, 2, true, {"mp3/song(1).mp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(c.settings);
    host_.calls.clear();
    const fs::path out = dir_.File("out");
    // Outputs of the row before would otherwise count as collisions and shift the numbers.
    fs::remove_all(out);
    Convert(c.toSourceFolder ? Request(c.sources, c.format) : Request(c.sources, c.format, out));
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      // Outputs are listed relative to the output folder, or to the test's own folder when they go
      // beside their sources.
      const fs::path expected = (c.toSourceFolder ? dir_.Path() : out) / c.outputs[i];
      EXPECT_TRUE(Shown("FileStarting|" + Utf8(c.sources[i]) + "|" + Utf8(expected)));
      EXPECT_TRUE(fs::exists(expected)) << expected;
    }
  }
}

TEST_F(ConversionTest, AnErrorEndsTheRunUnlessTheHostGoesOn) {
  const fs::path in = dir_.File("in");
  const struct {
    bool goOn;
    bool thirdMade;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goOn);
    // The sources are made again for each pass, because b is deleted during it.
    const fs::path a = MakeWav(in / "a.wav", 441);
    const fs::path b = MakeWav(in / "b.wav", 441);
    const fs::path third = MakeWav(in / "c.wav", 441);
    const fs::path out = dir_.File(c.goOn ? "out-on" : "out-stop");
    fs::create_directories(out);
    // Built while b still exists, so its length is part of the total the run announces even though
    // the file is gone when its turn comes.
    const TConversionRequest r = Request({a, b, third}, 0, out);
    fs::remove(b);  // gone after it was added to the list
    host_.calls.clear();
    host_.indexes.clear();
    host_.continueAfterError = c.goOn;
    const std::string opener = "Can't open file.(2)";
    try {
      Convert(r);
      EXPECT_TRUE(c.goOn) << "no error";
    } catch (const EStreamError& e) {
      EXPECT_FALSE(c.goOn);
      EXPECT_EQ(std::string(e.what()), opener);
    }
    const std::string ask = "ContinueAfterError|" + Utf8(b) + "|" + opener;
    // There is no BeginFile for b: it is announced, but opening it fails before any of it is read.
    // The question to the host follows at once.
    std::vector<std::string> expected = {
        "StartProgress|0|" + std::to_string(r.ByteLengths[0] + r.ByteLengths[1] + r.ByteLengths[2]),
        "FileStarting|" + Utf8(a) + "|" + Utf8(out / "a.flac"), "BeginFile|" + Utf8(a),
        "FileStarting|" + Utf8(b) + "|" + Utf8(out / "b.flac"), ask};
    if (c.goOn) {
      expected.push_back("FileStarting|" + Utf8(third) + "|" + Utf8(out / "c.flac"));
      expected.push_back("BeginFile|" + Utf8(third));
      expected.push_back("FinishRun");
      expected.push_back("ShowInformation|Converting completed");
    } else {
      // Without going on, the clean-up comes straight after the refused question, and no
      // completion is shown.
      expected.push_back("FinishRun");
    }
    EXPECT_EQ(host_.calls, expected);
    // Each file named by its place in the request, the failed one too.
    std::vector<std::string> indexes = {"started 0", "finished 0", "started 1", "failed 1"};
    if (c.goOn) indexes.insert(indexes.end(), {"started 2", "finished 2"});
    EXPECT_EQ(host_.indexes, indexes);
    EXPECT_TRUE(fs::exists(out / "a.flac"));
    EXPECT_FALSE(fs::exists(out / "b.flac"));
    EXPECT_EQ(fs::exists(out / "c.flac"), c.thirdMade);
  }
}

// ---------------------------------------------------------------------------
// Sample rate, bit depth, dither and channels

// What the encoder made before an output stage stood between the
// chain and the encoder: the encoder tied to the decode channel itself, fed
// every block the chain gives, at the source's resolution. Uses the
// converter's commands and equalizer as the last run left them.
void EncodeOnTheChannel(TConverter& converter, TChannelEqManager& eq, DWORD sampleFormatFlag,
                        const fs::path& source, TOutputFormat format, const fs::path& output) {
  const TStreamHandle channel(OpenStream(Utf8(source), sampleFormatFlag | BASS_STREAM_DECODE));
  // Takes the equalizer off the channel when the function ends, also on an early return from a
  // failed assertion. As a local declared after the channel it is destroyed first, while the
  // channel still exists.
  struct Detach {
    TChannelEqManager& eq;
    ~Detach() { eq.Detach(); }
  } detach{eq};
  eq.SetChannel(channel.get());
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(channel.get(), &info));
  DWORD flags = EncoderFlagsForResolution(TConverter::GetSourceResolution(channel.get())) |
                BASS_ENCODE_AUTOFREE;
  const std::string command = converter.BuildCommand(channel.get(), Utf8(output));
  // For WAV the command is just the output path, and this flag makes BASS write the file itself
  // instead of starting a program.
  if (format == TOutputFormat::ofWav) flags |= BASS_ENCODE_PCM;
  if (format == TOutputFormat::ofMp3 && info.chans > 2) flags |= BASS_ENCODE_DOWNMIX_STEREO;
  TEncoderHandle encoder(
      BASS_Encode_Start(channel.get(), command.c_str(), flags, nullptr, nullptr));
  ASSERT_TRUE(encoder);
  std::vector<float> block(kConvertBufferSize / sizeof(float));
  // Pulling is what drives the work: the equalizer and the encoder hang on the channel and see
  // each block as it passes. The data in `block` itself is not used.
  while (BASS_ChannelIsActive(channel.get()) != BASS_ACTIVE_STOPPED) {
    const DWORD got = BASS_ChannelGetData(channel.get(), block.data(), kConvertBufferSize);
    if (static_cast<std::int32_t>(got) <= 0) break;
  }
  // The encoder is ended before the caller reads the output, so that its last data is in the file.
  encoder.Stop();
  EXPECT_TRUE(BASS_Encode_GetResult(encoder.get(), nullptr, nullptr, 0));
}

// With every new setting at its default, and with settings that name what
// the source already is, each output is byte for byte what the encoder on
// the channel made: the stage changes nothing then, in FLAC, WAV and MP3, for
// every source resolution, with the equalizer at work, and for the
// down-mix MP3 has always made of more than two channels.
TEST_F(ConversionTest, EveryDefaultKeepsTheOutputByteForByte) {
  const fs::path sixChannels = MakeWav(dir_.File("in/surround.wav"), 44100, 6);
  const struct {
    fs::path source;
    const char* sameAsSource;  // settings naming the source's own format
  } sources[] = {
      {Fixture(Kind::Wav8), ""},
      {Fixture(Kind::Wav16), "SampleRate=44100\r\nBitDepth=16\r\nChannels=2\r\n"},
      {Fixture(Kind::Wav24), ""},
      {Fixture(Kind::Wav32), ""},
      {Fixture(Kind::WavFloat), "SampleRate=44100\r\nChannels=2\r\n"},
      {Fixture(Kind::Flac24), "SampleRate=44100\r\nBitDepth=24\r\nDither=FALSE\r\n"},
      {Fixture(Kind::Mp3Cbr), ""},
      {sixChannels, "SampleRate=44100\r\n"},
  };
  const TOutputFormat formats[] = {TOutputFormat::ofFlac, TOutputFormat::ofWav,
                                   TOutputFormat::ofMp3};
  for (const auto& s : sources)
    for (const std::string& settings : {std::string(), std::string(s.sameAsSource)}) {
      for (const TOutputFormat format : formats) {
        const std::string ext(OutputFormatInfo(format).Extension);
        SCOPED_TRACE(Utf8(s.source.filename()) + " to " + ext + " with [" + settings + "]");
        // Tags would be added after encoding: without them the files compare whole.
        WriteSettings("[Options]\r\nCopyMp3Tag=FALSE\r\n" + settings);
        const fs::path out = dir_.File("same");
        TConversionRequest r = Request({s.source}, OutputFormatNumber(format), out);
        // Fifteen uneven gains and a preamp keep the equalizer busy, so a stage placed at the
        // wrong point of the chain would alter the bytes.
        r.Eq.Gains = {6, 3, 0, -2, -4, 0, 2, 5, -6, 0, 3, 8, -3, 4, 7};
        r.Eq.Preamp = 4;
        Convert(r);
        const fs::path ours = out / (s.source.stem().string() + "." + ext);
        const fs::path reference = dir_.File("reference." + ext);
        // Has to follow Convert, because it builds its command and equalizer from what that run
        // left behind. A failed assertion in the helper returns from the helper alone; this macro
        // makes it end the test too.
        ASSERT_NO_FATAL_FAILURE(EncodeOnTheChannel(*converter_, eq_, engine_.SampleFormatFlag(),
                                                   s.source, format, reference));
        const std::string bytes = ReadText(ours);
        // Two files that could not be read would both be empty and compare as equal, so a minimum
        // size is demanded first.
        EXPECT_GT(bytes.size(), 1000u);
        EXPECT_TRUE(bytes == ReadText(reference)) << "the outputs differ";
        fs::remove(ours);
        fs::remove(reference);
      }
      // Without settings of its own the second pass would repeat the first.
      if (!s.sameAsSource[0]) break;
    }
}

// What ffprobe reads of an output's first stream. Frames are the header's
// count for FLAC and WAV, and what the layer decodes of an MP3 (lame's delay
// and padding trimmed as its header says).
struct Probed {
  int rate = 0;
  int channels = 0;
  int bits = 0;  // 0 for MP3
  long long frames = 0;
};

Probed Probe(const fs::path& file) {
  Probed p;
  const auto r =
      test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=sample_rate,channels,bits_per_raw_sample,"
                        "bits_per_sample,duration_ts",
                        "-of", "default=nw=1", Utf8(file)});
  EXPECT_TRUE(r.Ok()) << r.err;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // Text that is not a number, such as N/A, becomes 0 and leaves the depth below unaffected.
    const long long value = std::atoll(line.c_str() + eq + 1);
    if (key == "sample_rate") p.rate = static_cast<int>(value);
    if (key == "channels") p.channels = static_cast<int>(value);
    // Depending on the codec ffprobe gives the depth under one key and 0 or N/A under the other,
    // so the larger of the two is the real one, in whichever order they come.
    if (key == "bits_per_raw_sample" || key == "bits_per_sample")
      p.bits = std::max(p.bits, static_cast<int>(value));
    // For FLAC and WAV the stream's time unit is one sample, so the duration is the number of
    // frames.
    if (key == "duration_ts") p.frames = value;
  }
  // Replaces the duration, which for an MP3 is not counted in samples.
  if (file.extension() == ".mp3") p.frames = static_cast<long long>(Decode(file).Frames());
  return p;
}

// Every rate, depth and channel setting in every output format, as ffprobe
// reads the outputs: the chosen rate (MP3: at most 48 kHz, which lame also
// makes of a 96 kHz source it is given as it is), the chosen depth for FLAC
// and WAV, the chosen channels, and the source's length times the ratio.
TEST_F(ConversionTest, OutputsHoldTheChosenRateDepthAndChannelsAndTheirLength) {
  constexpr std::size_t kFrames = 24000;  // 0.25 s at 96 kHz
  const fs::path hiRes = dir_.File("in/hires.wav");
  fs::create_directories(hiRes.parent_path());
  test::WriteWav(hiRes, test::MakeTestSignal(kFrames, 96000, 2), test::PcmFormat::S24);
  const fs::path surround = dir_.File("in/surround.wav");
  test::WriteWav(surround, test::MakeTestSignal(12000, 48000, 6), test::PcmFormat::S16);
  const fs::path mono = dir_.File("in/mono.wav");
  test::WriteWav(mono, test::MakeTestSignal(11025, 44100, 1), test::PcmFormat::S16);
  struct Source {
    fs::path file;
    int rate, channels, bits;
    std::size_t frames;
  };
  const Source sources[] = {
      {hiRes, 96000, 2, 24, kFrames}, {surround, 48000, 6, 16, 12000}, {mono, 44100, 1, 16, 11025}};
  // The equalizer is left out, as the checks concern format and length and not the sound.
  eqEnabled_ = false;
  for (const Source& source : sources)
    for (const int rate : {0, 44100, 48000, 96000, 192000})
      for (const int bits : {0, 16, 24})
        for (const int channels : {0, 1, 2})
          for (const TOutputFormat format :
               {TOutputFormat::ofFlac, TOutputFormat::ofWav, TOutputFormat::ofMp3}) {
            // The table in full for the hi-res source (but the depth, which
            // MP3 does not take); the others for their channels at two rates.
            const bool mp3 = format == TOutputFormat::ofMp3;
            // The depth is not an MP3 setting, so rows with one would repeat the row without.
            if (mp3 && bits != 0) continue;
            if (source.file != hiRes && (bits != 0 || (rate != 0 && rate != 44100))) continue;
            const std::string ext(OutputFormatInfo(format).Extension);
            SCOPED_TRACE(Utf8(source.file.filename()) + " to " + ext + ": rate " +
                         std::to_string(rate) + ", bits " + std::to_string(bits) + ", channels " +
                         std::to_string(channels));
            WriteSettings("[Options]\r\nSampleRate=" + std::to_string(rate) +
                          "\r\nBitDepth=" + std::to_string(bits) +
                          "\r\nChannels=" + std::to_string(channels) + "\r\n");
            const fs::path out = dir_.File("table");
            Convert(Request({source.file}, OutputFormatNumber(format), out));
            const fs::path output = out / (source.file.stem().string() + "." + ext);
            const Probed p = Probe(output);
            int expectedRate = rate ? rate : source.rate;
            // Limits the expectation for MP3: 192,000 Hz chosen becomes 48,000, and so does a
            // 96,000 Hz source with no rate chosen.
            if (mp3) expectedRate = std::min(expectedRate, 48000);
            int expectedChannels = channels ? channels : source.channels;
            // Six channels with no setting become two in an MP3, while a mono source stays mono.
            if (mp3) expectedChannels = std::min(expectedChannels, 2);
            EXPECT_EQ(p.rate, expectedRate);
            EXPECT_EQ(p.channels, expectedChannels);
            if (!mp3) {
              EXPECT_EQ(p.bits, bits ? bits : source.bits);
            }
            // The length follows the ratio of the rates: 24,000 frames at 96,000 Hz become 11,025
            // at 44,100 Hz and 48,000 at 192,000 Hz. One frame of rounding is allowed.
            const double frames = static_cast<double>(source.frames) * expectedRate / source.rate;
            EXPECT_NEAR(static_cast<double>(p.frames), frames, 1.0);
            // The folder is shared by the whole table, so the file is removed to keep the next
            // output from being given a number.
            fs::remove(output);
          }
}

// A stop while resampling: the output is valid and ends where the pulled
// input did, at the new rate (the resampler's tail flushed), in every format.
TEST_F(ConversionTest, AStopWhileResamplingKeepsAValidOutputOfThePulledLength) {
  WriteSettings("[Options]\r\nSampleRate=48000\r\nBitDepth=24\r\n");
  for (const TOutputFormat format :
       {TOutputFormat::ofFlac, TOutputFormat::ofWav, TOutputFormat::ofMp3}) {
    const std::string ext(OutputFormatInfo(format).Extension);
    SCOPED_TRACE(ext);
    const fs::path out = dir_.File("stop-" + ext);
    host_.pulledBytes.clear();
    host_.blocks = 0;
    host_.stopAfterBlocks = 1;
    Convert(Request({LongWav()}, OutputFormatNumber(format), out));
    ASSERT_EQ(host_.pulledBytes.size(), 1u);
    // Frames taken from the source at its own rate, before resampling. With float decoding one
    // block is 65,536 frames, which at 48,000 Hz should come out as about 71,332.
    const double pulledFrames = static_cast<double>(host_.pulledBytes[0] / FrameBytes(2));
    const fs::path output = out / (LongWav().stem().string() + "." + ext);
    if (format == TOutputFormat::ofFlac) {
      const auto check = test::RunProgram({"flac", "-t", "-s", Utf8(output)});
      EXPECT_TRUE(check.Ok()) << check.err;
    }
    const Probed p = Probe(output);
    EXPECT_EQ(p.rate, 48000);
    // With one frame of tolerance, samples still held in the resampler when the stop came would be
    // missed if they were not written out.
    EXPECT_NEAR(static_cast<double>(p.frames), pulledFrames * 48000 / 44100, 1.0);
  }
}

// A sink sees exactly the samples the encoder writes: the WAV output's
// samples, block after block, after resampling, rounding and dither.
TEST_F(ConversionTest, ASampleSinkSeesExactlyTheSamplesTheEncoderWrites) {
  // Stores what it is handed and logs the begin and end calls, so both the samples and the order
  // of the calls can be compared.
  class Sink final : public ISampleSink {
   public:
    std::vector<std::string> calls;
    std::vector<float> samples;
    TOutputSamples format;
    void BeginSamples(const TOutputSamples& f) override {
      // Kept because Samples() is given frames and needs the channel count to know how many floats
      // that is.
      format = f;
      calls.push_back("begin " + std::to_string(f.Rate) + " " + std::to_string(f.Channels) + " " +
                      std::to_string(f.Bits) + (f.Dither ? " dither" : ""));
      samples.clear();
    }
    void Samples(const float* s, std::size_t frames) override {
      samples.insert(samples.end(), s, s + frames * static_cast<std::size_t>(format.Channels));
    }
    void EndSamples() override { calls.push_back("end"); }
  } sink;
  // Registered by reference, so the sink has to stay alive for the whole run.
  converter_->AddSampleSink(sink);
  WriteSettings("[Options]\r\nSampleRate=48000\r\nBitDepth=16\r\nChannels=1\r\n");
  const fs::path out = dir_.File("sink");
  Convert(Request({Fixture(Kind::Wav24)}, OutputFormatNumber(TOutputFormat::ofWav), out));
  // Going from 24 bits down to 16 brings dither although the settings above do not name it. Rate,
  // channels and depth are those of the output, not of the source.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"begin 48000 1 16 dither", "end"}));
  const Decoded written = Decode(out / (Fixture(Kind::Wav24).stem().string() + ".wav"));
  EXPECT_EQ(written.rate, 48000u);
  EXPECT_EQ(written.origres, 16u);
  // Exact equality is possible because the sink is given the samples after rounding, so decoding
  // the 16-bit file leads back to the same floats.
  EXPECT_TRUE(written.samples == sink.samples)
      << written.samples.size() << " written, " << sink.samples.size() << " seen";
  // The output is mono, so the number of samples is the number of frames.
  EXPECT_NEAR(static_cast<double>(sink.samples.size()), test::kFixtureFrames * 48000.0 / 44100,
              1.0);
}

// ---------------------------------------------------------------------------
// A library mirror

// Sets a file's change time, seconds from now.
void Age(const fs::path& file, int seconds) {
  // A negative number puts the time in the past, so -3600 makes a file an hour old.
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A folder is listed in no particular order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ConversionTest, ExistingOutputsAreSkippedAndTheWorkTotalLeavesThemOut) {
  const fs::path kept = MakeWav(dir_.File("in/kept.wav"), 4410);
  const fs::path added = MakeWav(dir_.File("in/added.wav"), 4410);
  const fs::path out = dir_.File("out");
  WriteText(out / "kept.wav", "an output made before");
  // With this value an output that already exists is skipped instead of getting a numbered
  // neighbour.
  WriteSettings("[Options]\r\nExistingOutput=1\r\n");
  eqEnabled_ = false;  // the output is compared with its source
  Convert(Request({kept, added}, 1, out));
  // The total holds the size of the added file alone, and the skipped file is reported with the
  // output it was skipped for, without a FileStarting.
  EXPECT_EQ(host_.calls,
            (std::vector<std::string>{"StartProgress|1|" + std::to_string(fs::file_size(added)),
                                      "FileSkipped|" + Utf8(kept) + "|" + Utf8(out / "kept.wav"),
                                      "FileStarting|" + Utf8(added) + "|" + Utf8(out / "added.wav"),
                                      "BeginFile|" + Utf8(added), "FinishRun",
                                      "ShowInformation|Converting completed"}));
  // The old text is no valid WAV and still stays, so the skip goes by the file being there and the
  // file is not rewritten.
  EXPECT_EQ(ReadText(out / "kept.wav"), "an output made before");
  EXPECT_EQ(Decode(out / "added.wav").samples, Decode(added).samples);
}

TEST_F(ConversionTest, AReplacementThatFailsOrStopsLeavesTheOldOutputAsItWas) {
  const fs::path shortWav = MakeWav(dir_.File("in/short.wav"), 4410);
  const std::string oldBytes = "the old output, byte for byte\n";
  enum class End { Fails, Stops, Completes };
  const struct {
    const char* what;
    fs::path source;
    int format;
    End end;
  } cases[] = {
      {"the encoder fails after a partial file", shortWav, 0, End::Fails},
      {"a stop after the first block", LongWav(), 1, End::Stops},
      {"a complete replacement", shortWav, 1, End::Completes},
  };
  // Serves the failing row. The other two write WAV, which starts no program.
  WriteProgram(programs_ / "flac", std::string(kFakeHead) +
                                       "printf partial > \"$out\"\n/bin/cat >/dev/null\n"
                                       "echo 'fake flac: disk full' >&2\nexit 1\n");
  // With this value an existing output is replaced in place. Until the new one is complete the old
  // one must survive.
  WriteSettings("[Options]\r\nExistingOutput=2\r\n");
  eqEnabled_ = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir_.File("replace");
    fs::remove_all(out);
    const fs::path old = out / (c.source.stem().string() + (c.format == 0 ? ".flac" : ".wav"));
    WriteText(old, oldBytes);
    // The source is dated a minute back and the old output an hour back, so the output is clearly
    // older than its source whenever the row runs.
    Age(c.source, -60);
    Age(old, -3600);
    host_.calls.clear();
    host_.blocks = 0;
    // Stopping a replacement differs from stopping a new file: there the shorter output is kept,
    // here the old one has to stay untouched.
    host_.stopAfterBlocks = c.end == End::Stops ? 1 : 0;
    try {
      Convert(Request({c.source}, c.format, out));
      // A stop must not throw, so getting this far is right for the stopped and the complete row.
      EXPECT_NE(c.end, End::Fails);
    } catch (const EEncoderError& e) {
      EXPECT_EQ(c.end, End::Fails) << e.what();
    }
    EXPECT_TRUE(Shown("FileStarting|" + Utf8(c.source) + "|" + Utf8(old)));
    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(Names(out), std::vector<std::string>{old.filename().string()});
    if (c.end == End::Completes)
      EXPECT_EQ(Decode(old).samples, Decode(c.source).samples);
    else
      EXPECT_EQ(ReadText(old), oldBytes);
  }
}

TEST_F(ConversionTest, LossySourcesInTheOutputFormatAreCopiedOnlyWhenNothingWouldChangeThem) {
  // The first rows copy, each for a source already coded as the output wants it. Each later row
  // changes one thing that rules a copy out, such as the equalizer, a chosen rate, loudness, or a
  // container or codec that differs.
  const struct {
    const char* what;
    Kind source;
    TOutputFormat format;
    const char* settings;
    bool eqOn;
    bool copied;
  } cases[] = {
      {"MP3 to MP3", Kind::Mp3Cbr, TOutputFormat::ofMp3, "CopyUnchanged=TRUE", false, true},
      {"MP3 to MP3 VBR", Kind::Mp3Vbr, TOutputFormat::ofMp3Vbr, "CopyUnchanged=TRUE", false, true},
      {"Ogg Vorbis to Ogg Vorbis", Kind::Vorbis, TOutputFormat::ofVorbis, "CopyUnchanged=TRUE",
       false, true},
      {"Opus to Opus", Kind::Opus, TOutputFormat::ofOpus, "CopyUnchanged=TRUE", false, true},
      {"AAC in M4A to AAC", Kind::AacM4a, TOutputFormat::ofAac, "CopyUnchanged=TRUE", false, true},
      {"raw AAC to AAC in M4A", Kind::AacAdts, TOutputFormat::ofAac, "CopyUnchanged=TRUE", false,
       false},
      {"the equalizer on", Kind::Mp3Cbr, TOutputFormat::ofMp3, "CopyUnchanged=TRUE", true, false},
      {"the setting off", Kind::Mp3Cbr, TOutputFormat::ofMp3, "", false, false},
      {"another rate chosen", Kind::Mp3Cbr, TOutputFormat::ofMp3,
       "CopyUnchanged=TRUE\r\nSampleRate=48000", false, false},
      {"normalising", Kind::Mp3Cbr, TOutputFormat::ofMp3,
       "CopyUnchanged=TRUE\r\nNormalizeLoudness=TRUE", false, false},
      {"a lossless source", Kind::Flac16, TOutputFormat::ofMp3, "CopyUnchanged=TRUE", false, false},
      {"Opus in an .ogg file to Ogg Vorbis", Kind::OpusInOgg, TOutputFormat::ofVorbis,
       "CopyUnchanged=TRUE", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tag copying is off so that tag writing plays no part in comparing the bytes.
    WriteSettings(std::string("[Options]\r\nCopyMp3Tag=FALSE\r\n") + c.settings + "\r\n");
    eqEnabled_ = c.eqOn;
    const fs::path out = dir_.File("copy");
    fs::remove_all(out);
    const fs::path source = Fixture(c.source);
    host_.calls.clear();
    host_.pulledBytes.clear();
    Convert(Request({source}, OutputFormatNumber(c.format), out));
    const fs::path output =
        out / (source.stem().string() + "." + std::string(OutputFormatInfo(c.format).Extension));
    ASSERT_TRUE(fs::exists(output));
    // A copy must equal the source byte for byte, and a conversion must not, so each row is
    // checked in both directions.
    EXPECT_EQ(ReadText(output) == ReadText(source), c.copied);
    // A copy counts its source's whole length as done.
    if (c.copied) {
      ASSERT_EQ(host_.pulledBytes.size(), 1u);
      const TStreamHandle channel(
          OpenStream(Utf8(source), engine_.SampleFormatFlag() | BASS_STREAM_DECODE));
      // The length is asked of a channel opened in the engine's own sample format, so it is in the
      // same decoded bytes that progress is counted in, not in the bytes of the file.
      EXPECT_EQ(host_.pulledBytes[0], BASS_ChannelGetLength(channel.get(), BASS_POS_BYTE));
    }
  }
}

TEST_F(ConversionTest, AnOutputFolderThatCannotBeMadeFailsThatFileAndNamesTheFolder) {
  const fs::path a = MakeWav(dir_.File("in/a.wav"), 441);
  const fs::path b = MakeWav(dir_.File("in/b.wav"), 441);
  const fs::path out = dir_.File("out");
  // A plain file where a's folder would go.
  WriteText(out / "a", "in the way");
  // The pattern gives each source a folder of its own, so a.wav is meant for out/a/take.wav and
  // b.wav for out/b/take.wav. Only the first is blocked by the plain file.
  WriteSettings("[Options]\r\nPathPattern=%filename%/take\r\n");
  // Lets the run go on after a's error, so that b can show the failure concerned one file and not
  // the run.
  host_.continueAfterError = true;
  eqEnabled_ = false;
  Convert(Request({a, b}, 1, out));
  EXPECT_TRUE(Shown("ContinueAfterError|" + Utf8(a) + "|Unable to create folder \"" +
                    Utf8(out / "a") + "\": Not a directory"))
      << ::testing::PrintToString(host_.calls);
  // The file in the way must not be deleted or overwritten to make room for the folder.
  EXPECT_EQ(ReadText(out / "a"), "in the way");
  EXPECT_EQ(Decode(out / "b" / "take.wav").samples, Decode(b).samples);
}

}  // namespace
}  // namespace tonmeld
