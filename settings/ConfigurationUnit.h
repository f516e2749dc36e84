// The user's settings: one INI file, read once, answered from memory with
// defaults and range rules, and written back whole by Save.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/OutputFormats.h"
#include "equalizer/EqSetting.h"
#include "platform/ini/IniFile.h"

namespace tonmeld {

// MP3 constant bit rates in kbit/s; index 8 is 128.
inline constexpr std::array<int, 15> BitRateTable = {32,  40,  48,  56,  64,  80,  96, 112,
                                                     128, 144, 160, 192, 224, 256, 320};
// The output sample rates offered, in Hz; 0 keeps each source's rate.
inline constexpr std::array<int, 6> OutputSampleRates = {44100, 48000,  88200,
                                                         96000, 176400, 192000};
// The loudness targets normalising accepts, in LUFS.
inline constexpr int kMinTargetLoudness = -30;
inline constexpr int kMaxTargetLoudness = -5;
inline constexpr int kDefaultTargetLoudness = -18;
// The bit depths offered for the lossless outputs; 0 keeps each source's.
inline constexpr std::array<int, 2> OutputBitDepths = {16, 24};

// The output format box's texts, in the order of the stored numbers (the
// table's names are whole literals, so each ends in a NUL).
inline constexpr std::array<const char*, OutputFormats.size()> OutputFormatNames = [] {
  std::array<const char*, OutputFormats.size()> names{};
  for (std::size_t i = 0; i < OutputFormats.size(); ++i) names[i] = OutputFormats[i].Name.data();
  return names;
}();

// The quality settings of the newer formats: their ranges and defaults.
inline constexpr int kMinOpusBitRate = 6, kMaxOpusBitRate = 256, kDefaultOpusBitRate = 128;
inline constexpr int kMinVorbisQuality = -1, kMaxVorbisQuality = 10, kDefaultVorbisQuality = 5;
inline constexpr int kMinAacBitRate = 32, kMaxAacBitRate = 320, kDefaultAacBitRate = 192;
inline constexpr int kMinWavPackLevel = 1, kMaxWavPackLevel = 4, kDefaultWavPackLevel = 3;
inline constexpr int kMinMp3VbrQuality = 0, kMaxMp3VbrQuality = 9, kDefaultMp3VbrQuality = 2;

// A stored value that cannot be read in its form. The text names the value
// and the key.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Tonmeld/options.ini" in the per-user configuration folder:
// $XDG_CONFIG_HOME or ~/.config on Linux, %APPDATA% on Windows.
std::string DefaultConfigurationFile();

class TConfiguration {
 public:
  // Reads the file at the default location.
  TConfiguration();
  // Reads `fileName` (tests and the command line pass their own).
  explicit TConfiguration(std::string fileName);

  const std::string& FileName() const { return FIni.FileName(); }
  bool ReadOnly() const { return FIni.ReadOnly(); }

  // Creates the folder if needed and replaces the file atomically; a failure
  // is silent (false) and leaves the old file as it was.
  bool Save();

