// convert: the conversion run of the window, driven from a terminal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/Commands.h"
#include "common/Duration.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "conversion/BatchConversion.h"
#include "conversion/ConversionUnit.h"
#include "conversion/Loudness.h"
#include "conversion/OutputPlan.h"
#include "conversion/PathPattern.h"
#include "engine/AudioEngineUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "session/RunRequest.h"
#include "settings/ConfigurationUnit.h"
#include "sources/Intake.h"

namespace tonmeld::cli {
namespace {

constexpr std::string_view kHelp =
    "usage: tonmeld-cli convert [options] FILE|FOLDER...\n"
    "\n"
    "Converts files (folders are searched with their sub-folders) through the\n"
    "equalizer, preamp and compressor. Defaults come from the settings file.\n"
    "\n"
    "  -f, --format NAME           output format: flac, wav, mp3, opus, vorbis, aac,\n"
    "                              alac, wavpack or mp3vbr\n"
    "  -o, --output-dir DIR        one folder for every output (else beside each source)\n"
    "  -p, --pattern TEXT          output name pattern: %f source name, %d date\n"
    "      --path-pattern TEXT     output folders and name from tags, below the output\n"
    "                              folder: %artist% %albumartist% %album% %title%\n"
    "                              %track% %disc% %year% %genre% %composer% %filename%,\n"
    "                              / between folders (e.g. %albumartist%/%album%/%track%\n"
    "                              %title%); replaces --pattern\n"
    "      --keep-tree             with --output-dir, keep the folder tree below each\n"
    "                              folder given\n"
    "      --existing number|skip|update\n"
    "                              an output that exists: a new numbered name (default),\n"
    "                              skip the source, or replace it when the source is\n"
    "                              newer\n"
    "      --copy-unchanged        copy sources already in the output's lossy format\n"
    "                              as they are (with the equalizer off)\n"
    "  -l, --flac-level 0-8        FLAC compression level\n"
    "  -b, --bitrate KBPS          MP3 bit rate: 32 40 48 56 64 80 96 112 128 144 160\n"
    "                              192 224 256 320\n"
    "      --opus-bitrate KBPS     Opus bit rate, 6 to 256 (default 128)\n"
    "      --vorbis-quality Q      Ogg Vorbis quality, -1 to 10 (default 5)\n"
    "      --aac-bitrate KBPS      AAC bit rate, 32 to 320 (default 192)\n"
    "      --wavpack-level 1-4     WavPack: 1 fast, 2 normal, 3 high, 4 very high\n"
    "                              (default 3)\n"
    "      --mp3-vbr-quality 0-9   Mp3 VBR quality (lame -V; 0 best, default 2)\n"
    "      --eq FILE.eqc           equalizer setting to use\n"
    "      --no-eq                 no equalizer, preamp or compressor\n"
    "      --tags, --no-tags       copy tags to the outputs (all but WAV) or not\n"
    "      --full-tags, --no-full-tags\n"
    "                              with tags on, also every other field and every\n"
    "                              picture (the default): an ID3v2.4 tag in MP3\n"
    "                              outputs, Vorbis comments and pictures in FLAC, Opus\n"
    "                              and Vorbis ones, MP4 atoms in M4A, APEv2 in WavPack\n"
    "      --rate HZ               output sample rate: 44100 48000 88200 96000 176400\n"
    "                              192000 (0: each source's); MP3 holds at most 48000,\n"
    "                              AAC 96000; Opus is always 48000\n"
    "      --bits 16|24            bit depth of lossless outputs (0: each source's)\n"
    "      --channels 1|2          mono or stereo outputs (0: each source's channels)\n"
    "      --dither, --no-dither   triangular dither where samples are rounded to fewer\n"
    "                              bits than they carry (on by default)\n"
    "      --replaygain off|track|album\n"
    "                              ReplayGain 2.0 values measured on each output (after\n"
    "                              the equalizer) and written into its tags; album: also\n"
    "                              one value for the files of each album\n"
    "      --normalize LUFS        bring each output (or album, with album gain) to this\n"
    "                              loudness, -30 to -5; peaks stay at or below -1 dBFS\n"
    "      --no-normalize          do not normalise\n"
    "      --settings FILE         read this settings file instead of the user's\n"
    "      --keep-going            after a failed file go on with the next (not after\n"
    "                              a full disk)\n"
    "      --verify                decode each output again once written: lossless ones\n"
    "                              must hold exactly the samples encoded, lossy ones\n"
    "                              their full length; an output that does not fails\n"
    "                              and is removed\n"
    "      --dry-run               print the outputs that would be made; create nothing\n"
    "  -j, --jobs N                convert N files at once (default and 0: one per\n"
    "                              processor core; 1: one after the other). Outputs are\n"
    "                              named and listed as one after the other would make them\n";

constexpr Option kOptions[] = {
    {"-f", "--format", "a value"},
    {"-o", "--output-dir", "a folder"},
    {"-p", "--pattern", "a value"},
    {"", "--path-pattern", "a value"},
    {"", "--keep-tree", ""},
    {"", "--existing", "a value"},
    {"", "--copy-unchanged", ""},
    {"-l", "--flac-level", "a value"},
    {"-b", "--bitrate", "a value"},
    {"", "--opus-bitrate", "a value"},
    {"", "--vorbis-quality", "a value"},
    {"", "--aac-bitrate", "a value"},
    {"", "--wavpack-level", "a value"},
    {"", "--mp3-vbr-quality", "a value"},
    {"", "--eq", "a file"},
    {"", "--no-eq", ""},
    {"", "--tags", ""},
    {"", "--no-tags", ""},
    {"", "--full-tags", ""},
    {"", "--no-full-tags", ""},
    {"", "--rate", "a value"},
    {"", "--bits", "a value"},
    {"", "--channels", "a value"},
    {"", "--dither", ""},
    {"", "--no-dither", ""},
    {"", "--replaygain", "a value"},
    {"", "--normalize", "a value"},
    {"", "--no-normalize", ""},
    {"", "--settings", "a file"},
    {"", "--keep-going", ""},
    {"", "--verify", ""},
    {"", "--dry-run", ""},
    {"-j", "--jobs", "a value"},
};

// More would only queue up encoders that wait for the processor.
constexpr int kMaxJobs = 256;

// What the command line asks for.
struct Request {
  TConversionOptions options;
  std::string settingsFile;
  std::string eqFile;
  bool eqEnabled = true;
  bool keepGoing = false;
  bool dryRun = false;
  unsigned jobs = ProcessorCount();
  std::vector<std::string> inputs;
};

std::optional<int> WholeNumber(const std::string& text) {
  const auto value = ParseIniInteger(text);
  if (!value || text.find_first_not_of("+-0123456789") != std::string::npos) return std::nullopt;
  return value;
}

int NumberIn(const std::string& text, int low, int high, const char* what) {
  const auto value = WholeNumber(text);
  if (!value || *value < low || *value > high)
    throw UsageError(std::string(what) + " must be " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + text + "'");
  return *value;
}

std::string FormatChoices() {
  std::string text;
  for (std::size_t i = 0; i < OutputFormats.size(); ++i) {
    if (i > 0) text += i + 1 == OutputFormats.size() ? " or " : ", ";
    text += OutputFormats[i].OptionName;
  }
  return text;
}

Request ParseRequest(const ParsedArguments& args) {
  Request r;
  for (const GivenOption& o : args.options) {
    const std::string& v = o.value;
    if (o.name == "--format") {
      r.options.Format = OutputFormatFromOptionName(v);
      if (!r.options.Format)
        throw UsageError("unknown format '" + v + "' (" + FormatChoices() + ")");
    } else if (o.name == "--output-dir") {
      if (v.empty()) throw UsageError(o.spelling + " needs a folder");
      r.options.OutputFolder = v;
    } else if (o.name == "--pattern") {
      r.options.NamePattern = v;
    } else if (o.name == "--path-pattern") {
      if (PathPatternHasIllegalChars(v))
        throw UsageError("path pattern '" + v + "' holds a character a file name may not hold");
      r.options.PathPattern = v;
    } else if (o.name == "--keep-tree") {
      r.options.KeepFolderTree = true;
    } else if (o.name == "--existing") {
      constexpr const char* kModes[] = {"number", "skip", "update"};
      const auto mode = std::find(std::begin(kModes), std::end(kModes), v);
      if (mode == std::end(kModes))
        throw UsageError("existing must be number, skip or update, not '" + v + "'");
      r.options.ExistingOutput = static_cast<int>(mode - std::begin(kModes));
    } else if (o.name == "--copy-unchanged") {
      r.options.CopyUnchanged = true;
    } else if (o.name == "--flac-level") {
      const auto level = WholeNumber(v);
      if (!level || *level < 0 || *level > 8)
        throw UsageError("FLAC level must be 0 to 8, not '" + v + "'");
      r.options.FlacLevel = *level;
    } else if (o.name == "--bitrate") {
      const auto rate = WholeNumber(v);
      if (!rate || std::find(BitRateTable.begin(), BitRateTable.end(), *rate) == BitRateTable.end())
        throw UsageError("bit rate '" + v +
                         "' is not one of 32 40 48 56 64 80 96 112 128 144 160 192 224 256 320");
      r.options.BitRate = *rate;
    } else if (o.name == "--opus-bitrate") {
      r.options.OpusBitRate = NumberIn(v, kMinOpusBitRate, kMaxOpusBitRate, "Opus bit rate");
    } else if (o.name == "--vorbis-quality") {
      r.options.VorbisQuality =
          NumberIn(v, kMinVorbisQuality, kMaxVorbisQuality, "Ogg Vorbis quality");
    } else if (o.name == "--aac-bitrate") {
      r.options.AacBitRate = NumberIn(v, kMinAacBitRate, kMaxAacBitRate, "AAC bit rate");
    } else if (o.name == "--wavpack-level") {
      r.options.WavPackLevel = NumberIn(v, kMinWavPackLevel, kMaxWavPackLevel, "WavPack level");
    } else if (o.name == "--mp3-vbr-quality") {
      r.options.Mp3VbrQuality =
          NumberIn(v, kMinMp3VbrQuality, kMaxMp3VbrQuality, "Mp3 VBR quality");
    } else if (o.name == "--eq") {
      r.eqFile = v;
    } else if (o.name == "--no-eq") {
      r.eqEnabled = false;
    } else if (o.name == "--tags" || o.name == "--no-tags") {
      r.options.CopyTags = o.name == "--tags";
    } else if (o.name == "--full-tags" || o.name == "--no-full-tags") {
      r.options.FullTags = o.name == "--full-tags";
    } else if (o.name == "--rate") {
      const auto rate = WholeNumber(v);
      if (!rate || (*rate != 0 && std::find(OutputSampleRates.begin(), OutputSampleRates.end(),
                                            *rate) == OutputSampleRates.end()))
        throw UsageError("sample rate '" + v +
                         "' is not one of 44100 48000 88200 96000 176400 192000 (or 0)");
      r.options.SampleRate = *rate;
    } else if (o.name == "--bits") {
      const auto bits = WholeNumber(v);
      if (!bits || (*bits != 0 && std::find(OutputBitDepths.begin(), OutputBitDepths.end(),
                                            *bits) == OutputBitDepths.end()))
        throw UsageError("bit depth must be 16 or 24 (or 0), not '" + v + "'");
      r.options.BitDepth = *bits;
    } else if (o.name == "--channels") {
      const auto channels = WholeNumber(v);
      if (!channels || *channels < 0 || *channels > 2)
        throw UsageError("channels must be 1 or 2 (or 0), not '" + v + "'");
      r.options.Channels = *channels;
    } else if (o.name == "--dither" || o.name == "--no-dither") {
      r.options.Dither = o.name == "--dither";
    } else if (o.name == "--replaygain") {
      constexpr const char* kModes[] = {"off", "track", "album"};
      const auto mode = std::find(std::begin(kModes), std::end(kModes), v);
      if (mode == std::end(kModes))
        throw UsageError("ReplayGain must be off, track or album, not '" + v + "'");
      r.options.ReplayGain = static_cast<int>(mode - std::begin(kModes));
    } else if (o.name == "--normalize") {
      const auto target = WholeNumber(v);
      if (!target || *target < kMinTargetLoudness || *target > kMaxTargetLoudness)
        throw UsageError("loudness target must be " + std::to_string(kMinTargetLoudness) + " to " +
                         std::to_string(kMaxTargetLoudness) + " LUFS, not '" + v + "'");
      r.options.NormalizeLoudness = true;
      r.options.TargetLoudness = *target;
    } else if (o.name == "--no-normalize") {
      r.options.NormalizeLoudness = false;
    } else if (o.name == "--settings") {
      r.settingsFile = v;
    } else if (o.name == "--keep-going") {
      r.keepGoing = true;
    } else if (o.name == "--verify") {
      r.options.VerifyOutputs = true;
    } else if (o.name == "--dry-run") {
      r.dryRun = true;
    } else if (o.name == "--jobs") {
      const auto jobs = WholeNumber(v);
      if (!jobs || *jobs < 0 || *jobs > kMaxJobs)
        throw UsageError("jobs must be 0 to " + std::to_string(kMaxJobs) + ", not '" + v + "'");
      r.jobs = *jobs == 0 ? ProcessorCount() : static_cast<unsigned>(*jobs);
    }
  }
  r.inputs = args.operands;
  if (r.inputs.empty()) throw UsageError("no file or folder given");
  return r;
}

// What the summary line counts. Every reason a source is passed over
// without being converted or failing adds to Skipped, here and nowhere else.
struct RunCounts {
  int converted = 0;
  int failed = 0;
  int skipped = 0;
};

// "N converted, M failed, K skipped in T s", with ", stopped" before " in"
// after an interruption.
std::string SummaryLine(const RunCounts& counts, bool interrupted, double seconds) {
  char time[32];
  std::snprintf(time, sizeof time, " in %.1f s", seconds);
  return std::to_string(counts.converted) + " converted, " + std::to_string(counts.failed) +
         " failed, " + std::to_string(counts.skipped) + " skipped" +
         (interrupted ? ", stopped" : "") + time;
}

// The run on a terminal: "SOURCE -> OUTPUT" lines on standard output,
// messages and a progress line (when it is a terminal) on standard error.
class TerminalHost final : public IConversionHost {
 public:
  explicit TerminalHost(bool keepGoing)
      : keepGoing_(keepGoing), showProgress_(isatty(STDERR_FILENO) != 0) {}

