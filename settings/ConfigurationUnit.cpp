/*
 * Answers the user's settings from an INI store held in memory and writes changes back into that
 * store; they reach the disk only through Save. Readers fetch the raw text through ReadInteger,
 * ReadBool or ReadString and then apply the setting's own range or table. Number writers store
 * what they are given, so an unsuitable number is replaced when it is read, not when it is
 * written. Text that is no number raises EConvertError, which some readers turn into a default and
 * others pass to their caller. The source list has a section of its own, where ReadFileList and
 * WriteFileList share the ItemK and FolderK keys.
 */
#include "settings/ConfigurationUnit.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "common/Paths.h"
#include "common/Text.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace tonmeld {

namespace {

constexpr const char* kOptions = "Options";
constexpr const char* kEq = "Eq";
constexpr const char* kFiles = "Files";

std::filesystem::path UserConfigFolder() {
#ifdef _WIN32
  if (const char* appData = std::getenv("APPDATA"); appData && *appData)
    return PathFromUtf8(appData);
  return std::filesystem::current_path();
#else
  // Only an absolute path counts; a relative one would make the settings depend on the directory
  // the program was started in.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  // Without HOME the user's entry in the password database gives the home folder; if that is
  // missing too, the path starts at the current directory.
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  return std::filesystem::path(home ? home : ".") / ".config";
#endif
}

// A value outside the range is replaced by the fallback, not moved to the nearest bound: a FLAC
// level of 9 gives 5, not 8.
int InRangeOr(int value, int low, int high, int otherwise) {
  return value < low || value > high ? otherwise : value;
}

std::string ItemKey(int index) { return "Item" + std::to_string(index); }
std::string FolderKey(int index) { return "Folder" + std::to_string(index); }

// K for a key that Prefix + K in decimal names (the prefix in any case, K
// without sign or leading zeros, as ItemKey writes it); nullopt otherwise.
std::optional<int> IndexAfter(std::string_view key, std::string_view prefix) {
  if (key.size() <= prefix.size() || !SameText(key.substr(0, prefix.size()), prefix))
    return std::nullopt;
  // The size check above leaves at least one character here, so front() is valid. "Item12" gives
  // 12 and "Item0" gives 0, while "Item", "Item+3" and "Item07" give nothing; otherwise "Item07"
  // and "Item7" would claim the same index.
  const std::string_view digits = key.substr(prefix.size());
  if (digits.front() == '+' || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  const std::optional<int> index = ParseDecimal(digits);
  if (!index || *index < 0) return std::nullopt;
  return index;
}

std::optional<int> ItemIndex(std::string_view key) { return IndexAfter(key, "Item"); }

// Whether Path names something inside Folder (by their spelling).
bool LiesBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
    return false;
  // A shared beginning is not enough: "/music" holds "/music/a.flac" but not "/music2/a.flac".
  // When the folder itself ends in a delimiter, as "/" does, the next character already belongs to
  // the entry's name. The comparison is by exact characters, so case counts and ".." is not
  // resolved.
  return IsPathDelimiter(folder.back()) || IsPathDelimiter(path[folder.size()]);
}

}  // namespace

std::string DefaultConfigurationFile() {
  return PathToUtf8(UserConfigFolder() / "Tonmeld" / "options.ini");
}

TConfiguration::TConfiguration() : TConfiguration(DefaultConfigurationFile()) {}

TConfiguration::TConfiguration(std::string fileName) : FIni(std::move(fileName), kOptions) {}

bool TConfiguration::Save() { return FIni.Save(); }

int TConfiguration::ReadInteger(const char* section, const std::string& key, int def) const {
  const std::string* value = FIni.Find(section, key);
  if (!value) return def;
  // An empty value is 0, not def, and the caller's range then decides: an empty BitRate is not in
  // the table and becomes 128, but an empty FlacCompressionLevel is in range and means level 0.
  if (value->empty()) return 0;
  if (const auto number = ParseDecimal(*value)) return *number;
  throw EConvertError("'" + *value + "' is not a valid integer value for " + key);
}

