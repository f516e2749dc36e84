// The output formats, in the order of the format box and of the number the
// settings file stores: everything that differs between FLAC, WAV and MP3
// outputs is a field of one row here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
  TTagRoute TagRoute;
  std::string_view ProgressCaption;
};

std::string BuildFlacCommandLine(const TEncoderCommandInput& Input);
std::string BuildWavCommandLine(const TEncoderCommandInput& Input);
std::string BuildLameCommandLine(const TEncoderCommandInput& Input);

inline constexpr std::array<TOutputFormatInfo, 3> OutputFormats = {{
    {TOutputFormat::ofFlac, "FLAC(lossless quality)", "flac", "flac", "Flac", BuildFlacCommandLine,
     0, TTagRoute::trFlacArguments, "Converting to FLAC"},
    {TOutputFormat::ofWav, "Wav(lossless quality)", "wav", "", "", BuildWavCommandLine, 0,
     TTagRoute::trNone, "Converting to Wav"},
    // lame takes at most two channels.
    {TOutputFormat::ofMp3, "Mp3", "mp3", "lame", "Mp3", BuildLameCommandLine, 2,
     TTagRoute::trId3Copy, "Converting to Mp3"},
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

// The format of a stored number or box index; any other number is FLAC, as
// the settings read it.
TOutputFormat OutputFormatFromNumber(int Number);
inline int OutputFormatNumber(TOutputFormat Format) { return static_cast<int>(Format); }

// The format whose extension is Extension ("flac", "wav", "mp3"; exact case).
std::optional<TOutputFormat> OutputFormatFromExtension(std::string_view Extension);

}  // namespace tonmeld