  void SetBatch(TBatchConverter* batch) { batch_ = batch; }
  // The run's counts; failures and skips of the sources before the run are
  // added here too.
  RunCounts& Counts() { return counts_; }
  // Of the skipped files, those whose output exists.
  int OutputsExisting() const { return outputsExisting_; }
  // The error that ended the run was printed already, with its source.
  bool ErrorShown() const { return errorShown_; }

  bool AskCreateFolder(const std::string&, const std::string&) override { return true; }
  void ShowWarning(const std::string&, const std::string& text) override {
    ClearLine();
    std::fprintf(stderr, "tonmeld-cli: %s\n", text.c_str());
  }
  void ShowError(const std::string& message) override {
    ClearLine();
    std::fprintf(stderr, "tonmeld-cli: %s\n", message.c_str());
    ++counts_.failed;  // the run did not start: nothing was converted
  }
  void ShowInformation(const std::string&, const std::string&) override {}
  void StartProgress(TOutputFormat, std::int64_t totalBytes) override {
    total_ = totalBytes;
    start_ = std::chrono::steady_clock::now();
  }
  void BeginFile(const std::string& source, QWORD length) override {
    inFlight_.assign(1, {source, length, 0});
  }
  void AddProgress(DWORD bytes) override {
    totalDone_ += bytes;
    if (!severalAtOnce_ && !inFlight_.empty()) inFlight_.front().Done += bytes;
    Draw();
  }
  // Comes before the AddProgress of the same update.
  void ShowFilesInFlight(const std::vector<TFileInFlight>& files) override {
    severalAtOnce_ = true;
    inFlight_ = files;
  }
  void ProcessMessages() override {
    if (InterruptWatch::Interrupted() && batch_ && !batch_->StopRequested()) batch_->RequestStop();
  }
  void FileStarting(std::size_t, const std::string& source, const std::string& output) override {
    ClearLine();
    std::printf("%s -> %s\n", source.c_str(), output.c_str());
    std::fflush(stdout);
  }
  void FileLoudness(std::size_t, const std::string& source, const std::string&,
                    const TFileLoudness& loudness) override {
    ClearLine();
    if (loudness.GainLowered)
      std::printf("%s: normalising gain lowered to %+.2f dB to keep peaks at %.0f dBFS\n",
                  source.c_str(), loudness.GainApplied, kPeakCeilingDbfs);
    std::printf("%s: %s\n", source.c_str(), LoudnessText(loudness).c_str());
    std::fflush(stdout);
  }
  // Only files whose samples went beyond full scale after the equalizer.
  void FileLevels(std::size_t, const std::string& source, const std::string&,
                  const TSampleLevels& levels) override {
    if (levels.Clipped == 0) return;
    ClearLine();
    std::printf("%s: %s\n", source.c_str(), levels.ClipText().c_str());
    std::fflush(stdout);
  }
  void FileFinished(std::size_t, const std::string&, const std::string&) override {
    ++counts_.converted;
  }
  void FileSkipped(std::size_t, const std::string& source, const std::string& output) override {
    ++counts_.skipped;
    ++outputsExisting_;
    ClearLine();
    std::printf("%s -> %s\n", source.c_str(), DescribeAction(TOutputAction::Skip, output).c_str());
    std::fflush(stdout);
  }
  bool ContinueAfterError(std::size_t, const std::string& source,
                          const std::exception& error) override {
    ++counts_.failed;
    ClearLine();
    std::fprintf(stderr, "tonmeld-cli: %s: %s\n", source.c_str(), error.what());
    // A full disk ends the run even so: every later file would fail too.
    const bool goOn = keepGoing_ && !IsNoRoomError(error);
    if (!goOn) errorShown_ = true;
    return goOn;
  }
  void TagsIncomplete(const std::string& source, const std::string& text) override {
    ClearLine();
    std::fprintf(stderr, "tonmeld-cli: warning: %s: tags copied in part: %s\n", source.c_str(),
                 text.c_str());
  }
  void FinishRun() override { ClearLine(); }