bool TConfiguration::ReadBool(const char* section, const char* key, bool def) const {
  const std::string* value = FIni.Find(section, key);
  if (!value) return def;
  // Empty is false even for a setting whose default is true, such as Dither; only an absent key
  // gives the default.
  if (value->empty()) return false;
  for (const char* word : {"TRUE", "YES", "Y"})
    if (SameText(*value, word)) return true;
  for (const char* word : {"FALSE", "NO", "N"})
    if (SameText(*value, word)) return false;
  // Words come first, then numbers: "1" and "2" are both true, "0" is false.
  if (const auto number = ParseDecimal(*value)) return *number != 0;
  throw EConvertError("'" + *value + "' is not a valid yes/no value for " + key);
}

std::string TConfiguration::ReadString(const char* section, const std::string& key,
                                       const std::string& def) const {
  const std::string* value = FIni.Find(section, key);
  return value ? *value : def;
}

void TConfiguration::WriteInteger(const char* section, const std::string& key, int value) {
  // Changes the store in memory only; a caller that wants the value kept must call Save.
  FIni.Write(section, key, std::to_string(value));
}

void TConfiguration::WriteBool(const char* section, const char* key, bool value) {
  FIni.Write(section, key, value ? "TRUE" : "FALSE");
}

int TConfiguration::ReadBitRate() const {
  const int rate = ReadInteger(kOptions, "BitRate", 128);
  // A number outside the table, such as 100, gives 128 and not the nearest rate. Text that is no
  // number is not caught here and throws.
  return std::find(BitRateTable.begin(), BitRateTable.end(), rate) != BitRateTable.end() ? rate
                                                                                         : 128;
}
void TConfiguration::WriteBitRate(int Value) { WriteInteger(kOptions, "BitRate", Value); }

bool TConfiguration::ReadCopyMp3Tag() const { return ReadBool(kOptions, "CopyMp3Tag", true); }
void TConfiguration::WriteCopyMp3Tag(bool Value) { WriteBool(kOptions, "CopyMp3Tag", Value); }
bool TConfiguration::ReadFullTags() const { return ReadBool(kOptions, "FullTags", true); }
void TConfiguration::WriteFullTags(bool Value) { WriteBool(kOptions, "FullTags", Value); }

std::string TConfiguration::ReadDir() const { return ReadString(kOptions, "Dir", ""); }
void TConfiguration::WriteDir(const std::string& Value) {
  // The store keeps one value per line, so a line break would cut the value and turn its rest into
  // a line of its own.
  if (HoldsLineBreak(Value)) return;  // keeps the old value
  FIni.Write(kOptions, "Dir", Value);
}

bool TConfiguration::ReadDirAsSource() const { return ReadBool(kOptions, "DirAsSource", true); }
void TConfiguration::WriteDirAsSource(bool Value) { WriteBool(kOptions, "DirAsSource", Value); }

TEqSetting TConfiguration::ReadEqualizer() const {
  TEqSetting setting;
  // Each band is checked alone: one gain out of range becomes 0 and the others keep their values.
  // A gain that is no number throws, and then no setting is returned at all.
  for (int n = 0; n < kEqBandCount; ++n)
    setting.Gains[n] = InRangeOr(ReadInteger(kEq, EqBandKey(n), 0), kMinEqGain, kMaxEqGain, 0);
  setting.Preamp = InRangeOr(ReadInteger(kEq, "Preamp", 0), kMinEqGain, kMaxEqGain, 0);
  return setting;
}

void TConfiguration::WriteEqualizer(const TEqSetting& Setting) {
  for (int n = 0; n < kEqBandCount; ++n) WriteInteger(kEq, EqBandKey(n), Setting.Gains[n]);
  WriteInteger(kEq, "Preamp", Setting.Preamp);
}

std::string TConfiguration::ReadFileNamePattern() const {
  const std::string pattern = ReadString(kOptions, "FileNamePattern", "");
  // Absent and empty both give "%f", so storing an empty pattern amounts to going back to the
  // default.
  return pattern.empty() ? "%f" : pattern;
}
void TConfiguration::WriteFileNamePattern(const std::string& Value) {
  if (HoldsLineBreak(Value)) return;  // keeps the old value
  FIni.Write(kOptions, "FileNamePattern", Value);
}

