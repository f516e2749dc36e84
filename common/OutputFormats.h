// The output formats, in the order of the format box and of the number the
// settings file stores: everything that differs between FLAC, WAV and MP3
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

// The stored values: 0 FLAC, 1 WAV, 2 MP3.
enum class TOutputFormat : std::uint8_t { ofFlac = 0, ofWav = 1, ofMp3 = 2 };

// How a source's tags reach its output.
enum class TTagRoute : std::uint8_t {
  trFlacArguments,  // -T arguments on the encoder's command line
  trId3Copy,        // ID3 tags written into the finished file
  trNone,
};

// What an encoder command line is made of.
struct TEncoderCommandInput {
  std::string Program;  // the encoder found; unused by the WAV writer
  std::string Output;
  int FlacLevel = 5;
  int BitRate = 128;
  std::string TagArguments;  // trFlacArguments only; empty when no tags are copied
};

// The sample rates MPEG audio layer III holds (MPEG-1, 2 and 2.5).
inline constexpr std::array<int, 9> Mp3SampleRates = {8000,  11025, 12000, 16000, 22050,
                                                      24000, 32000, 44100, 48000};

struct TOutputFormatInfo {
  TOutputFormat Format;
  std::string_view Name;            // the format box's text
  std::string_view Extension;       // of the outputs, without the dot
  std::string_view EncoderProgram;  // base name of the external encoder; empty: the WAV writer
  std::string_view EncoderTitle;    // the encoder in "<title> encoder(<program>) not found"
  // The command line handed to the encoder layer; for the WAV writer the
  // path of the file to write.
  std::string (*BuildCommand)(const TEncoderCommandInput& Input);
  int ChannelLimit;  // 0: any count; 2: more channels are mixed down to stereo
  // The sample rates its files hold, lowest first; empty: any. A rate the
  // user chose that the format cannot hold becomes the nearest it can; the
  // source's own rate goes to the encoder as it is (lame brings what it
  // cannot hold to a rate it can itself).
  std::span<const int> SampleRates;
  // The samples' integer depth is the output's: the bit depth setting and
  // dither apply. A lossy encoder is fed the source's resolution instead.
  bool PcmDepth;
  TTagRoute TagRoute;
  std::string_view ProgressCaption;
};

std::string BuildFlacCommandLine(const TEncoderCommandInput& Input);
std::string BuildWavCommandLine(const TEncoderCommandInput& Input);
std::string BuildLameCommandLine(const TEncoderCommandInput& Input);

inline constexpr std::array<TOutputFormatInfo, 3> OutputFormats = {{
    {TOutputFormat::ofFlac,
     "FLAC(lossless quality)",
     "flac",
     "flac",
     "Flac",
     BuildFlacCommandLine,
     0,
     {},
     true,
     TTagRoute::trFlacArguments,
     "Converting to FLAC"},
    {TOutputFormat::ofWav,
     "Wav(lossless quality)",
     "wav",
     "",
     "",
     BuildWavCommandLine,
     0,
     {},
     true,
     TTagRoute::trNone,
     "Converting to Wav"},
    // lame takes at most two channels.
    {TOutputFormat::ofMp3, "Mp3", "mp3", "lame", "Mp3", BuildLameCommandLine, 2, Mp3SampleRates,
     false, TTagRoute::trId3Copy, "Converting to Mp3"},
}};

// The encoder layer mixes down to stereo only.
static_assert(std::all_of(OutputFormats.begin(), OutputFormats.end(),
                          [](const TOutputFormatInfo& f) {
                            return f.ChannelLimit == 0 || f.ChannelLimit == 2;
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

// The format whose extension is Extension ("flac", "wav", "mp3"; exact case).
std::optional<TOutputFormat> OutputFormatFromExtension(std::string_view Extension);

}  // namespace tonmeld
