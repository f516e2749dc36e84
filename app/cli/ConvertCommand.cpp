// convert: the conversion run of the window, driven from a terminal.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/Commands.h"
#include "common/Duration.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "conversion/ConversionUnit.h"
#include "conversion/OutputNaming.h"
#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "engine/FolderSearch.h"
#include "equalizer/EqualizerUnit.h"
#include "settings/ConfigurationUnit.h"

namespace tonmeld::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConvertUsage =
    "usage: tonmeld-cli convert [options] FILE|FOLDER...\n"
    "\n"
    "Converts files (folders are searched with their sub-folders) through the\n"
    "equalizer, preamp and compressor. Defaults come from the settings file.\n"
    "\n"
    "  -f, --format flac|wav|mp3   output format\n"
    "  -o, --output-dir DIR        one folder for every output (else beside each source)\n"
    "  -p, --pattern TEXT          output name pattern: %f source name, %d date\n"
    "  -l, --flac-level 0-8        FLAC compression level\n"
    "  -b, --bitrate KBPS          MP3 bit rate: 32 40 48 56 64 80 96 112 128 144 160\n"
    "                              192 224 256 320\n"
    "      --eq FILE.eqc           equalizer setting to use\n"
    "      --no-eq                 no equalizer, preamp or compressor\n"
    "      --tags, --no-tags       copy tags to FLAC and MP3 outputs or not\n"
    "      --settings FILE         read this settings file instead of the user's\n"
    "      --keep-going            after a failed file go on with the next\n"
    "      --dry-run               print the outputs that would be made; create nothing\n";

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
  g_interrupted = true;
  std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

struct Options {
  int format = -1;
  std::string outputDir;
  bool outputDirGiven = false;
  std::string pattern;
  bool patternGiven = false;
  int flacLevel = -1;
  int bitRate = -1;
  std::string eqFile;
  bool noEq = false;
  int tags = -1;  // -1 from the settings
  std::string settingsFile;
  bool keepGoing = false;
  bool dryRun = false;
  std::vector<std::string> inputs;
};

std::optional<int> WholeNumber(const std::string& text) {
  const auto value = ParseIniInteger(text);
  if (!value || text.find_first_not_of("+-0123456789") != std::string::npos) return std::nullopt;
  return value;
}

// Parses the arguments; returns an error text for bad usage.
std::string ParseOptions(const Arguments& args, Options& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "-f" || a == "--format") {
      if (!value(v)) return a + " needs a value";
      if (v == "flac")
        o.format = 0;
      else if (v == "wav")
        o.format = 1;
      else if (v == "mp3")
        o.format = 2;
      else
        return "unknown format '" + v + "' (flac, wav or mp3)";
    } else if (a == "-o" || a == "--output-dir") {
      if (!value(o.outputDir) || o.outputDir.empty()) return a + " needs a folder";
      o.outputDirGiven = true;
    } else if (a == "-p" || a == "--pattern") {
      if (!value(o.pattern)) return a + " needs a value";
      o.patternGiven = true;
    } else if (a == "-l" || a == "--flac-level") {
      if (!value(v)) return a + " needs a value";
      const auto level = WholeNumber(v);
      if (!level || *level < 0 || *level > 8) return "FLAC level must be 0 to 8, not '" + v + "'";
      o.flacLevel = *level;
    } else if (a == "-b" || a == "--bitrate") {
      if (!value(v)) return a + " needs a value";
      const auto rate = WholeNumber(v);
      if (!rate || std::find(BitRateTable.begin(), BitRateTable.end(), *rate) == BitRateTable.end())
        return "bit rate '" + v +
               "' is not one of 32 40 48 56 64 80 96 112 128 144 160 192 224 256 320";
      o.bitRate = *rate;
    } else if (a == "--eq") {
      if (!value(o.eqFile)) return a + " needs a file";
    } else if (a == "--no-eq") {
      o.noEq = true;
    } else if (a == "--tags") {
      o.tags = 1;
    } else if (a == "--no-tags") {
      o.tags = 0;
    } else if (a == "--settings") {
      if (!value(o.settingsFile)) return a + " needs a file";
    } else if (a == "--keep-going") {
      o.keepGoing = true;
    } else if (a == "--dry-run") {
      o.dryRun = true;
    } else if (a == "--") {
      o.inputs.insert(o.inputs.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      o.inputs.push_back(a);
    }
  }
  if (o.inputs.empty()) return "no file or folder given";
  return {};
}

class TerminalHost final : public IConversionHost {
 public:
  TerminalHost(bool keepGoing, bool eqEnabled)
      : keepGoing_(keepGoing), eqEnabled_(eqEnabled), showProgress_(isatty(STDERR_FILENO) != 0) {}