void TConfiguration::ReadFileList(std::vector<std::string>& List,
                                  std::vector<std::string>* Folders) const {
  int count = 0;
  try {
    count = ReadInteger(kFiles, "Count", 0);
  } catch (const EConvertError&) {
    // A count that is no number (a damaged file) must not cost the stored
    // list, which the next save would otherwise write back empty: every item
    // there is read.
    count = std::numeric_limits<int>::max();
  }
  // A Count of zero or below reads nothing, even if items are stored.
  if (count <= 0) return;
  // The items below Count, from one pass over the section: a damaged Count
  // (two billion) costs no more than the section holds.
  std::map<int, const std::string*> items;
  std::map<int, const std::string*> folders;
  for (const TIniStore::Section& section : FIni.Sections()) {
    if (!SameText(section.name, kFiles)) continue;
    for (const TIniStore::Entry& e : section.entries) {
      // Count limits the items alone. Folder keys are taken whatever their index, since a folder
      // without a matching item is never looked up.
      if (const auto index = ItemIndex(e.key); index && *index < count)
        items.emplace(*index, &e.value);
      else if (const auto folder = IndexAfter(e.key, "Folder"); folder && Folders)
        folders.emplace(*folder, &e.value);
    }
    break;
  }
  // Item0 onwards, a missing one as empty text, for as many indexes as
  // there are items; items stored beyond those follow in their order.
  const auto add = [&](int index, const std::string& path) {
    List.push_back(path);
    if (!Folders) return;
    const auto folder = folders.find(index);
    Folders->push_back(folder != folders.end() && LiesBelow(path, *folder->second) ? *folder->second
                                                                                   : std::string());
  };
  // With Count 5 and Item0, Item2 and Item4 stored, this is 3: the loop adds Item0, an empty text
  // and Item2, then the last line adds Item4. The result has at most twice as many entries as
  // there are items, however large the gaps between indexes are.
  const int dense = static_cast<int>(items.size());
  for (int i = 0; i < dense; ++i) {
    const auto it = items.find(i);
    add(i, it == items.end() ? std::string() : *it->second);
  }
  for (auto it = items.lower_bound(dense); it != items.end(); ++it) add(it->first, *it->second);
}

void TConfiguration::WriteFileList(const std::vector<std::string>& List,
                                   const std::vector<std::string>& Folders) {
  // An old count that is no number (a damaged file) must not keep the list
  // from being saved; every stale item goes then.
  std::optional<int> oldCount;
  try {
    oldCount = ReadInteger(kFiles, "Count", 0);
  } catch (const EConvertError&) {
  }
  int count = 0;
  std::set<int> withFolder;
  for (std::size_t i = 0; i < List.size(); ++i) {
    const std::string& entry = List[i];
    // A file name with a line break would split the file; the entry is left
    // out and the others close up.
    if (HoldsLineBreak(entry)) continue;
    // The stored index counts only the entries kept, while Folders is still read by the position
    // in List. If the second of three entries is left out, the third becomes Item1 and takes its
    // folder from Folders[2].
    const int index = count++;
    FIni.Write(kFiles, ItemKey(index), entry);
    if (i < Folders.size() && !Folders[i].empty() && !HoldsLineBreak(Folders[i])) {
      FIni.Write(kFiles, FolderKey(index), Folders[i]);
      // Remembered so that the deletion below spares the folder keys just written. An index
      // missing here loses its FolderK, or the new entry would inherit the folder of an older one.
      withFolder.insert(index);
    }
  }
  // Going from a Count of 10 to 3 entries removes Item3 to Item9; an Item12 beyond the old Count
  // stays, and with the new Count it is not read. With an unreadable old Count everything from
  // Item3 on goes. Keys of any other form, Count among them, match neither pattern and stay.
  FIni.DeleteKeys(kFiles, [&](std::string_view key) {
    if (const auto folder = IndexAfter(key, "Folder")) return withFolder.count(*folder) == 0;
    const auto index = ItemIndex(key);
    return index && *index >= count && (!oldCount || *index < *oldCount);
  });
  WriteInteger(kFiles, "Count", count);
}

