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
  // Enabled together by the further-formats plug-in.
  Opus,      // Opus in Ogg
  Speex,     // Speex in Ogg
  Musepack,  // SV7 and SV8
  Tta,
  Tak,
  Shorten,
  Dsd,  // DSD in a DSF file, decoded to PCM at kDsdPcmRate
  Caf,  // Core Audio Format with any codec FFmpeg decodes
};

// The rate DSD is decoded to: the DSD rate's 44.1 kHz family (64, 128, ...
// times 44.1 kHz) becomes 88.2 kHz, the 48 kHz family 96 kHz. Both are rates
// every encoder takes, and they keep the music's band while leaving out most of
// the noise DSD shapes above it.
inline constexpr int kDsdPcmRate = 88200;
inline constexpr int kDsdPcmRate48 = 96000;
// Bits per sample reported for decoded DSD: what its PCM needs to keep the
// noise floor of the one-bit stream.
inline constexpr int kDsdPcmBits = 24;

// A set of families as a bit mask.
using FamilySet = std::uint32_t;

constexpr FamilySet FamilyBit(FormatFamily f) { return FamilySet{1} << static_cast<unsigned>(f); }

// What the general opener decodes without any plug-in.
inline constexpr FamilySet kCoreFamilies =
    FamilyBit(FormatFamily::Wav) | FamilyBit(FormatFamily::Aiff) | FamilyBit(FormatFamily::Mpeg) |
    FamilyBit(FormatFamily::Vorbis);

// The plug-in that enables the families beyond the classic ones (Opus to CAF
// above). Loaded after the others, so what opened before opens as before.
inline constexpr std::string_view kFurtherFormatsPlugin = "tonmeld_formats.dll";

// The families a plug-in name enables; 0 for names that are no format plug-in.
// Names are matched case-insensitively on their last path component.
FamilySet PluginFamilies(std::string_view fileName);

// Classifies a probed container (FFmpeg demuxer name) and the codec of its
// audio stream. `codecKnown` is false when the container holds a codec that no
// family of ours decodes; the family is still the container's.
// `container` is the family whose rules apply when `family` is not accepted
// (Opus in Ogg is the Ogg family's codec error where Opus is not enabled).
struct Classification {
  FormatFamily family = FormatFamily::None;
  bool codecKnown = false;
  FormatFamily container = FormatFamily::None;
};
Classification Classify(std::string_view demuxer, int avCodecId);

// Whether the codec is lossless (its bits per sample are reported as the
// source resolution).
bool IsLosslessCodec(int avCodecId);

// Whether the codec is one-bit DSD.
bool IsDsdCodec(int avCodecId);

// 1, 2 or 3 for the MPEG audio layers; 0 for every other codec.
int MpegLayer(int avCodecId);

}  // namespace tonmeld::audio