 private:
  static std::string Percent(QWORD done, QWORD length) {
    const double part = length ? std::min(1.0, double(done) / double(length)) : 0;
    char text[8];
    std::snprintf(text, sizeof text, "%3.0f%%", part * 100);
    return text;
  }

  // At most twice a second: the file (or the files in flight, each with its
  // share done), the whole run and the time.
  void Draw() {
    if (!showProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < std::chrono::milliseconds(500)) return;
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double totalPart = total_ > 0 ? std::min(1.0, double(totalDone_) / double(total_)) : 0;
    const double left = totalPart > 0 ? elapsed / totalPart - elapsed : 0;
    std::string files;
    for (const TFileInFlight& file : inFlight_) {
      if (!files.empty()) files += "  ";
      files += file.Source.substr(NamePartStart(file.Source));
      files += (severalAtOnce_ ? " " : "  file ") + Percent(file.Done, file.Length);
    }
    std::fprintf(stderr, "\r\033[K%s  total %3.0f%%  elapsed %s  left %s", files.c_str(),
                 totalPart * 100, FormatDuration(static_cast<std::int32_t>(elapsed)).c_str(),
                 FormatDuration(static_cast<std::int32_t>(left)).c_str());
    lineShown_ = true;
  }
  void ClearLine() {
    if (!lineShown_) return;
    std::fputs("\r\033[K", stderr);
    lineShown_ = false;
  }