int TConfiguration::ReadFlacCompressionLevel() const {
  return InRangeOr(ReadInteger(kOptions, "FlacCompressionLevel", 5), 0, 8, 5);
}
void TConfiguration::WriteFlacCompressionLevel(int Value) {
  WriteInteger(kOptions, "FlacCompressionLevel", Value);
}

int TConfiguration::ReadConvertJobs() const {
  // A number above the limit means one job per core, not the limit: 65 gives 0, not 64.
  return InRangeOr(ReadInteger(kOptions, "ConvertJobs", 0), 0, kMaxConvertJobs, 0);
}
void TConfiguration::WriteConvertJobs(int Value) { WriteInteger(kOptions, "ConvertJobs", Value); }

int TConfiguration::ReadSampleRate() const {
  const int rate = ReadInteger(kOptions, "SampleRate", 0);
  // The table does not contain 0, so a stored 0 takes the same way out as an unknown rate; both
  // mean the source's own rate.
  return std::find(OutputSampleRates.begin(), OutputSampleRates.end(), rate) !=
                 OutputSampleRates.end()
             ? rate
             : 0;
}
void TConfiguration::WriteSampleRate(int Value) { WriteInteger(kOptions, "SampleRate", Value); }

int TConfiguration::ReadBitDepth() const {
  const int bits = ReadInteger(kOptions, "BitDepth", 0);
  return std::find(OutputBitDepths.begin(), OutputBitDepths.end(), bits) != OutputBitDepths.end()
             ? bits
             : 0;
}
void TConfiguration::WriteBitDepth(int Value) { WriteInteger(kOptions, "BitDepth", Value); }

int TConfiguration::ReadOnFailedFile() const {
  // Anything but 1, text included, keeps the run stopping at a failed file.
  try {
    // The range check handles numbers such as 2, the catch handles text; both end at 0, so a
    // damaged value cannot switch on carrying past failed files.
    return InRangeOr(ReadInteger(kOptions, "OnFailedFile", 0), 0, 1, 0);
  } catch (const EConvertError&) {
    return 0;
  }
}
void TConfiguration::WriteOnFailedFile(int Value) { WriteInteger(kOptions, "OnFailedFile", Value); }

bool TConfiguration::ReadVerifyOutputs() const {
  // A value that reads neither as yes/no nor as a number counts as off instead of throwing, unlike
  // the other switches here.
  try {
    return ReadBool(kOptions, "VerifyOutputs", false);
  } catch (const EConvertError&) {
    return false;
  }
}
void TConfiguration::WriteVerifyOutputs(bool Value) { WriteBool(kOptions, "VerifyOutputs", Value); }

bool TConfiguration::ReadDither() const { return ReadBool(kOptions, "Dither", true); }
void TConfiguration::WriteDither(bool Value) { WriteBool(kOptions, "Dither", Value); }

int TConfiguration::ReadChannels() const {
  // 3 and above give 0, the source's own channels, rather than stereo.
  return InRangeOr(ReadInteger(kOptions, "Channels", 0), 0, 2, 0);
}
void TConfiguration::WriteChannels(int Value) { WriteInteger(kOptions, "Channels", Value); }

// The newer formats' quality settings: a value that is no number, or one
// outside its range, gives the default; it never stops a run of another
// format.
int TConfiguration::ReadQuality(const char* key, int low, int high, int def) const {
  try {
    // def serves twice, for an absent key and for a number out of range: an Opus rate of 300 gives
    // 128, not the maximum of 256. An empty value reads as 0, which is below the Opus range and
    // gives the default, but lies within the Vorbis and MP3 VBR ranges and stays 0.
    return InRangeOr(ReadInteger(kOptions, key, def), low, high, def);
  } catch (const EConvertError&) {
    return def;
  }
}

int TConfiguration::ReadOpusBitRate() const {
  return ReadQuality("OpusBitRate", kMinOpusBitRate, kMaxOpusBitRate, kDefaultOpusBitRate);
}
void TConfiguration::WriteOpusBitRate(int Value) { WriteInteger(kOptions, "OpusBitRate", Value); }

