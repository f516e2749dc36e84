// Test material made at test time: a deterministic signal, our own WAV writer,
// small tracker-module and MIDI files, and a per-process cache of the signal
// encoded once into each audio format the tests need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tonmeld::test {

// A uniquely named folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tonmeld-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Path() / name; nothing is created.
  std::filesystem::path File(std::string_view name) const;

 private:
  std::filesystem::path path_;
  long owner_ = -1;  // the process that created it
};

// Interleaved samples in double, each within [-1, 1).
struct Signal {
  int rate = 44100;
  int channels = 2;
  std::vector<double> samples;

  std::size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
  double At(std::size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// A few sines (different per channel, under a slow envelope) plus low-level
// pseudo-noise. The same arguments always give the same samples; the peak
// stays below 0.6.
Signal MakeTestSignal(std::size_t frames, int rate = 44100, int channels = 2);

enum class PcmFormat { U8, S16, S24, S32, F32 };

int BitsPerSample(PcmFormat format);

// The integer a sample becomes at `bits` (8..32) bits: round(x * 2^(bits-1)),
// clamped to the signed range. WriteWav stores 8-bit samples with +128 added.
std::int32_t QuantiseSample(double x, int bits);

enum class WavLayout {
  Auto,        // WAVE_FORMAT_EXTENSIBLE above 16-bit integers or 2 channels
  Plain,       // format tag 1 (integers) or 3 (float), whatever the layout
  Extensible,  // always WAVE_FORMAT_EXTENSIBLE with a channel mask
};

// Writes `signal` as a RIFF WAVE file; throws std::runtime_error on failure.
void WriteWav(const std::filesystem::path& file, const Signal& signal, PcmFormat format,
              WavLayout layout = WavLayout::Auto);

// A 4-channel ProTracker module ("M.K."): one pattern of which 16 rows play
// (a pattern break ends the song after about 1.9 s), one looped 8-bit square
// wave sample, a few notes on two channels.
void WriteTrackerModule(const std::filesystem::path& file);

// A DSF file (one-bit DSD at 64 x 44.1 kHz, stereo or mono) of `signal`
// (44.1 kHz), each sample held for 64 DSD samples through a second-order
// sigma-delta modulator: 64 x signal.Frames() DSD samples per channel.
void WriteDsf(const std::filesystem::path& file, const Signal& signal);

// A format-0 Standard MIDI File with a few notes.
void WriteMidiFile(const std::filesystem::path& file);

// An ASF GUID in its file byte order, from "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::array<std::uint8_t, 16> AsfGuid(std::string_view text);

// Copies the ASF file `in` to `out` with one more object in its header (the
// header's size and object count adjusted): first of all header objects, or
// last, just before the data object.
enum class AsfPlace { First, Last };
void InsertAsfHeaderObject(const std::filesystem::path& in, const std::filesystem::path& out,
                           std::string_view guid, std::span<const std::uint8_t> body,
                           AsfPlace place);

// A whole file as bytes (empty when it cannot be read), and a file written
// with exactly these bytes.
std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, std::string_view content);

// ---------------------------------------------------------------------------
// Fixture cache. Each kind is made on first use into one temporary folder per
// test process (and removed at exit); later calls return the same path.

enum class Kind {
  Wav8,
  Wav16,
  Wav24,
  Wav32,
  WavFloat,
  Aiff16,
  Flac16,
  Flac24,
  AlacM4a,    // 16-bit
  WavPack,    // 24-bit
  Ape,        // stored fixture: 1 s mono 16-bit, not made from FixtureSignal()
  Mp1,        // stored fixture: 44.1 kHz stereo, not made from FixtureSignal()
  Mp2,        // 192 kbit/s
  Mp3Cbr,     // 128 kbit/s
  Mp3Vbr,     // lame -V 2
  Vorbis,     // .ogg
  AacM4a,     // 128 kbit/s
  AacAdts,    // 128 kbit/s, .aac
  Wma,        // WMA v2, 128 kbit/s
  OpusInOgg,  // Opus in an Ogg container named .ogg
  Opus,       // .opus, libopus at 48 kHz
  Speex,      // .spx, libspeex at 16 kHz
  Musepack,   // .mpc, mpcenc (SV8)
  Tta,        // .tta, 16-bit
  Caf,        // .caf, Apple Lossless in CAF, 16-bit
  Dsf,        // .dsf, WriteDsf of FixtureSignal()
  Module,     // WriteTrackerModule
  Midi,       // WriteMidiFile
};

struct KindInfo {
  Kind kind;
  const char* name;      // identifier-safe, for test names
  const char* fileName;  // its name in the cache folder
  bool fromSignal;       // encoded from FixtureSignal()
  bool lossless;         // decodes to exactly the quantised signal
  PcmFormat source;      // the sample format that was encoded
};

const std::vector<KindInfo>& AllKinds();
const KindInfo& Describe(Kind kind);

// The stereo 44.1 kHz signal every generated audio fixture encodes
// (kFixtureFrames frames, about 2.5 s).
inline constexpr std::size_t kFixtureFrames = 110287;
const Signal& FixtureSignal();

// The fixture file; throws std::runtime_error (with the encoder's message)
// when it cannot be made. Thread-safe.
const std::filesystem::path& Fixture(Kind kind);

// Whether the installed ffmpeg has the named encoder (e.g. "libopus").
bool FfmpegHasEncoder(std::string_view encoder);

// A file of the repository's fixture folder (tests/fixtures); copy it before
// changing it.
std::filesystem::path StoredFixture(std::string_view name);

// A fresh file name in the fixture cache folder (for tests that write their
// own variants of fixtures); nothing is created.
std::filesystem::path ScratchFile(std::string_view name);

}  // namespace tonmeld::test