  bool keepGoing_;
  bool showProgress_;
  TBatchConverter* batch_ = nullptr;
  std::int64_t total_ = 0;
  std::int64_t totalDone_ = 0;
  std::vector<TFileInFlight> inFlight_;
  bool severalAtOnce_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  bool lineShown_ = false;
  bool errorShown_ = false;
  RunCounts counts_;
  int outputsExisting_ = 0;
};

int Run(const ParsedArguments& args) {
  Request r = ParseRequest(args);
  if (!r.eqFile.empty()) {
    TEqPreset preset;
    if (!TEqPresetManager("").ReadPreset(r.eqFile, preset)) {
      std::fprintf(stderr, "tonmeld-cli: convert: equalizer file '%s' not found\n",
                   r.eqFile.c_str());
      return kExitUsage;
    }
    r.options.Equalizer = preset.Setting;
  }

  // The user's settings give every default; this command never writes them.
  TConversionSetup setup;
  try {
    const TConfiguration stored(r.settingsFile.empty() ? DefaultConfigurationFile()
                                                       : r.settingsFile);
    setup = ApplyConversionOptions(stored, r.options);
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "tonmeld-cli: convert: settings: %s\n", e.what());
    return kExitUsage;
  }

  if (!r.eqEnabled) setup.Choices.Eq.Enabled = false;