int TConfiguration::ReadVorbisQuality() const {
  return ReadQuality("VorbisQuality", kMinVorbisQuality, kMaxVorbisQuality, kDefaultVorbisQuality);
}
void TConfiguration::WriteVorbisQuality(int Value) {
  WriteInteger(kOptions, "VorbisQuality", Value);
}

int TConfiguration::ReadAacBitRate() const {
  return ReadQuality("AacBitRate", kMinAacBitRate, kMaxAacBitRate, kDefaultAacBitRate);
}
void TConfiguration::WriteAacBitRate(int Value) { WriteInteger(kOptions, "AacBitRate", Value); }

int TConfiguration::ReadWavPackLevel() const {
  return ReadQuality("WavPackLevel", kMinWavPackLevel, kMaxWavPackLevel, kDefaultWavPackLevel);
}
void TConfiguration::WriteWavPackLevel(int Value) { WriteInteger(kOptions, "WavPackLevel", Value); }

int TConfiguration::ReadMp3VbrQuality() const {
  return ReadQuality("Mp3VbrQuality", kMinMp3VbrQuality, kMaxMp3VbrQuality, kDefaultMp3VbrQuality);
}
void TConfiguration::WriteMp3VbrQuality(int Value) {
  WriteInteger(kOptions, "Mp3VbrQuality", Value);
}

int TConfiguration::ReadReplayGain() const {
  return InRangeOr(ReadInteger(kOptions, "ReplayGain", 0), 0, 2, 0);
}
void TConfiguration::WriteReplayGain(int Value) { WriteInteger(kOptions, "ReplayGain", Value); }

bool TConfiguration::ReadNormalizeLoudness() const {
  return ReadBool(kOptions, "NormalizeLoudness", false);
}
void TConfiguration::WriteNormalizeLoudness(bool Value) {
  WriteBool(kOptions, "NormalizeLoudness", Value);
}

int TConfiguration::ReadTargetLoudness() const {
  // An empty value reads as 0, which is above the highest target of -5, so it gives -18 like an
  // absent one. Text that is no number throws here, as this reader does not go through
  // ReadQuality.
  return InRangeOr(ReadInteger(kOptions, "TargetLoudness", kDefaultTargetLoudness),
                   kMinTargetLoudness, kMaxTargetLoudness, kDefaultTargetLoudness);
}
void TConfiguration::WriteTargetLoudness(int Value) {
  WriteInteger(kOptions, "TargetLoudness", Value);
}

std::string TConfiguration::ReadPathPattern() const {
  // Unlike FileNamePattern, an empty text is returned as it is, because here it has a meaning of
  // its own: no path pattern is used.
  return ReadString(kOptions, "PathPattern", "");
}
void TConfiguration::WritePathPattern(const std::string& Value) {
  if (HoldsLineBreak(Value)) return;  // keeps the old value
  FIni.Write(kOptions, "PathPattern", Value);
}

bool TConfiguration::ReadKeepFolderTree() const {
  return ReadBool(kOptions, "KeepFolderTree", false);
}
void TConfiguration::WriteKeepFolderTree(bool Value) {
  WriteBool(kOptions, "KeepFolderTree", Value);
}

int TConfiguration::ReadExistingOutput() const {
  // A number outside 0 to 2 falls back to 0, so an unknown value never leads to an output being
  // replaced or a source being skipped.
  return InRangeOr(ReadInteger(kOptions, "ExistingOutput", 0), 0, 2, 0);
}
void TConfiguration::WriteExistingOutput(int Value) {
  WriteInteger(kOptions, "ExistingOutput", Value);
}

bool TConfiguration::ReadCopyUnchanged() const {
  return ReadBool(kOptions, "CopyUnchanged", false);
}
void TConfiguration::WriteCopyUnchanged(bool Value) { WriteBool(kOptions, "CopyUnchanged", Value); }

int TConfiguration::ReadOutputFormat() const {
  // The number goes to its format and back, so that one without a format comes out as 0 and
  // callers receive only numbers the format table knows.
  return OutputFormatNumber(OutputFormatFromNumber(ReadInteger(kOptions, "OutputFormat", 0)));
}
void TConfiguration::WriteOutputFormat(int Value) { WriteInteger(kOptions, "OutputFormat", Value); }

}  // namespace tonmeld
