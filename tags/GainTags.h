// Loudness values in tags: ReplayGain 2.0 fields written into finished
// outputs, the fields of any tag family that describe a file's level, and
// the album a source belongs to. The writers go through TagLib; like the
// other tag writers they never throw and return what went wrong (empty when
// nothing did).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace TagLib {
namespace Ogg {
class XiphComment;
}
namespace MP4 {
class Tag;
}
namespace APE {
class Tag;
}
}  // namespace TagLib

namespace tonmeld {

// One pair of ReplayGain 2.0 values: the gain that brings the file (or its
// album) to -18 LUFS, and the largest sample.
struct TGainValue {
  double Gain = 0;  // dB
  double Peak = 0;  // linear; 1 is full scale
};

struct TGainTags {
  std::optional<TGainValue> Track;
  std::optional<TGainValue> Album;
  bool Empty() const { return !Track && !Album; }
};

// "+1.23 dB", "-4.50 dB": two decimals, always signed.
std::string ReplayGainText(double gainDb);
// "0.987654": six decimals.
std::string ReplayGainPeakText(double peak);
// An R128 gain (Opus): Q7.8 fixed point relative to -23 LUFS, made from a
// ReplayGain 2.0 gain (relative to -18 LUFS), within the 16-bit range.
int R128GainOf(double replayGainDb);

// A field that states a file's level: REPLAYGAIN_* and R128_* under any
// family's name for them (Vorbis comment, ID3v2 TXXX description, MP4
// freeform name, APE item key), in any letter case.
bool IsLoudnessField(std::string_view name);

namespace gaintags {

// Vorbis comments REPLAYGAIN_TRACK_GAIN, _TRACK_PEAK, _ALBUM_GAIN and
// _ALBUM_PEAK of a FLAC file: the values given replace those of the same
// names; with dropOthers every other loudness field goes too. The file is
// rewritten only when something changes.
std::string WriteFlac(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers);
// Ogg Vorbis: the same Vorbis comments. Opus: R128_TRACK_GAIN and
// R128_ALBUM_GAIN (no peaks), and no REPLAYGAIN_* field, which a player of
// Opus must not apply on top; the header's output gain stays as it is.
std::string WriteOgg(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers);
// MP4 (AAC, ALAC): freeform items ----:com.apple.iTunes:replaygain_track_gain
// and its kin.
std::string WriteMp4(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers);
// WavPack: APEv2 items REPLAYGAIN_TRACK_GAIN and its kin.
std::string WriteApe(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers);

// The same on a tag open for another rewrite (the container tags), so that
// one save writes both; true when the tag changed.
bool ApplyToXiph(TagLib::Ogg::XiphComment& comment, const TGainTags& gain, bool dropOthers,
                 bool opus);
bool ApplyToMp4(TagLib::MP4::Tag& tag, const TGainTags& gain, bool dropOthers);
bool ApplyToApe(TagLib::APE::Tag& tag, const TGainTags& gain, bool dropOthers);

// ID3v2 TXXX frames of the same names in an MP3 file, in its tag's version
// (2.3 stays 2.3; a file without a tag gets 2.4). dropOthers also removes
// RVA2 frames. The ID3v1 block stays as it is.
std::string WriteId3(const std::filesystem::path& file, const TGainTags& gain, bool dropOthers);

// What files of one album share: the album and the album artist (the
// artist where there is none), as one text; empty when the file has no
// album tag or cannot be read.
std::string AlbumKeyOf(const std::filesystem::path& file);

}  // namespace gaintags
}  // namespace tonmeld
