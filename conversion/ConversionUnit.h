// A conversion run: the checks and the settings snapshot, then every file
// decoded, shaped by the conversion equalizer and encoded by flac, lame or
// the WAV writer. What a window (or a terminal) does for a run goes through
// IConversionHost, so the run itself needs no window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileIdentity.h"
#include "common/OutputFormats.h"
#include "conversion/Loudness.h"
#include "conversion/OutputCheck.h"
#include "conversion/OutputStage.h"
#include "equalizer/EqSetting.h"
#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"

namespace tonmeld {

class TConfiguration;
class TOutputPlan;

// What a run does where an output's name is taken: the stored numbers.
enum class TExistingOutput : std::uint8_t {
  eoNumber = 0,  // a new name with a collision number
  eoSkip = 1,    // the source is not converted
  eoUpdate = 2,  // replaced when the source is newer, else skipped
};

// What a run does with one source.
enum class TOutputAction : std::uint8_t {
  Convert,  // a new output
  Replace,  // the output exists and is older than its source
  Skip,     // the output exists (and, when updating, is not older)
};

// The settings of one run.
struct TOutputConfig {
  TOutputFormat OutputFormat = TOutputFormat::ofFlac;
  std::int32_t FlacLevel = 5;
  std::int32_t BitRate = 128;
  bool ToSourceFolder = true;
  std::string OutputFolder;
  std::string NamePattern;  // cleaned of illegal characters
  std::string FileExt;      // the format's extension
  bool CopyTags = true;
  bool FullTags = true;   // every field and picture, while CopyTags is on
  int SampleRate = 0;     // Hz; 0: each source's own
  int BitDepth = 0;       // 16 or 24 for PCM outputs; 0: each source's resolution
  bool Dither = true;     // where samples are rounded to fewer bits than they carry
  int Channels = 0;       // 1 mono, 2 stereo; 0: each source's own
  int OpusBitRate = 128;  // kbit/s
  int VorbisQuality = 5;  // -1 to 10
  int AacBitRate = 192;   // kbit/s
  int WavPackLevel = 3;   // 1 fast to 4 very high
  int Mp3VbrQuality = 2;  // lame -V
  // Loudness: ReplayGain values measured on what is written (0 none, 1
  // track, 2 track and album), and normalising to a target (LUFS) first.
  int ReplayGain = 0;
  bool NormalizeLoudness = false;
  double TargetLoudness = -18;
  // Each output decoded again once complete (tags written) and compared
  // with what was encoded.
  bool VerifyOutputs = false;
  // A library mirror. PathPattern (cleaned; empty: NamePattern naming)
  // gives folders and name from tags; KeepFolderTree puts a source found in
  // an added folder below the output folder as it lay below the added one.
  std::string PathPattern;
  bool KeepFolderTree = false;
  TExistingOutput ExistingOutput = TExistingOutput::eoNumber;
  // A lossy source already in the output's format is copied as it is when
  // nothing would change its samples.
  bool CopyUnchanged = false;
};

inline constexpr std::size_t kConvertBufferSize = 524288;

// An encoder that could not start or that failed. Its text names the output
// file and gives the encoder's own message.
class EEncoderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output that could not be written because its file system has no room
// left (or this process may write no larger file): the next file would
// fail the same way, so a run starts no other.
class ENoRoomError : public EEncoderError {
 public:
  using EEncoderError::EEncoderError;
};

// Whether a file's error is one that no later file of the run can escape.
bool IsNoRoomError(const std::exception& error);

// A file being converted in a run of several at once.
struct TFileInFlight {
  std::string Source;
  QWORD Length = 0;  // of its decode channel; 0 until it is open
  QWORD Done = 0;    // bytes pulled so far
};

// A converted file's samples after the equalizer chain, before the output
// format limited them to its range.
struct TSampleLevels {
  std::uint64_t Clipped = 0;  // samples beyond full scale (each channel's count)
  float Peak = 0;             // the largest magnitude; 1 is full scale