  void SetConverter(TConverter* converter) { converter_ = converter; }
  int Failed() const { return failed_; }
  int Converted() const { return converted_; }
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
    ++failed_;  // the run did not start: nothing was converted
  }
  void ShowInformation(const std::string&, const std::string&) override {}
  void StartProgress(int, std::int64_t totalBytes) override {
    total_ = totalBytes;
    start_ = std::chrono::steady_clock::now();
  }
  void BeginFile(const std::string& source, QWORD length) override {
    fileName_ = source.substr(NamePartStart(source));
    fileLength_ = length;
    fileDone_ = 0;
  }
  void AddProgress(DWORD bytes) override {
    fileDone_ += bytes;
    totalDone_ += bytes;
    Draw(false);
  }
  void ProcessMessages() override {
    if (g_interrupted && converter_) converter_->RequestStop();
  }
  bool IsEqEnabled() override { return eqEnabled_; }
  void FileStarting(const std::string& source, const std::string& output) override {
    if (started_) ++converted_;  // the previous file ended without an error
    started_ = true;
    ClearLine();
    std::printf("%s -> %s\n", source.c_str(), output.c_str());
    std::fflush(stdout);
  }
  bool ContinueAfterError(const std::string& source, const std::exception& error) override {
    started_ = false;
    ++failed_;
    ClearLine();
    std::fprintf(stderr, "tonmeld-cli: %s: %s\n", source.c_str(), error.what());
    errorShown_ = !keepGoing_;
    return keepGoing_;
  }
  void FinishRun() override { ClearLine(); }
  void RunEnded(bool withError) {
    if (started_ && !withError) ++converted_;
    started_ = false;
  }

 private:
  void Draw(bool force) {
    if (!showProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(500)) return;
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double filePart =
        fileLength_ ? std::min(1.0, double(fileDone_) / double(fileLength_)) : 0;
    const double totalPart = total_ > 0 ? std::min(1.0, double(totalDone_) / double(total_)) : 0;
    const double left = totalPart > 0 ? elapsed / totalPart - elapsed : 0;
    std::fprintf(stderr, "\r\033[K%s  file %3.0f%%  total %3.0f%%  elapsed %s  left %s",
                 fileName_.c_str(), filePart * 100, totalPart * 100,
                 FormatDuration(static_cast<std::int32_t>(elapsed)).c_str(),
                 FormatDuration(static_cast<std::int32_t>(left)).c_str());
    lineShown_ = true;
  }
  void ClearLine() {
    if (!lineShown_) return;
    std::fputs("\r\033[K", stderr);
    lineShown_ = false;
  }

  bool keepGoing_;
  bool eqEnabled_;
  bool showProgress_;
  TConverter* converter_ = nullptr;
  std::int64_t total_ = 0;
  std::int64_t totalDone_ = 0;
  QWORD fileLength_ = 0;
  QWORD fileDone_ = 0;
  std::string fileName_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  bool lineShown_ = false;
  bool started_ = false;
  bool errorShown_ = false;
  int failed_ = 0;
  int converted_ = 0;
};

}  // namespace

