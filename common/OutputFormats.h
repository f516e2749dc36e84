// The output formats, in the order of the format box and of the number the
// settings file stores: everything that differs between the formats'
// outputs is a field of one row here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonmeld {

// The stored values: 0 FLAC, 1 WAV, 2 MP3, then the formats added since.
enum class TOutputFormat : std::uint8_t {
  ofFlac = 0,
  ofWav = 1,
  ofMp3 = 2,
  ofOpus = 3,
  ofVorbis = 4,
  ofAac = 5,
  ofAlac = 6,
  ofWavPack = 7,
  ofMp3Vbr = 8,
};

// Who writes the output: an external program fed on its standard input, or
// the encoder layer itself (the command line is then the output's path).
enum class TOutputWriter : std::uint8_t {
  owProgram,
  owWav,   // the layer's WAV writer
  owAac,   // the layer's M4A writer with FFmpeg's AAC encoder
  owAlac,  // the layer's M4A writer with FFmpeg's ALAC encoder
};

// How a source's tags reach its output.
enum class TTagRoute : std::uint8_t {
  trFlacArguments,  // -T arguments on the encoder's command line
  trId3Copy,        // ID3 tags written into the finished file
  trNone,
  // Written into the finished file with the container's own tags: Vorbis
  // comments (Ogg), MP4 atoms (M4A) or APEv2 items (WavPack).
  trContainer,
};

// What an encoder command line is made of.
struct TEncoderCommandInput {
  std::string Program;  // the encoder found; unused by the WAV writer
  std::string Output;
  int FlacLevel = 5;
  int BitRate = 128;
  int OpusBitRate = 128;     // kbit/s
  int VorbisQuality = 5;     // -1 to 10
  int WavPackLevel = 3;      // 1 fast, 2 normal, 3 high, 4 very high
  int Mp3VbrQuality = 2;     // lame -V, 0 (best) to 9
  std::string TagArguments;  // trFlacArguments only; empty when no tags are copied
};

// The sample rates MPEG audio layer III holds (MPEG-1, 2 and 2.5).
inline constexpr std::array<int, 9> Mp3SampleRates = {8000,  11025, 12000, 16000, 22050,
                                                      24000, 32000, 44100, 48000};
// Opus codes at 48 kHz only (its decoders may play at other rates).
inline constexpr std::array<int, 1> OpusSampleRates = {48000};
// The rates FFmpeg's AAC encoder takes.
inline constexpr std::array<int, 13> AacSampleRates = {
    7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};

struct TOutputFormatInfo {
  TOutputFormat Format;
  std::string_view Name;            // the format box's text
  std::string_view Extension;       // of the outputs, without the dot
  std::string_view EncoderProgram;  // base name of the external encoder; empty: the layer writes
  std::string_view EncoderTitle;    // the encoder in "<title> encoder(<program>) not found"
  // The command line handed to the encoder layer; for the layer's own
  // writers the path of the file to write.
  std::string (*BuildCommand)(const TEncoderCommandInput& Input);
  // 0: any count; otherwise the most it takes, and more channels are mixed
  // down to stereo.
  int ChannelLimit;
  // The sample rates its files hold, lowest first; empty: any. A rate the
  // user chose that the format cannot hold becomes the nearest it can.
  std::span<const int> SampleRates;
  // The source's own rate goes to the encoder as it is, as the encoder
  // brings what it cannot hold to a rate it can itself (lame; opusenc
  // resamples to 48 kHz). Otherwise it becomes the nearest held rate here.
  bool EncoderResamples;
  // The samples' integer depth is the output's: the bit depth setting and
  // dither apply. A lossy encoder is fed the source's resolution instead.
  bool PcmDepth;
  // The deepest integers the encoder takes: 24 or 32. A deeper source is
  // given at this depth.
  int MaxBits;
  TTagRoute TagRoute;
  std::string_view ProgressCaption;
  TOutputWriter Writer;
  std::string_view OptionName;  // tonmeld-cli convert -f
};

std::string BuildFlacCommandLine(const TEncoderCommandInput& Input);
std::string BuildWavCommandLine(const TEncoderCommandInput& Input);
std::string BuildLameCommandLine(const TEncoderCommandInput& Input);
std::string BuildOpusCommandLine(const TEncoderCommandInput& Input);
std::string BuildVorbisCommandLine(const TEncoderCommandInput& Input);
std::string BuildWavPackCommandLine(const TEncoderCommandInput& Input);
std::string BuildLameVbrCommandLine(const TEncoderCommandInput& Input);

