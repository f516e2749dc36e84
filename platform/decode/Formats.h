// Which source formats exist, which decoder families they belong to, and
// which plug-in name enables which family. One table serves the general
// opener, the dedicated openers and the plug-in loader.
#pragma once

#include <cstdint>
#include <string_view>

namespace tonmeld::audio {

enum class FormatFamily : std::uint8_t {
  None,
  Wav,
  Aiff,
  Mpeg,  // MPEG-1/2 layers I, II and III
  Vorbis,
  Aac,
  Alac,
  Ape,
  Flac,
  Wma,
  WavPack,
  Music,  // tracker modules
};

// A set of families as a bit mask.
using FamilySet = std::uint32_t;

constexpr FamilySet FamilyBit(FormatFamily f) { return FamilySet{1} << static_cast<unsigned>(f); }

// What the general opener decodes without any plug-in.
inline constexpr FamilySet kCoreFamilies =
    FamilyBit(FormatFamily::Wav) | FamilyBit(FormatFamily::Aiff) | FamilyBit(FormatFamily::Mpeg) |
    FamilyBit(FormatFamily::Vorbis);

// The families a plug-in name enables; 0 for names that are no format plug-in.
// Names are matched case-insensitively on their last path component.
FamilySet PluginFamilies(std::string_view fileName);

// Classifies a probed container (FFmpeg demuxer name) and the codec of its
// audio stream. `codecKnown` is false when the container holds a codec that no
// family of ours decodes; the family is still the container's.
struct Classification {
  FormatFamily family = FormatFamily::None;
  bool codecKnown = false;
};
Classification Classify(std::string_view demuxer, int avCodecId);

// Whether the codec is lossless (its bits per sample are reported as the
// source resolution).
bool IsLosslessCodec(int avCodecId);

// 1, 2 or 3 for the MPEG audio layers; 0 for every other codec.
int MpegLayer(int avCodecId);

}  // namespace tonmeld::audio