int RunConvert(const Arguments& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end() ||
      std::find(args.begin(), args.end(), "-h") != args.end()) {
    std::fputs(kConvertUsage, stdout);
    return kExitOk;
  }
  Options o;
  if (const std::string error = ParseOptions(args, o); !error.empty()) {
    std::fprintf(stderr, "tonmeld-cli: convert: %s\n%s", error.c_str(), kConvertUsage);
    return kExitUsage;
  }

  // The user's settings give every default; this command never writes them.
  std::unique_ptr<TConfiguration> stored;
  TConversionRequest request;
  std::unique_ptr<TConfiguration> effective;
  try {
    stored = std::make_unique<TConfiguration>(o.settingsFile.empty() ? DefaultConfigurationFile()
                                                                     : o.settingsFile);
    // An in-memory copy with the options applied: a path that is never saved.
    effective = std::make_unique<TConfiguration>("");
    effective->WriteBitRate(o.bitRate >= 0 ? o.bitRate : stored->ReadBitRate());
    effective->WriteFlacCompressionLevel(o.flacLevel >= 0 ? o.flacLevel
                                                          : stored->ReadFlacCompressionLevel());
    effective->WriteCopyMp3Tag(o.tags >= 0 ? o.tags == 1 : stored->ReadCopyMp3Tag());
    // Cleaned as the run cleans a stored pattern; the settings would not
    // take a pattern holding a line break at all.
    effective->WriteFileNamePattern(o.patternGiven ? RemoveIllegalFileNameChars(o.pattern)
                                                   : stored->ReadFileNamePattern());
    request.OutputFormat = o.format >= 0 ? o.format : stored->ReadOutputFormat();
    if (o.outputDirGiven) {
      request.ToSourceFolder = false;
      request.OutputFolder = o.outputDir;
    } else {
      request.ToSourceFolder = stored->ReadDirAsSource() || stored->ReadDir().empty();
      request.OutputFolder = stored->ReadDir();
    }
    if (!o.eqFile.empty()) {
      TEqPreset preset;
      if (!TEqPresetManager("").ReadPreset(o.eqFile, preset)) {
        std::fprintf(stderr, "tonmeld-cli: convert: equalizer file '%s' not found\n",
                     o.eqFile.c_str());
        return kExitUsage;
      }
      request.Gains = preset.Gains;
      request.Preamp = preset.Preamp;
    } else {
      stored->ReadEqualizer(request.Preamp, request.Gains);
    }
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "tonmeld-cli: convert: settings: %s\n", e.what());
    return kExitUsage;
  }

  TAudioEngine engine;
  engine.InitAudioEngine(kNoSoundDevice);
  int failedInputs = 0;

  // Files as the list would take them: each opened once to be measured.
  std::vector<std::pair<std::string, bool>> candidates;  // path, named directly
  for (const std::string& input : o.inputs) {
    std::error_code ec;
    if (fs::is_directory(PathFromUtf8(input), ec)) {
      TFolderSearch search;
      search.OnFile = [&](const std::string& path) {
        candidates.emplace_back(path, false);
        return true;
      };
      SearchFolder(input, search);
    } else {
      candidates.emplace_back(input, true);
    }
  }
  for (const auto& [path, named] : candidates) {
    try {
      const TFileProbe probe = ProbeFile(path, engine.SampleFormatFlag());
      request.ByteLengths.push_back(static_cast<std::int64_t>(probe.Bytes));
      request.Files.push_back(path);
    } catch (const EStreamError& e) {
      if (named) {
        ++failedInputs;
        std::fprintf(stderr, "tonmeld-cli: %s: %s\n", path.c_str(), e.what());
      } else {
        std::fprintf(stderr, "tonmeld-cli: skipped %s: %s\n", path.c_str(), e.what());
      }
    }
  }
  request.ListEmpty = request.Files.empty();

  if (o.dryRun) {
    static constexpr const char* kExt[] = {"flac", "wav", "mp3"};
    const std::string pattern = RemoveIllegalFileNameChars(effective->ReadFileNamePattern());
    std::set<std::string> planned;
    const auto taken = [&](const std::string& p) {
      std::error_code ec;
      const auto st = fs::status(PathFromUtf8(p), ec);
      return planned.count(p) > 0 || (fs::exists(st) && !fs::is_directory(st));
    };
    for (const std::string& source : request.Files) {
      const std::string folder =
          request.ToSourceFolder ? source.substr(0, NamePartStart(source)) : request.OutputFolder;
      const std::string output = GetOutputFileName(
          source, folder.empty() ? "." : folder, pattern,
          kExt[request.OutputFormat >= 0 && request.OutputFormat <= 2 ? request.OutputFormat : 0],
          LocalDateToday(), taken);
      planned.insert(output);
      std::printf("%s -> %s\n", source.c_str(), output.c_str());
    }
    engine.Shutdown();
    return failedInputs ? kExitFailed : kExitOk;
  }

  TChannelEqManager convertEq;
  TerminalHost host(o.keepGoing, !o.noEq);
  TConverter converter(host, convertEq, engine.SampleFormatFlag());
  host.SetConverter(&converter);

  g_interrupted = false;
  const auto previous = std::signal(SIGINT, OnInterrupt);
  bool runError = false;
  const auto started = std::chrono::steady_clock::now();
  try {
    if (!request.ListEmpty) converter.ConvertFiles(request, *effective);
  } catch (const std::exception& e) {
    runError = true;
    if (!host.ErrorShown()) std::fprintf(stderr, "tonmeld-cli: %s\n", e.what());
  }
  host.RunEnded(runError);
  std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
  engine.Shutdown();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int failed = host.Failed() + (runError && host.Failed() == 0 ? 1 : 0) + failedInputs;
  std::fprintf(stderr, "%d converted, %d failed%s in %.1f s\n", host.Converted(), failed,
               g_interrupted ? ", stopped" : "", seconds);
  if (g_interrupted) return 130;
  return failed ? kExitFailed : kExitOk;
}

}  // namespace tonmeld::cli