  // 20 log10 of the peak; very low for silence.
  double PeakDbfs() const;
  // "clipped N samples, peak +x.x dBFS"
  std::string ClipText() const;
};

// What the run needs from its surroundings.
class IConversionHost {
 public:
  virtual ~IConversionHost() = default;
  // The output folder is missing: true to create it.
  virtual bool AskCreateFolder(const std::string& caption, const std::string& text) = 0;
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;
  // An error that stops the run before it starts, shown as any other error
  // (a window: the standard error box).
  virtual void ShowError(const std::string& message) = 0;
  virtual void ShowInformation(const std::string& title, const std::string& text) = 0;
  // The run starts here, after every check passed: the progress display
  // with its total of source bytes. A window also takes its input away and
  // starts the taskbar progress at this point; FinishRun undoes both.
  virtual void StartProgress(TOutputFormat outputFormat, std::int64_t totalBytes) = 0;
  // A run one file at a time: the file being converted and the bytes pulled
  // through it, added to the run's total as well.
  virtual void BeginFile(const std::string& source, QWORD length) = 0;
  virtual void AddProgress(DWORD bytes) = 0;
  // A run of several files at once gives no BeginFile: AddProgress counts
  // towards the total only, and each update starts with the files in
  // flight, in list order, followed by the AddProgress of the bytes they
  // added (none when they added none).
  virtual void ShowFilesInFlight(const std::vector<TFileInFlight>& /*files*/) {}
  // Handles pending input (a Stop button, Ctrl-C) after every block.
  virtual void ProcessMessages() = 0;
  // The calls about one file of the run name it by its place in the
  // request's Files (index) as well as by its path.
  //
  // Each output is announced before its file is converted, in list order.
  virtual void FileStarting(std::size_t /*index*/, const std::string& /*source*/,
                            const std::string& /*output*/) {}
  // What was measured of a file's output (when ReplayGain or normalising is
  // on), just before its FileLevels.
  virtual void FileLoudness(std::size_t /*index*/, const std::string& /*source*/,
                            const std::string& /*output*/, const TFileLoudness& /*loudness*/) {}
  // A file's levels, just before its FileFinished.
  virtual void FileLevels(std::size_t /*index*/, const std::string& /*source*/,
                          const std::string& /*output*/, const TSampleLevels& /*levels*/) {}
  // A file ended without an error: its output is complete, or valid and
  // shorter after a stop.
  virtual void FileFinished(std::size_t /*index*/, const std::string& /*source*/,
                            const std::string& /*output*/) {}
  // A file was not converted: its output exists (skipping, or updating an
  // output that is not older than its source).
  virtual void FileSkipped(std::size_t /*index*/, const std::string& /*source*/,
                           const std::string& /*output*/) {}
  // A file failed. True goes on with the next file; false (the default)
  // ends the run with the error, as a window does.
  virtual bool ContinueAfterError(std::size_t /*index*/, const std::string& /*source*/,
                                  const std::exception& /*error*/) {
    return false;
  }
  // A file's tags could be copied only in part (a damaged or oversized tag
  // in the source, an output that could not be tagged); the conversion
  // itself went on.
  virtual void TagsIncomplete(const std::string& /*source*/, const std::string& /*text*/) {}
  // The run is over (also after an error): restore the surroundings. An
  // error raised here is ignored.
  virtual void FinishRun() {}
};

// Calls the host's FinishRun when a run's scope ends, however it ends. The
// clean-up's own error is ignored: one escaping a destructor would end the
// program.
class TFinishRunGuard {
 public:
  explicit TFinishRunGuard(IConversionHost& host) : FHost(host) {}
  ~TFinishRunGuard() {
    try {
      FHost.FinishRun();
    } catch (...) {
    }
  }
  TFinishRunGuard(const TFinishRunGuard&) = delete;
  TFinishRunGuard& operator=(const TFinishRunGuard&) = delete;

 private:
  IConversionHost& FHost;
};

// One run's input: the rows and the choices a window or a command line
// gives.
struct TConversionRequest {
  bool ListEmpty = false;                 // the list has no rows at all
  std::vector<std::string> Files;         // the rows to convert, in list order
  std::vector<std::int64_t> ByteLengths;  // their stored byte lengths (work total)
  // Off converts without equalizer, preamp and compressor.
  TEqSetting Eq;
  int OutputFormat = 0;  // the format box's index; unknown ones are FLAC
  bool ToSourceFolder = true;
  std::string OutputFolder;
  // The folder each file was found in by a search (its added folder), in
  // the order of Files; empty (or missing) for a file added by itself.
  std::vector<std::string> AddedFolders;
};

// The encoder flags for a source resolution in bits.
DWORD EncoderFlagsForResolution(int bits);

// The settings snapshot of a run, as PrepareConversion takes it, without its
// checks: the stored options, the request's choices and the cleaned pattern.
TOutputConfig MakeOutputConfig(const TConversionRequest& request, const TConfiguration& settings);

class TConverter {
 public:
  // sampleFormatFlag: 0 or BASS_SAMPLE_FLOAT, as the engine decided.
  TConverter(IConversionHost& host, TChannelEqManager& convertEq, DWORD sampleFormatFlag);

  // Runs the whole batch one file at a time. Errors end the run (after its
  // clean-up) and reach the caller, unless the host chooses to go on.
  void ConvertFiles(const TConversionRequest& request, const TConfiguration& settings);
  // The checks and the snapshot; false when the run must not start. Throws
  // when the needed encoder is missing.
  bool PrepareConversion(const TConversionRequest& request, const TConfiguration& settings);
  bool CheckOutputFolder(const std::string& folder);
  // Ends the file being converted after its current block; no other starts.
  // Any thread may ask.
  void RequestStop() { FStopRequested = true; }
  // Takes the settings and encoders of a run that Lead prepared, for a
  // converter that converts some of its files (a worker of a run of several
  // files at once). The equalizer values are the caller's to copy.
  void JoinRun(const TConverter& Lead);