  TAudioEngine engine;
  engine.InitAudioEngine(kNoSoundDevice);
  TerminalHost host(r.keepGoing);
  // Files as the list takes them: folders searched, each file opened once
  // to be measured. A named file that does not open is a failure; one found
  // in a folder is skipped.
  TSourceList files;
  TIntake intake;
  intake.OnRows = [&](std::vector<TSourceEntry> rows) { files.Append(std::move(rows)); };
  intake.OnRefused = [&](const std::string& path, const std::string& error, bool named) {
    ++(named ? host.Counts().failed : host.Counts().skipped);
    std::fprintf(stderr, "tonmeld-cli: %s%s: %s\n", named ? "" : "skipped ", path.c_str(),
                 error.c_str());
  };
  TakeSources(r.inputs, engine.SampleFormatFlag(), intake);
  const TConversionRequest request = MakeRunRequest(setup.Choices, files);

  if (r.dryRun) {
    const TOutputConfig config = MakeOutputConfig(request, *setup.Settings);
    const TOutputPlan plan(request.Files, request.AddedFolders, config);
    for (std::size_t i = 0; i < plan.Outputs().size(); ++i)
      std::printf("%s -> %s\n", request.Files[i].c_str(),
                  DescribeAction(plan.Action(i), plan.Outputs()[i]).c_str());
    engine.Shutdown();
    return host.Counts().failed ? kExitFailed : kExitOk;
  }

