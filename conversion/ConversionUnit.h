// A conversion run: the checks and the settings snapshot, then every file
// decoded, shaped by the conversion equalizer and encoded by flac, lame or
// the WAV writer. What a window (or a terminal) does for a run goes through
// IConversionHost, so the run itself needs no window.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "equalizer/EqualizerUnit.h"
#include "platform/AudioLibrary.h"

namespace tonmeld {

class TConfiguration;

// The settings of one run.
struct TOutputConfig {
  std::uint8_t OutputFormat = 0;  // 0 FLAC, 1 WAV, 2 MP3
  std::int32_t FlacLevel = 5;
  std::int32_t BitRate = 128;
  bool ToSourceFolder = true;
  std::string OutputFolder;
  std::string NamePattern;  // cleaned of illegal characters
  std::string FileExt;      // "flac", "wav" or "mp3"
  bool CopyTags = true;
};

inline constexpr std::size_t kConvertBufferSize = 524288;

// An encoder that could not start or that failed. Its text names the output
// file and gives the encoder's own message.
class EEncoderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  virtual void StartProgress(int outputFormat, std::int64_t totalBytes) = 0;
  virtual void BeginFile(const std::string& source, QWORD length) = 0;
  virtual void AddProgress(DWORD bytes) = 0;
  // Handles pending input (a Stop button, Ctrl-C) after every block.
  virtual void ProcessMessages() = 0;
  // The equalizer switch: off converts without equalizer, preamp and compressor.
  virtual bool IsEqEnabled() = 0;
  // Each output is announced before its file is converted.
  virtual void FileStarting(const std::string& /*source*/, const std::string& /*output*/) {}
  // A file failed. True goes on with the next file; false (the default)
  // ends the run with the error, as a window does.
  virtual bool ContinueAfterError(const std::string& /*source*/, const std::exception& /*error*/) {
    return false;
  }
  // The run is over (also after an error): restore the surroundings. An
  // error raised here is ignored.
  virtual void FinishRun() {}
};

// One run's input, as the window's list and controls give it.
struct TConversionRequest {
  bool ListEmpty = false;                 // the list has no rows at all
  std::vector<std::string> Files;         // the rows to convert, in list order
  std::vector<std::int64_t> ByteLengths;  // their stored byte lengths (work total)
  TEqGains Gains{};                       // the equalizer panel
  int Preamp = 0;
  int OutputFormat = 0;
  bool ToSourceFolder = true;
  std::string OutputFolder;
};

// The encoder flags for a source resolution in bits.
DWORD EncoderFlagsForResolution(int bits);

class TConverter {
 public:
  // sampleFormatFlag: 0 or BASS_SAMPLE_FLOAT, as the engine decided.
  TConverter(IConversionHost& host, TChannelEqManager& convertEq, DWORD sampleFormatFlag);

  // Runs the whole batch. Errors end the run (after its clean-up) and reach
  // the caller, unless the host chooses to go on.
  void ConvertFiles(const TConversionRequest& request, const TConfiguration& settings);
  // The checks and the snapshot; false when the run must not start. Throws
  // when the needed encoder is missing.
  bool PrepareConversion(const TConversionRequest& request, const TConfiguration& settings);
  bool CheckOutputFolder(const std::string& folder);
  void RequestStop() { FStopRequested = true; }
  bool StopRequested() const { return FStopRequested; }

  void ConvertFile(const std::string& source, const std::string& output);
  void EncodeChannel(HSTREAM channel, const std::string& source, const std::string& output);
  static int GetSourceResolution(HSTREAM channel);
  std::string BuildFlacCommand(HSTREAM channel, const std::string& output) const;
  std::string BuildLameCommand(const std::string& output) const;
  static std::string BuildWavCommand(const std::string& output);

  TOutputConfig& OutputConfig() { return FOutputConfig; }
  const std::string& FlacPath() const { return FFlacPath; }
  const std::string& LamePath() const { return FLamePath; }
  // Where the encoders are looked for first (the program's folder); tests
  // and installations may point elsewhere.
  void SetProgramFolder(std::string folder) { FProgramFolder = std::move(folder); }

 private:
  void FindEncoders();

  IConversionHost& FHost;
  TChannelEqManager& FConvertEq;
  DWORD FSampleFormatFlag;
  TOutputConfig FOutputConfig;
  bool FStopRequested = false;
  std::string FLamePath;
  std::string FFlacPath;
  std::string FProgramFolder;
};

// "flac"/"lame" here, "flac.exe"/"lame.exe" on Windows.
std::string EncoderProgramName(const std::string& base);
// The program's folder first, then PATH; empty when neither has it.
std::string FindEncoderProgram(const std::string& programFolder, const std::string& name);

}  // namespace tonmeld