  int ReadBitRate() const;
  void WriteBitRate(int Value);
  bool ReadCopyMp3Tag() const;
  void WriteCopyMp3Tag(bool Value);
  // Every field and picture on top of the basic tags; applies only while
  // tag copying is on. Default true.
  bool ReadFullTags() const;
  void WriteFullTags(bool Value);
  std::string ReadDir() const;
  // A value holding a line break is not stored: the old value stays.
  void WriteDir(const std::string& Value);
  bool ReadDirAsSource() const;
  void WriteDirAsSource(bool Value);
  // The stored gains and preamp (out of range: 0 dB) with the switch on:
  // the switch is not stored.
  TEqSetting ReadEqualizer() const;
  void WriteEqualizer(const TEqSetting& Setting);
  std::string ReadFileNamePattern() const;
  // A value holding a line break is not stored: the old value stays.
  void WriteFileNamePattern(const std::string& Value);
  // Appends the stored entries to List (which is not cleared): Item0 to
  // Item(Count-1), a missing one as empty text. A Count larger than the
  // section could hold reads only the items that are there. Folders, when
  // given, gets each entry's added folder (FolderK beside ItemK), empty
  // where none is stored or the entry does not lie below it (a list
  // rewritten by a version that knew no folders).
  void ReadFileList(std::vector<std::string>& List,
                    std::vector<std::string>* Folders = nullptr) const;
  // Item0..ItemN-1, stale items beyond removed (all of them when the old
  // Count is no number), then Count. Entries holding a line break are left
  // out. Folders (in the order of List; missing ones empty) are stored as
  // FolderK for the entries that have one; other FolderK keys go.
  void WriteFileList(const std::vector<std::string>& List,
                     const std::vector<std::string>& Folders = {});
  int ReadFlacCompressionLevel() const;
  void WriteFlacCompressionLevel(int Value);
  // How many files a window run converts at once: 0 (also absent, empty or
  // outside 0 to kMaxConvertJobs) is one per processor core.
  int ReadConvertJobs() const;
  void WriteConvertJobs(int Value);
  // The outputs' sample rate: a value of OutputSampleRates, or 0 (also
  // absent or any other value) for each source's own.
  int ReadSampleRate() const;
  void WriteSampleRate(int Value);
  // The bit depth of the lossless outputs: a value of OutputBitDepths, or 0
  // (also absent or any other value) for each source's resolution.
  int ReadBitDepth() const;
  void WriteBitDepth(int Value);
  // Triangular dither wherever samples are rounded to fewer bits than they
  // carry. Default true.
  bool ReadDither() const;
  void WriteDither(bool Value);
  // 1 mono, 2 stereo, or 0 (also absent or any other value) for each
  // source's own channels.
  int ReadChannels() const;
  void WriteChannels(int Value);
  // Opus bit rate in kbit/s; outside its range (or absent) the default.
  int ReadOpusBitRate() const;
  void WriteOpusBitRate(int Value);
  // oggenc's quality, -1 to 10.
  int ReadVorbisQuality() const;
  void WriteVorbisQuality(int Value);
  // AAC bit rate in kbit/s.
  int ReadAacBitRate() const;
  void WriteAacBitRate(int Value);
  // WavPack's mode: 1 fast, 2 normal, 3 high, 4 very high.
  int ReadWavPackLevel() const;
  void WriteWavPackLevel(int Value);
  // lame's -V, 0 (best) to 9.
  int ReadMp3VbrQuality() const;
  void WriteMp3VbrQuality(int Value);
  // ReplayGain values measured on the outputs: 0 none, 1 track, 2 track
  // and album; any other value gives 0.
  int ReadReplayGain() const;
  void WriteReplayGain(int Value);
  // Outputs brought to the target loudness. Default false.
  bool ReadNormalizeLoudness() const;
  void WriteNormalizeLoudness(bool Value);
  // The target in LUFS, -30 to -5; -18 when absent or outside.
  int ReadTargetLoudness() const;
  void WriteTargetLoudness(int Value);
  // What a window run does when a file fails: 0 stops the run (also absent
  // or any other value), 1 goes on with the next file and reports the
  // failures at the end.
  int ReadOnFailedFile() const;
  void WriteOnFailedFile(int Value);
  // Each output decoded again once complete and compared with what was
  // encoded. Default false.
  bool ReadVerifyOutputs() const;
  void WriteVerifyOutputs(bool Value);
  // Output folders and name from tags; empty (the default) names outputs
  // with FileNamePattern alone. A value holding a line break is not stored.
  std::string ReadPathPattern() const;
  void WritePathPattern(const std::string& Value);
  // Outputs below the output folder as their sources lay below the folder
  // they were found in. Default false.
  bool ReadKeepFolderTree() const;
  void WriteKeepFolderTree(bool Value);
  // 0 a collision number (the default, also for any other value), 1 skip
  // the source, 2 replace the output when the source is newer.
  int ReadExistingOutput() const;
  void WriteExistingOutput(int Value);
  // Lossy sources already in the output's format copied unchanged when
  // nothing would change them. Default false.
  bool ReadCopyUnchanged() const;
  void WriteCopyUnchanged(bool Value);
  // The stored number of an OutputFormats row; any other value gives 0.
  int ReadOutputFormat() const;
  void WriteOutputFormat(int Value);

 private:
  // Absent: def. Present but empty: 0. Not a decimal number: EConvertError.
  int ReadInteger(const char* section, const std::string& key, int def) const;
  // TRUE/YES/Y, FALSE/NO/N in any case, else an integer (non-zero is true).
  bool ReadBool(const char* section, const char* key, bool def) const;
  int ReadQuality(const char* key, int low, int high, int def) const;
  std::string ReadString(const char* section, const std::string& key, const std::string& def) const;
  void WriteInteger(const char* section, const std::string& key, int value);
  void WriteBool(const char* section, const char* key, bool value);

  TIniStore FIni;
};

// The most files a window run converts at once; more would only queue up
// encoders waiting for the processor.
inline constexpr int kMaxConvertJobs = 64;

}  // namespace tonmeld