  // gain: the normalising gain for this file (none by default). The
  // output's folder is made when missing. Replace writes under a temporary
  // name in the same folder, renamed over the old output only once it is
  // complete with its tags: an error or a stop leaves the old one as it was.
  void ConvertFile(const std::string& source, const std::string& output, const TFileGain& gain = {},
                   TOutputAction action = TOutputAction::Convert);
  // Whether the source on channel is copied as it is rather than converted
  // (CopyUnchanged, and nothing would change its samples).
  bool CopiesUnchanged(HSTREAM channel, const std::string& source);
  // The outputs of the run PrepareConversion prepared last, and what each
  // source gets.
  TOutputPlan& Plan() { return *FPlan; }
  void EncodeChannel(HSTREAM channel, const std::string& source, const std::string& output,
                     const TFileGain& gain = {});
  // The first pass of normalising: the file decoded and shaped as its
  // conversion would be (chain and output stage, without dither), measured
  // and not encoded. Progress is reported as for a conversion.
  TFileLoudness MeasureFile(const std::string& source);
  // What was measured of the output EncodeChannel wrote last; nothing when
  // neither ReplayGain nor normalising is on.
  const std::optional<TFileLoudness>& LastLoudness() const { return FLoudness; }
  // Whether the outputs' level differs from their sources' (equalizer or
  // normalising): the sources' loudness values no longer fit them.
  bool ChangesLevel();
  static int GetSourceResolution(HSTREAM channel);
  // The encoder's command line for the channel's file (the run's format,
  // level, bit rate and tag arguments); for the WAV writer the output path.
  std::string BuildCommand(HSTREAM channel, const std::string& output) const;
  // The levels of the file EncodeChannel pulled last.
  const TSampleLevels& LastLevels() const { return FLevels; }
  // Sees the final samples of every file this converter encodes, after its
  // encoder was given them. The sink must outlive the converter's runs.
  void AddSampleSink(ISampleSink& sink) { FSampleSinks.push_back(&sink); }

  TOutputConfig& OutputConfig() { return FOutputConfig; }
  const TOutputConfig& OutputConfig() const { return FOutputConfig; }
  // The encoder program found for a format by the last preparation; empty
  // when it has none.
  const std::string& EncoderPath(TOutputFormat format) const {
    return FEncoderPaths[static_cast<std::size_t>(format)];
  }
  // Where the encoders are looked for first (the program's folder); tests
  // and installations may point elsewhere.
  void SetProgramFolder(std::string folder) { FProgramFolder = std::move(folder); }

 private:
  void LocateEncoderPrograms();
  // The source copied byte for byte, its length reported as progress.
  void CopySource(HSTREAM channel, const std::string& source, const std::string& output);
  // The written file (the output, or its replacement under a name of its
  // own) decoded again and compared with what was encoded; a mismatch
  // removes it and throws.
  void VerifyOutput(const std::string& written, const std::string& output, bool replacing);
  // Pulls the channel to its end (or a stop) through the stage, reporting
  // progress; countLevels adds each block to the file's levels; afterBlock
  // (when set) runs after each block has passed the stage.
  void PullChannel(HSTREAM channel, const std::string& source, TOutputStage& stage,
                   bool floatSamples, DWORD channels, bool countLevels,
                   const std::function<void()>& afterBlock = {});

  IConversionHost& FHost;
  TChannelEqManager& FConvertEq;
  DWORD FSampleFormatFlag;
  TOutputConfig FOutputConfig;
  std::atomic<bool> FStopRequested{false};
  std::array<std::string, OutputFormats.size()> FEncoderPaths;
  std::string FProgramFolder;
  // The block each pull fills; float-aligned, one per converter so that
  // converters can run side by side. Made when the first file is encoded.
  std::unique_ptr<float[]> FBuffer;
  TSampleLevels FLevels;
  std::optional<TFileLoudness> FLoudness;
  std::shared_ptr<TOutputPlan> FPlan;
  std::vector<ISampleSink*> FSampleSinks;
  // The output EncodeChannel made last, while it may still be removed; and
  // its check when outputs are verified.
  std::optional<FileIdentity> FCreated;
  std::unique_ptr<TOutputCheck> FCheck;
};

// Whether a source of the given channel type (BASS_CTYPE_*) and path is
// already in Format's lossy encoding and container: false for the lossless
// formats.
bool SourceInOutputFormat(DWORD ctype, const std::string& source, TOutputFormat format);

// Makes the output's folder (and those above it) when missing; throws with
// a text naming the folder when it cannot.
void MakeOutputFolder(const std::string& output);

// "flac"/"lame" here, "flac.exe"/"lame.exe" on Windows.
std::string EncoderProgramName(const std::string& base);
// The program's folder first, then PATH; empty when neither has it.
std::string FindEncoderProgram(const std::string& programFolder, const std::string& name);

}  // namespace tonmeld