  TBatchConverter batch(host, engine.SampleFormatFlag(), r.jobs);
  host.SetBatch(&batch);

  bool runError = false;
  const auto started = std::chrono::steady_clock::now();
  {
    const InterruptWatch interrupt;
    try {
      if (!request.ListEmpty) batch.ConvertFiles(request, *setup.Settings);
    } catch (const std::exception& e) {
      runError = true;
      if (!host.ErrorShown()) std::fprintf(stderr, "tonmeld-cli: %s\n", e.what());
    }
  }
  engine.Shutdown();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RunCounts& counts = host.Counts();
  // An error of the run itself (no file's) counts as one failure.
  if (runError && !host.ErrorShown()) ++counts.failed;
  const bool interrupted = InterruptWatch::Interrupted();
  if (host.OutputsExisting() > 0)
    std::fprintf(stderr, "%d file(s) skipped: the output exists\n", host.OutputsExisting());
  std::fprintf(stderr, "%s\n", SummaryLine(counts, interrupted, seconds).c_str());
  if (interrupted) return kExitInterrupted;
  return counts.failed ? kExitFailed : kExitOk;
}

}  // namespace

const Command kConvertCommand = {"convert",
                                 "convert [options] FILE|FOLDER...",
                                 "convert files to FLAC, MP3, Opus and more",
                                 kHelp,
                                 kOptions,
                                 Run};

}  // namespace tonmeld::cli
