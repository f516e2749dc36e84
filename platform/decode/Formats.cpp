#include "platform/Formats.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/AudioLibrary.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tonmeld::audio {
namespace {

std::string LowerBaseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::string name(path);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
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
      return true;
    default:
      return false;
  }
}

std::uint32_t ChannelType(FormatFamily family, int id) {
  switch (family) {
    case FormatFamily::Wav:
      return BASS_CTYPE_STREAM_WAV;
    case FormatFamily::Aiff:
      return BASS_CTYPE_STREAM_AIFF;
    case FormatFamily::Mpeg:
      return id == AV_CODEC_ID_MP1   ? BASS_CTYPE_STREAM_MP1
             : id == AV_CODEC_ID_MP2 ? BASS_CTYPE_STREAM_MP2
                                     : BASS_CTYPE_STREAM_MP3;
    case FormatFamily::Vorbis:
      return BASS_CTYPE_STREAM_VORBIS;
    case FormatFamily::Aac:
      return BASS_CTYPE_STREAM_AAC;
    case FormatFamily::Alac:
      return BASS_CTYPE_STREAM_ALAC;
    case FormatFamily::Ape:
      return BASS_CTYPE_STREAM_APE;
    case FormatFamily::Flac:
      return BASS_CTYPE_STREAM_FLAC;
    case FormatFamily::Wma:
      return BASS_CTYPE_STREAM_WMA;
    case FormatFamily::WavPack:
      return BASS_CTYPE_STREAM_WV;
    case FormatFamily::Music:
      return BASS_CTYPE_MUSIC_MOD;
    case FormatFamily::None:
      break;
  }
  return BASS_CTYPE_STREAM;
}

}  // namespace tonmeld::audio
