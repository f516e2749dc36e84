#include "conversion/ConversionUnit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/AppInfo.h"
#include "common/FileCopy.h"
#include "common/FileIdentity.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "conversion/LoudnessRun.h"
#include "conversion/OutputNaming.h"
#include "conversion/OutputPlan.h"
#include "conversion/PathPattern.h"
#include "conversion/SampleRange.h"
#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"
#include "settings/ConfigurationUnit.h"
#include "tags/BasicTagCopy.h"
#include "tags/OutputTags.h"

namespace tonmeld {

namespace fs = std::filesystem;

namespace {

bool IsExecutableFile(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
#ifdef _WIN32
  return true;
#else
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_exec)) != fs::perms::none;
#endif
}

// The encoder's message without trailing line breaks, kept short.
std::string Tidy(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  constexpr std::size_t kMax = 2000;
  if (text.size() > kMax) text = "..." + text.substr(text.size() - kMax);
  return text;
}

// Under this much free space an encoder's failure is taken for a full disk
// whatever its own words.
constexpr std::uintmax_t kNoRoomBytes = 256 * 1024;

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether a failed output's file system has no room left: the system's words
// for it (our writers and most encoders pass them on), the encoders' own
// (flac and wavpack say "the disk is full", "disk probably full" and remove
// their output themselves), or almost no space left, judged before the
// partial output is removed (afterwards its space is free again).
bool NoRoomFor(const fs::path& output, const std::string& message) {
  const std::string text = Lowered(message);
  std::vector<std::string> signs = {Lowered(std::strerror(ENOSPC)), Lowered(std::strerror(EFBIG)),
                                    "disk is full", "disk full", "disk probably full"};
#ifdef EDQUOT
  signs.push_back(Lowered(std::strerror(EDQUOT)));
#endif
  for (const std::string& sign : signs)
    if (text.find(sign) != std::string::npos) return true;
  std::error_code ec;
  const fs::space_info space = fs::space(output.has_parent_path() ? output.parent_path() : ".", ec);
  return !ec && space.available < kNoRoomBytes;
}

// Adds a block's samples to the levels: float samples (1 is full scale), or
// 16-bit ones, which the chain has already limited (its extremes count).
void AddLevels(TSampleLevels& levels, const void* block, DWORD bytes, bool floatSamples) {
  if (floatSamples) {
    const TSampleRange range = RangeOf(static_cast<const float*>(block), bytes / sizeof(float));
    levels.Peak = std::max({levels.Peak, -range.Low, range.High});
    levels.Clipped += range.Over;
    return;
  }
  const auto* x = static_cast<const std::int16_t*>(block);
  const std::size_t n = bytes / sizeof(std::int16_t);
  for (std::size_t i = 0; i < n; ++i) {
    levels.Peak = std::max(levels.Peak, std::fabs(x[i] / 32768.0f));
    levels.Clipped += x[i] == 32767 || x[i] == -32768;
  }
}

// Hands the stage's final samples to the encoder.
class TEncoderSink final : public ISampleSink {
 public:
  TEncoderSink(HENCODE encoder, int channels)
      : FEncoder(encoder), FFrameBytes(static_cast<DWORD>(channels) * sizeof(float)) {}
  void Samples(const float* samples, std::size_t frames) override {
    // Blocks stay far below 4 GiB: the largest is one resampled pull.
    BASS_Encode_Write(FEncoder, samples, static_cast<DWORD>(frames) * FFrameBytes);
  }

 private:
  HENCODE FEncoder;
  DWORD FFrameBytes;
};

TTagOptions TagOptionsOf(const TOutputConfig& config) {
  TTagOptions options;
  options.Copy = config.CopyTags;
  options.Full = config.FullTags;
  return options;
}

bool MeasuresLoudness(const TOutputConfig& config) {
  return config.ReplayGain != 0 || config.NormalizeLoudness;
}

// A replacement's output under its temporary name: removed when the scope
// ends before RenameTo put it in place.
class TPendingOutput {
 public:
  explicit TPendingOutput(std::string path) : FPath(std::move(path)) {}
  ~TPendingOutput() {
    if (FPath.empty()) return;
    std::error_code ec;
    fs::remove(PathFromUtf8(FPath), ec);
  }
  TPendingOutput(const TPendingOutput&) = delete;
  TPendingOutput& operator=(const TPendingOutput&) = delete;

