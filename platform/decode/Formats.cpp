#include "platform/decode/Formats.h"

#include <string>

#include "common/Text.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tonmeld::audio {
namespace {

// Plug-in names come in the Windows form, so both separators count on every
// platform.
std::string LowerBaseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return AsciiLower(path);
}

struct PluginEntry {
  std::string_view name;
  FamilySet families;
};

constexpr PluginEntry kPlugins[] = {
    {"bass_aac.dll", FamilyBit(FormatFamily::Aac)},
    {"bass_alac.dll", FamilyBit(FormatFamily::Alac)},
    {"bass_ape.dll", FamilyBit(FormatFamily::Ape)},
    {"bassflac.dll", FamilyBit(FormatFamily::Flac)},
    {"basswma.dll", FamilyBit(FormatFamily::Wma)},
    {"basswv.dll", FamilyBit(FormatFamily::WavPack)},
    {kFurtherFormatsPlugin, FamilyBit(FormatFamily::Opus) | FamilyBit(FormatFamily::Speex) |
                                FamilyBit(FormatFamily::Musepack) | FamilyBit(FormatFamily::Tta) |
                                FamilyBit(FormatFamily::Tak) | FamilyBit(FormatFamily::Shorten) |
                                FamilyBit(FormatFamily::Dsd) | FamilyBit(FormatFamily::Caf)},
};

bool IsPcm(int id) { return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT; }

bool IsMpegAudio(int id) {
  return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

}  // namespace

FamilySet PluginFamilies(std::string_view fileName) {
  const std::string name = LowerBaseName(fileName);
  for (const auto& p : kPlugins)
    if (p.name == name) return p.families;
  return 0;
}

Classification Classify(std::string_view demuxer, int id) {
  using F = FormatFamily;
  // WAV and AIFF carry whatever codec FFmpeg can decode in them; the decoder
  // lookup decides.
  if (demuxer == "wav" || demuxer == "w64") return {F::Wav, true};
  if (demuxer == "aiff") return {F::Aiff, true};
  if (demuxer == "mp3") return {F::Mpeg, IsMpegAudio(id)};
  if (demuxer == "ogg") {
    if (id == AV_CODEC_ID_VORBIS) return {F::Vorbis, true};
    if (id == AV_CODEC_ID_FLAC) return {F::Flac, true};
    if (id == AV_CODEC_ID_OPUS) return {F::Opus, true, F::Vorbis};
    if (id == AV_CODEC_ID_SPEEX) return {F::Speex, true, F::Vorbis};
    return {F::Vorbis, false};
  }
  if (demuxer == "aac") return {F::Aac, id == AV_CODEC_ID_AAC};
  if (demuxer.substr(0, 4) == "mov,") {
    if (id == AV_CODEC_ID_ALAC) return {F::Alac, true};
    return {F::Aac, id == AV_CODEC_ID_AAC};
  }
  if (demuxer == "ape") return {F::Ape, id == AV_CODEC_ID_APE};
  if (demuxer == "flac") return {F::Flac, id == AV_CODEC_ID_FLAC};
  if (demuxer == "asf") {
    const bool wma = id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2 ||
                     id == AV_CODEC_ID_WMAPRO || id == AV_CODEC_ID_WMALOSSLESS;
    return {F::Wma, wma};
  }
  if (demuxer == "wv") return {F::WavPack, id == AV_CODEC_ID_WAVPACK};
  if (demuxer == "libopenmpt") return {F::Music, true};
  if (demuxer == "mpc" || demuxer == "mpc8")
    return {F::Musepack, id == AV_CODEC_ID_MUSEPACK7 || id == AV_CODEC_ID_MUSEPACK8};
  if (demuxer == "tta") return {F::Tta, id == AV_CODEC_ID_TTA};
  if (demuxer == "tak") return {F::Tak, id == AV_CODEC_ID_TAK};
  if (demuxer == "shn") return {F::Shorten, id == AV_CODEC_ID_SHORTEN};
  if (demuxer == "dsf") return {F::Dsd, IsDsdCodec(id)};
  // Like WAV, CAF holds whatever codec FFmpeg can decode.
  if (demuxer == "caf") return {F::Caf, true};
  return {F::None, false};
}

bool IsLosslessCodec(int id) {
  if (IsPcm(id))
    return id != AV_CODEC_ID_PCM_ALAW && id != AV_CODEC_ID_PCM_MULAW && id != AV_CODEC_ID_PCM_VIDC;
  switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_APE:
    case AV_CODEC_ID_WAVPACK:
    case AV_CODEC_ID_WMALOSSLESS:
    case AV_CODEC_ID_TTA:
    case AV_CODEC_ID_TAK:
    case AV_CODEC_ID_SHORTEN:
      return true;
    default:
      return false;
  }
}

bool IsDsdCodec(int id) {
  return id == AV_CODEC_ID_DSD_LSBF || id == AV_CODEC_ID_DSD_MSBF ||
         id == AV_CODEC_ID_DSD_LSBF_PLANAR || id == AV_CODEC_ID_DSD_MSBF_PLANAR;
}

int MpegLayer(int id) {
  switch (id) {
    case AV_CODEC_ID_MP1:
      return 1;
    case AV_CODEC_ID_MP2:
      return 2;
    case AV_CODEC_ID_MP3:
      return 3;
    default:
      return 0;
  }
}

}  // namespace tonmeld::audio