inline constexpr std::array<TOutputFormatInfo, 9> OutputFormats = {{
    {TOutputFormat::ofFlac,
     "FLAC(lossless quality)",
     "flac",
     "flac",
     "Flac",
     BuildFlacCommandLine,
     0,
     {},
     false,
     true,
     32,
     TTagRoute::trFlacArguments,
     "Converting to FLAC",
     TOutputWriter::owProgram,
     "flac"},
    {TOutputFormat::ofWav,
     "Wav(lossless quality)",
     "wav",
     "",
     "",
     BuildWavCommandLine,
     0,
     {},
     false,
     true,
     32,
     TTagRoute::trNone,
     "Converting to Wav",
     TOutputWriter::owWav,
     "wav"},
    // lame takes at most two channels.
    {TOutputFormat::ofMp3, "Mp3", "mp3", "lame", "Mp3", BuildLameCommandLine, 2, Mp3SampleRates,
     true, false, 32, TTagRoute::trId3Copy, "Converting to Mp3", TOutputWriter::owProgram, "mp3"},
    // opusenc and oggenc take 8-, 16- and 24-bit integers, and up to eight
    // channels in the standard (WAV) order, which they map to their own.
    {TOutputFormat::ofOpus, "Opus", "opus", "opusenc", "Opus", BuildOpusCommandLine, 8,
     OpusSampleRates, true, false, 24, TTagRoute::trContainer, "Converting to Opus",
     TOutputWriter::owProgram, "opus"},
    {TOutputFormat::ofVorbis,
     "Ogg Vorbis",
     "ogg",
     "oggenc",
     "Ogg Vorbis",
     BuildVorbisCommandLine,
     8,
     {},
     false,
     false,
     24,
     TTagRoute::trContainer,
     "Converting to Ogg Vorbis",
     TOutputWriter::owProgram,
     "vorbis"},
    {TOutputFormat::ofAac, "AAC (M4A)", "m4a", "", "", BuildWavCommandLine, 8, AacSampleRates,
     false, false, 32, TTagRoute::trContainer, "Converting to AAC", TOutputWriter::owAac, "aac"},
    // ALAC holds 16 and 24 bits (8-bit samples are stored as 16-bit ones).
    {TOutputFormat::ofAlac,
     "ALAC (M4A, lossless)",
     "m4a",
     "",
     "",
     BuildWavCommandLine,
     8,
     {},
     false,
     true,
     24,
     TTagRoute::trContainer,
     "Converting to ALAC",
     TOutputWriter::owAlac,
     "alac"},
    {TOutputFormat::ofWavPack,
     "WavPack (lossless)",
     "wv",
     "wavpack",
     "WavPack",
     BuildWavPackCommandLine,
     0,
     {},
     false,
     true,
     32,
     TTagRoute::trContainer,
     "Converting to WavPack",
     TOutputWriter::owProgram,
     "wavpack"},
    {TOutputFormat::ofMp3Vbr, "Mp3 VBR", "mp3", "lame", "Mp3", BuildLameVbrCommandLine, 2,
     Mp3SampleRates, true, false, 32, TTagRoute::trId3Copy, "Converting to Mp3 VBR",
     TOutputWriter::owProgram, "mp3vbr"},
}};

// The output stage mixes down to stereo only: a limit is two channels or
// more.
static_assert(std::all_of(OutputFormats.begin(), OutputFormats.end(),
                          [](const TOutputFormatInfo& f) {
                            return f.ChannelLimit == 0 || f.ChannelLimit >= 2;
                          }));
// The layer's writers have no program; every program row names one.
static_assert(std::all_of(OutputFormats.begin(), OutputFormats.end(),
                          [](const TOutputFormatInfo& f) {
                            return f.EncoderProgram.empty() ==
                                   (f.Writer != TOutputWriter::owProgram);
                          }));
// Row n holds format n.
static_assert(std::all_of(OutputFormats.begin(), OutputFormats.end(),
                          [](const TOutputFormatInfo& f) {
                            return &f - OutputFormats.data() == static_cast<int>(f.Format);
                          }));

inline const TOutputFormatInfo& OutputFormatInfo(TOutputFormat Format) {
  return OutputFormats[static_cast<std::size_t>(Format)];
}

// Rows list their rates lowest first.
static_assert(std::all_of(OutputFormats.begin(), OutputFormats.end(),
                          [](const TOutputFormatInfo& f) {
                            return std::is_sorted(f.SampleRates.begin(), f.SampleRates.end());
                          }));

// The rate nearest to `rate` that the format's files hold (the higher of two
// as near); `rate` itself when the format holds any.
int NearestHeldSampleRate(const TOutputFormatInfo& format, int rate);

// The format of a stored number or box index; any other number is FLAC, as
// the settings read it.
TOutputFormat OutputFormatFromNumber(int Number);
inline int OutputFormatNumber(TOutputFormat Format) { return static_cast<int>(Format); }

// The format whose extension is Extension ("flac", "wav", "mp3"; exact case);
// of two with one extension, the first.
std::optional<TOutputFormat> OutputFormatFromExtension(std::string_view Extension);
// The format of a command-line name ("flac" ... "mp3vbr"; exact case).
std::optional<TOutputFormat> OutputFormatFromOptionName(std::string_view Name);

}  // namespace tonmeld