  const std::string& Path() const { return FPath; }
  // Over the old output in one step: a reader sees the old file or the new.
  void RenameTo(const std::string& output) {
    std::error_code ec;
    fs::rename(PathFromUtf8(FPath), PathFromUtf8(output), ec);
    if (ec) throw EEncoderError("Unable to replace \"" + output + "\": " + ec.message());
    FPath.clear();
  }

 private:
  std::string FPath;
};

unsigned long ProcessId() {
#ifdef _WIN32
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// A free name beside output, with its extension (the writers and the tag
// library go by it), that no other file of this process is given.
std::string TemporaryOutputName(const std::string& output) {
  static std::atomic<unsigned> counter{0};
  const std::size_t nameStart = NamePartStart(output);
  const std::string folder = output.substr(0, nameStart);
  const std::string_view extension = FileExtension(output);
  const std::string stem = folder + ".tonmeld-" + std::to_string(ProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  return NumberedOutputName(stem, std::string(extension.empty() ? "tmp" : extension.substr(1)),
                            OutputNameTaken);
}

}  // namespace

double TSampleLevels::PeakDbfs() const {
  return Peak > 0 ? 20 * std::log10(static_cast<double>(Peak)) : -999;
}

std::string TSampleLevels::ClipText() const {
  char text[96];
  std::snprintf(text, sizeof text, "clipped %llu samples, peak %+.1f dBFS",
                static_cast<unsigned long long>(Clipped), PeakDbfs());
  return text;
}

std::string EncoderProgramName(const std::string& base) {
#ifdef _WIN32
  return base + ".exe";
#else
  return base;
#endif
}

std::string FindEncoderProgram(const std::string& programFolder, const std::string& name) {
  const fs::path beside = PathFromUtf8(programFolder) / name;
  if (IsExecutableFile(beside)) return PathToUtf8(beside);
  const char* path = std::getenv("PATH");
  if (!path) return {};
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t end = rest.find(kSeparator);
    const std::string_view dir = rest.substr(0, end);
    if (!dir.empty()) {
      const fs::path candidate = PathFromUtf8(dir) / name;
      if (IsExecutableFile(candidate)) return PathToUtf8(candidate);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

bool IsNoRoomError(const std::exception& error) {
  return dynamic_cast<const ENoRoomError*>(&error) != nullptr;
}

bool SourceInOutputFormat(DWORD ctype, const std::string& source, TOutputFormat format) {
  const std::string extension = AsciiLower(FileExtension(source));
  switch (format) {
    case TOutputFormat::ofMp3:
    case TOutputFormat::ofMp3Vbr:
      return ctype == BASS_CTYPE_STREAM_MP3;
    case TOutputFormat::ofVorbis:
      return ctype == BASS_CTYPE_STREAM_VORBIS && extension == ".ogg";
    case TOutputFormat::ofAac:
      return ctype == BASS_CTYPE_STREAM_AAC && (extension == ".m4a" || extension == ".mp4");
    case TOutputFormat::ofOpus:
      // Opus has no channel type of its own: the name tells it.
      return ctype == BASS_CTYPE_STREAM && extension == ".opus";
    case TOutputFormat::ofFlac:
    case TOutputFormat::ofWav:
    case TOutputFormat::ofAlac:
    case TOutputFormat::ofWavPack:
      break;
  }
  return false;
}

void MakeOutputFolder(const std::string& output) {
  const fs::path folder = PathFromUtf8(output).parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  fs::create_directories(folder, ec);
  std::error_code isError;
  if (ec || !fs::is_directory(folder, isError))
    throw std::runtime_error("Unable to create folder \"" + PathToUtf8(folder) + "\"" +
                             (ec ? ": " + ec.message() : std::string()));
}

DWORD EncoderFlagsForResolution(int bits) {
  if (bits <= 8) return BASS_ENCODE_FP_8BIT;
  if (bits == 16) return BASS_ENCODE_FP_16BIT;
  if (bits < 32) return BASS_ENCODE_FP_24BIT;
  return BASS_ENCODE_FP_32BIT;
}

TOutputConfig MakeOutputConfig(const TConversionRequest& request, const TConfiguration& settings) {
  TOutputConfig config;
  config.OutputFormat = OutputFormatFromNumber(request.OutputFormat);
  config.BitRate = settings.ReadBitRate();
  config.CopyTags = settings.ReadCopyMp3Tag();
  config.FullTags = settings.ReadFullTags();
  config.FlacLevel = settings.ReadFlacCompressionLevel();
  config.ToSourceFolder = request.ToSourceFolder;
  config.OutputFolder = request.OutputFolder;
  config.NamePattern = RemoveIllegalFileNameChars(settings.ReadFileNamePattern());
  config.FileExt = std::string(OutputFormatInfo(config.OutputFormat).Extension);
  config.SampleRate = settings.ReadSampleRate();
  config.BitDepth = settings.ReadBitDepth();
  config.Dither = settings.ReadDither();
  config.Channels = settings.ReadChannels();
  config.OpusBitRate = settings.ReadOpusBitRate();
  config.VorbisQuality = settings.ReadVorbisQuality();
  config.AacBitRate = settings.ReadAacBitRate();
  config.WavPackLevel = settings.ReadWavPackLevel();
  config.Mp3VbrQuality = settings.ReadMp3VbrQuality();
  config.ReplayGain = settings.ReadReplayGain();
  config.NormalizeLoudness = settings.ReadNormalizeLoudness();
  config.TargetLoudness = settings.ReadTargetLoudness();
  config.VerifyOutputs = settings.ReadVerifyOutputs();
  config.PathPattern = CleanPathPattern(settings.ReadPathPattern());
  config.KeepFolderTree = settings.ReadKeepFolderTree();
  config.ExistingOutput = static_cast<TExistingOutput>(settings.ReadExistingOutput());
  config.CopyUnchanged = settings.ReadCopyUnchanged();
  return config;
}

TConverter::TConverter(IConversionHost& host, TChannelEqManager& convertEq, DWORD sampleFormatFlag)
    : FHost(host),
      FConvertEq(convertEq),
      FSampleFormatFlag(sampleFormatFlag),
      FProgramFolder(PathToUtf8(ProgramFolder())) {}

void TConverter::LocateEncoderPrograms() {
  for (const TOutputFormatInfo& format : OutputFormats) {
    std::string& path = FEncoderPaths[static_cast<std::size_t>(format.Format)];
    path.clear();
    if (!format.EncoderProgram.empty())
      path = FindEncoderProgram(FProgramFolder,
                                EncoderProgramName(std::string(format.EncoderProgram)));
  }
  // Only the encoder the chosen format needs must be there.
  const TOutputFormatInfo& format = OutputFormatInfo(FOutputConfig.OutputFormat);
  if (format.EncoderProgram.empty() || !EncoderPath(format.Format).empty()) return;
  const std::string name = EncoderProgramName(std::string(format.EncoderProgram));
  throw EEncoderError(
      std::string(format.EncoderTitle) + " encoder(" + name +
      ") not found. It should be placed at:" + PathToUtf8(PathFromUtf8(FProgramFolder) / name));
}

void TConverter::JoinRun(const TConverter& Lead) {
  FOutputConfig = Lead.FOutputConfig;
  FEncoderPaths = Lead.FEncoderPaths;
  FStopRequested = false;
}

bool TConverter::CheckOutputFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(PathFromUtf8(folder), ec)) return true;
  if (!FHost.AskCreateFolder(
          "Output folder does not exists",
          "Folder \"" + folder + "\" does not exists, do you want to create automatically?"))
    return false;
  if (folder.empty()) {
    FHost.ShowError("Unable to create directory");
    return false;
  }
  fs::create_directories(PathFromUtf8(folder), ec);
  if (ec) {
    FHost.ShowError("Unable to create directory " + folder + ": " + ec.message());
    return false;
  }
  if (!fs::is_directory(PathFromUtf8(folder), ec)) {
    FHost.ShowError("Unable to create directory " + folder);
    return false;
  }
  return true;
}

bool TConverter::PrepareConversion(const TConversionRequest& request,
                                   const TConfiguration& settings) {
  FStopRequested = false;
  if (request.ListEmpty) {
    FHost.ShowWarning("No file in list", "No file in list");
    return false;
  }
  if (request.Files.empty()) return false;  // a selection command without a selection

  FConvertEq.Set(request.Eq);

  std::int64_t total = 0;
  for (const std::int64_t bytes : request.ByteLengths) total += bytes;

  FOutputConfig = MakeOutputConfig(request, settings);
  if (!FOutputConfig.ToSourceFolder && !CheckOutputFolder(FOutputConfig.OutputFolder)) return false;
  LocateEncoderPrograms();
  // Every name is made before the first file starts, as a dry run and a
  // run of several files at once make them; the files skipped are no work.
  FPlan = std::make_shared<TOutputPlan>(request.Files, request.AddedFolders, FOutputConfig);
  for (std::size_t i = 0; i < request.ByteLengths.size() && i < request.Files.size(); ++i)
    if (FPlan->Action(i) == TOutputAction::Skip) total -= request.ByteLengths[i];
  // Normalising reads every file twice: once to measure it, once to convert.
  if (FOutputConfig.NormalizeLoudness) total *= 2;
  FHost.StartProgress(FOutputConfig.OutputFormat, total);
  return true;
}

void TConverter::ConvertFiles(const TConversionRequest& request, const TConfiguration& settings) {
  if (!PrepareConversion(request, settings)) return;
  {
    // The surroundings are restored before the completion box appears.
    const TFinishRunGuard finish(FHost);

    TOutputPlan& plan = *FPlan;
    TLoudnessRun loudness(request.Files, FOutputConfig);
    if (loudness.NeedsFirstPass()) {
      for (std::size_t i = 0; i < request.Files.size() && !FStopRequested; ++i) {
        if (plan.Action(i) == TOutputAction::Skip) continue;
        try {
          loudness.Measured(i, MeasureFile(request.Files[i]));
        } catch (const std::exception& e) {
          if (!FHost.ContinueAfterError(i, request.Files[i], e)) throw;
        }
      }
      // A stop while measuring ends the run before any file is written.
      if (!FStopRequested) loudness.FinishFirstPass();
    }
    for (std::size_t i = 0; i < request.Files.size(); ++i) {
      if (FStopRequested) break;
      if (!loudness.Converts(i)) continue;
      const std::string& source = request.Files[i];
      const std::string output = plan.OutputBeforeStart(i);
      if (plan.Action(i) == TOutputAction::Skip) {
        loudness.FileFailed(i);
        FHost.FileSkipped(i, source, output);
        continue;
      }
      FHost.FileStarting(i, source, output);
      try {
        ConvertFile(source, output, loudness.GainFor(i), plan.Action(i));
      } catch (const std::exception& e) {
        loudness.FileFailed(i);
        if (!FHost.ContinueAfterError(i, source, e)) throw;
        continue;
      }
      if (plan.Action(i) == TOutputAction::Replace && FStopRequested) {
        // The old output stayed as it was: no album values go into it.
        loudness.FileFailed(i);
        FHost.FileFinished(i, source, output);
        continue;
      }
      if (FLoudness) FHost.FileLoudness(i, source, output, *FLoudness);
      loudness.FileDone(i, output, FLoudness, FHost);
      FHost.FileLevels(i, source, output, FLevels);
      FHost.FileFinished(i, source, output);
    }
  }
  FHost.ShowInformation(std::string(kAppTitle), "Converting completed");
}

namespace {

// The chain leaves the channel before the channel goes, whichever way a
// conversion ends.
struct TEqDetach {
  TChannelEqManager& eq;
  ~TEqDetach() { eq.Detach(); }
};

}  // namespace

bool TConverter::ChangesLevel() {
  return FOutputConfig.NormalizeLoudness || FConvertEq.Setting().Enabled;
}

void TConverter::ConvertFile(const std::string& source, const std::string& output,
                             const TFileGain& gain, TOutputAction action) {
  const TStreamHandle channel(OpenStream(source, FSampleFormatFlag | BASS_STREAM_DECODE));
  // After the source opened: a source that is gone leaves no folder behind.
  MakeOutputFolder(output);
  const bool replace = action == TOutputAction::Replace;
  // Replacing, everything is written under a name of its own first.
  TPendingOutput pending(replace ? TemporaryOutputName(output) : std::string());
  const std::string& target = replace ? pending.Path() : output;
  if (CopiesUnchanged(channel.get(), source)) {
    CopySource(channel.get(), source, target);
  } else {
    const TEqDetach detach{FConvertEq};
    // Off, the setting attaches nothing: the samples pass unchanged.
    FConvertEq.SetChannel(channel.get());
    EncodeChannel(channel.get(), source, target, gain);
    TTagOptions options = TagOptionsOf(FOutputConfig);
    // Measured values replace every loudness value the source carries.
    options.KeepSourceLoudness = !ChangesLevel() && FOutputConfig.ReplayGain == 0;
    if (FLoudness && FOutputConfig.ReplayGain != 0)
      options.Gain.Track = TGainValue{FLoudness->ReplayGain(), FLoudness->Peak};
    const std::string problem =
        WriteOutputTags({channel.get(), source}, target, FOutputConfig.OutputFormat, options);
    if (!problem.empty()) FHost.TagsIncomplete(source, problem);
    if (FCheck) VerifyOutput(target, output, replace);
  }
  // A stopped replacement is not complete: the old output stays.
  if (replace && !FStopRequested) pending.RenameTo(output);
}

bool TConverter::CopiesUnchanged(HSTREAM channel, const std::string& source) {
  if (!FOutputConfig.CopyUnchanged || FConvertEq.Setting().Enabled ||
      FOutputConfig.NormalizeLoudness || FOutputConfig.ReplayGain != 0)
    return false;
  BASS_CHANNELINFO info{};
  if (!BASS_ChannelGetInfo(channel, &info)) return false;
  if (!SourceInOutputFormat(info.ctype, source, FOutputConfig.OutputFormat)) return false;
  // A chosen rate or channel count the source does not have changes it.
  const TSourceSamples from{static_cast<int>(info.freq), static_cast<int>(info.chans),
                            GetSourceResolution(channel)};
  const TOutputSamples to = ChooseOutputSamples(from, FOutputConfig);
  return to.Rate == from.Rate && to.Channels == from.Channels;
}

void TConverter::CopySource(HSTREAM channel, const std::string& source, const std::string& output) {
  FLevels = {};
  FLoudness.reset();
  const QWORD length = BASS_ChannelGetLength(channel, BASS_POS_BYTE);
  FHost.BeginFile(source, length);
  // Never over something that took the name meanwhile.
  const TFileCopyResult copied = CopyToNewFile(PathFromUtf8(source), PathFromUtf8(output));
  if (copied.Error) {
    const std::string why = copied.Error.message();
    std::string text = "Unable to copy \"" + source + "\" to \"" + output + "\": " + why;
    if (copied.PartRemoved) text += "\n(the incomplete output was removed)";
    // A full disk ends the run as an encoder's does.
    if (NoRoomFor(PathFromUtf8(output), why)) throw ENoRoomError(text);
    throw EEncoderError(text);
  }
  // The source's whole length is done at once.
  for (QWORD left = length; left > 0;) {
    const DWORD part = static_cast<DWORD>(std::min<QWORD>(left, 0x7FFFFFFF));
    FHost.AddProgress(part);
    left -= part;
  }
  FHost.ProcessMessages();
}

void TConverter::VerifyOutput(const std::string& written, const std::string& output,
                              bool replacing) {
  // Tagging may have put a new file in the output's place (written beside
  // it and renamed): that one is ours now.
  if (FCreated) FCreated = RegularFileIdentity(PathFromUtf8(written));
  // The output as it stays: with its tags.
  const std::string mismatch = FCheck->Compare(written);
  if (mismatch.empty()) return;
  const bool removed = FCreated && RemoveIfSameFile(PathFromUtf8(written), *FCreated);
  // A replacement that fails leaves the old output where it was.
  throw EVerificationError("verification failed: \"" + output + "\": " + mismatch +
                           (replacing ? "; the old output was kept"
                            : removed ? "; the output was removed"
                                      : ""));
}

TFileLoudness TConverter::MeasureFile(const std::string& source) {
  const TStreamHandle channel(OpenStream(source, FSampleFormatFlag | BASS_STREAM_DECODE));
  const TEqDetach detach{FConvertEq};
  FConvertEq.SetChannel(channel.get());
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(channel.get(), &info);
  const TSourceSamples from{static_cast<int>(info.freq), static_cast<int>(info.chans),
                            GetSourceResolution(channel.get())};
  TOutputSamples to = ChooseOutputSamples(from, FOutputConfig);
  // The samples before the gain: dither would only blur the peak.
  to.Dither = false;
  const bool floatSamples = (info.flags & BASS_SAMPLE_FLOAT) != 0;
  TOutputStage stage(from, floatSamples, to);
  auto meter = std::make_shared<TLoudnessMeter>(false);
  TBackgroundSink measuring(*meter);
  stage.Connect({&measuring});
  PullChannel(channel.get(), source, stage, floatSamples, info.chans, false);
  stage.Finish();
  TFileLoudness measured;
  measured.Loudness = meter->Loudness();
  measured.Peak = meter->Peak();
  measured.Bits = to.Bits;
  measured.Stopped = FStopRequested;
  measured.Meter = std::move(meter);
  return measured;
}

void TConverter::PullChannel(HSTREAM channel, const std::string& source, TOutputStage& stage,
                             bool floatSamples, DWORD channels, bool countLevels,
                             const std::function<void()>& afterBlock) {
  // Made at the first file: a converter that only prepares a run (the lead
  // of a run of several files at once) needs none.
  if (!FBuffer) FBuffer = std::make_unique<float[]>(kConvertBufferSize / sizeof(float));
  const QWORD length = BASS_ChannelGetLength(channel, BASS_POS_BYTE);
  const std::size_t frameBytes =
      (floatSamples ? sizeof(float) : sizeof(std::int16_t)) * std::max<std::size_t>(channels, 1);
  FHost.BeginFile(source, length);
  while (BASS_ChannelIsActive(channel) != BASS_ACTIVE_STOPPED) {
    const DWORD got = BASS_ChannelGetData(channel, FBuffer.get(), kConvertBufferSize);
    if (static_cast<std::int32_t>(got) <= 0) break;
    // The block as the chain left it, before the output stage limits it.
    if (countLevels) AddLevels(FLevels, FBuffer.get(), got, floatSamples);
    stage.Process(FBuffer.get(), got / frameBytes);
    if (afterBlock) afterBlock();
    FHost.AddProgress(got);
    FHost.ProcessMessages();
    if (FStopRequested) break;
  }
}

std::string TConverter::BuildCommand(HSTREAM channel, const std::string& output) const {
  const TOutputFormatInfo& format = OutputFormatInfo(FOutputConfig.OutputFormat);
  TEncoderCommandInput input;
  input.Program = EncoderPath(format.Format);
  input.Output = output;
  input.FlacLevel = FOutputConfig.FlacLevel;
  input.BitRate = FOutputConfig.BitRate;
  input.OpusBitRate = FOutputConfig.OpusBitRate;
  input.VorbisQuality = FOutputConfig.VorbisQuality;
  input.WavPackLevel = FOutputConfig.WavPackLevel;
  input.Mp3VbrQuality = FOutputConfig.Mp3VbrQuality;
  input.TagArguments = EncoderTagArguments(channel, format.Format, TagOptionsOf(FOutputConfig));
  return format.BuildCommand(input);
}

void TConverter::EncodeChannel(HSTREAM channel, const std::string& source,
                               const std::string& output, const TFileGain& gain) {
  const TOutputFormatInfo& format = OutputFormatInfo(FOutputConfig.OutputFormat);
  const std::string command = BuildCommand(channel, output);
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(channel, &info);
  const TSourceSamples from{static_cast<int>(info.freq), static_cast<int>(info.chans),
                            GetSourceResolution(channel)};
  const TOutputSamples to = ChooseOutputSamples(from, FOutputConfig);
  const bool floatSamples = (info.flags & BASS_SAMPLE_FLOAT) != 0;
  // Made before the encoder starts: a resampler that cannot be made leaves
  // no output behind.
  TOutputStage stage(from, floatSamples, to);
  stage.SetGain(gain.Db);

  DWORD flags = EncoderFlagsForResolution(to.Bits) | BASS_ENCODE_AUTOFREE;
  // No program: the layer writes the WAV file itself.
  if (format.Writer == TOutputWriter::owWav) flags |= BASS_ENCODE_PCM;

  // Only a file this run creates may be removed when the encoder fails. What
  // stands at the name before the encoder starts is someone else's: a folder
  // (folders do not make a name taken), a link, or a file another program
  // made after the name was chosen (flac then refuses to write).
  const fs::path outputPath = PathFromUtf8(output);
  std::error_code ec;
  const bool outputWasFree = !fs::exists(fs::symlink_status(outputPath, ec));
  FCreated.reset();
  std::optional<FileIdentity>& created = FCreated;
  const auto noteCreated = [&] {
    if (outputWasFree && !created) created = RegularFileIdentity(outputPath);
  };
  // The encoder's failure: what it left is no valid file and goes. A full
  // disk is told apart, for the run to start no other file.
  const auto fail = [&](const std::string& why) {
    noteCreated();
    const bool noRoom = NoRoomFor(outputPath, why);
    std::string text = "Unable to encode \"" + output + "\": " + Tidy(why);
    if (noRoom && text.find(std::strerror(ENOSPC)) == std::string::npos &&
        text.find(std::strerror(EFBIG)) == std::string::npos)
      text += "\n" + std::string(std::strerror(ENOSPC));
    // Removed here, or by the encoder itself (flac and wavpack do).
    if (created &&
        (RemoveIfSameFile(outputPath, *created) || !fs::exists(fs::symlink_status(outputPath, ec))))
      text += "\n(the incomplete output was removed)";
    created.reset();
    if (noRoom) throw ENoRoomError(text);
    throw EEncoderError(text);
  };

  char message[4096];
  // The encoder takes the stage's samples, not the channel's blocks.
  TEncoderHandle encoder(
      format.Writer == TOutputWriter::owAac || format.Writer == TOutputWriter::owAlac
          ? TONMELD_Encode_StartM4a(
                channel, command.c_str(),
                format.Writer == TOutputWriter::owAac ? TONMELD_M4A_AAC : TONMELD_M4A_ALAC,
                static_cast<DWORD>(FOutputConfig.AacBitRate), flags, static_cast<DWORD>(to.Rate),
                static_cast<DWORD>(to.Channels))
          : TONMELD_Encode_StartWritten(channel, command.c_str(), flags,
                                        static_cast<DWORD>(to.Rate),
                                        static_cast<DWORD>(to.Channels)));
  if (!encoder) {
    BASS_Encode_GetResult(0, nullptr, message, sizeof message);
    fail(message);
  }
  noteCreated();
  TEncoderSink encoderSink(encoder.get(), to.Channels);
  std::vector<ISampleSink*> sinks{&encoderSink};
  // The written samples measured: after the chain, the gain, resampling
  // and dither, as the encoder stores them.
  // On a thread of its own: the conversion does not wait for it.
  std::shared_ptr<TLoudnessMeter> meter;
  std::optional<TBackgroundSink> measuring;
  // Normalised without ReplayGain values to write: the first pass measured
  // the loudness, and the gain moves every block's loudness alike; only the
  // written peak is new, and finding it is cheap enough to do here.
  const bool loudnessKnown = FOutputConfig.NormalizeLoudness && FOutputConfig.ReplayGain == 0;
  if (MeasuresLoudness(FOutputConfig)) {
    meter = std::make_shared<TLoudnessMeter>(true, !loudnessKnown);
    if (loudnessKnown)
      sinks.push_back(meter.get());
    else
      sinks.push_back(&measuring.emplace(*meter));
  }
  sinks.insert(sinks.end(), FSampleSinks.begin(), FSampleSinks.end());
  FCheck.reset();
  if (FOutputConfig.VerifyOutputs) {
    FCheck = std::make_unique<TOutputCheck>(FOutputConfig.OutputFormat);
    sinks.push_back(FCheck.get());
  }
  stage.Connect(std::move(sinks));

  FLevels = {};
  FLoudness.reset();
  try {
    PullChannel(channel, source, stage, floatSamples, info.chans, true, noteCreated);
    // The resampler's tail, also after a stop: the output ends where the
    // input did.
    stage.Finish();
  } catch (...) {
    // Half an output is no output: the encoder ends, what it wrote goes.
    encoder.Stop();
    noteCreated();
    if (created) RemoveIfSameFile(outputPath, *created);
    created.reset();
    throw;
  }
  // The output is complete once this returns.
  encoder.Stop();

  int status = 0;
  if (!BASS_Encode_GetResult(encoder.get(), &status, message, sizeof message)) fail(message);
  // A short file may end before the encoder made its output: a verification
  // that fails must know it too.
  noteCreated();
  if (meter) {
    TFileLoudness& measured = FLoudness.emplace();
    measured.Loudness = !loudnessKnown                    ? meter->Loudness()
                        : gain.Loudness <= kLoudnessFloor ? kLoudnessFloor
                                                          : gain.Loudness + gain.Db;
    measured.Peak = meter->Peak();
    measured.Bits = to.Bits;
    measured.GainApplied = gain.Db;
    measured.GainLowered = gain.Lowered;
    measured.Stopped = FStopRequested;
    measured.Meter = std::move(meter);
  }
}

int TConverter::GetSourceResolution(HSTREAM channel) {
  BASS_CHANNELINFO info{};
  if (!BASS_ChannelGetInfo(channel, &info)) return 16;
  const auto bits = static_cast<std::int32_t>(info.origres);
  return bits <= 0 ? 16 : bits;
}

}  // namespace tonmeld
