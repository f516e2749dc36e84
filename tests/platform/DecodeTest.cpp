// Decoding through the layer: every format through its opener, compared with
// the signal it was made from; sample-accurate seeking; the end of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "platform/AudioLibrary.h"
#include "tests/platform/LayerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld::test {
namespace {

// What a decode is compared with.
enum class Reference {
  Signal,  // FixtureSignal(), quantised like the source for lossless kinds
  Ffmpeg,  // FFmpeg's own decode of the file
  Level,   // only that something audible of the right duration comes out
};

constexpr long kAnyLag = -1000000;

struct DecodeCase {
  const char* label;
  Kind kind;
  Opener opener;
  const char* plugin;  // nullptr when the opener needs none
  DWORD ctype;
  int origres;  // -1: not checked
  DWORD freq;   // 0: not checked
  DWORD chans;
  Reference reference;
  // Lossy only: the least signal-to-difference ratio against the reference,
  // how far the reported length may be from what decodes (a fraction), and
  // the offset the decoded signal must have against the reference.
  double minSnrDb = 0;
  double lengthTolerance = 0;
  long lag = kAnyLag;
  const char* storedFile = nullptr;  // instead of Fixture(kind)
};

constexpr double kLossyLength = 0.05;

// Measured with this machine's encoders and FFmpeg 5.1, the lossy rows reach
// 24 dB (MP3 CBR) to 33 dB (WMA); the limits leave about 6 dB. MP3 with its
// LAME header, Vorbis and AAC in MP4 start exactly at the first source
// sample; MP2, ADTS and WMA carry no delay information (481, 1024 and -2048
// frames here) and are not held to one.
const DecodeCase kDecodeCases[] = {
    // clang-format off
    //label              kind            opener           plugin           ctype                     res  freq   ch  reference
    {"Wav8",            Kind::Wav8,     Opener::Stream, nullptr,         BASS_CTYPE_STREAM_WAV,     8,  44100, 2, Reference::Signal},
    {"Wav16",           Kind::Wav16,    Opener::Stream, nullptr,         BASS_CTYPE_STREAM_WAV,    16,  44100, 2, Reference::Signal},
    {"Wav24",           Kind::Wav24,    Opener::Stream, nullptr,         BASS_CTYPE_STREAM_WAV,    24,  44100, 2, Reference::Signal},
    {"Wav32",           Kind::Wav32,    Opener::Stream, nullptr,         BASS_CTYPE_STREAM_WAV,    32,  44100, 2, Reference::Signal},
    {"WavFloat",        Kind::WavFloat, Opener::Stream, nullptr,         BASS_CTYPE_STREAM_WAV,    32,  44100, 2, Reference::Signal},
    {"Aiff16",          Kind::Aiff16,   Opener::Stream, nullptr,         BASS_CTYPE_STREAM_AIFF,   16,  44100, 2, Reference::Signal},
    {"Flac16",          Kind::Flac16,   Opener::Stream, "bassflac.dll",  BASS_CTYPE_STREAM_FLAC,   16,  44100, 2, Reference::Signal},
    {"Flac16Dedicated", Kind::Flac16,   Opener::Flac,   nullptr,         BASS_CTYPE_STREAM_FLAC,   16,  44100, 2, Reference::Signal},
    {"Flac24",          Kind::Flac24,   Opener::Stream, "bassflac.dll",  BASS_CTYPE_STREAM_FLAC,   24,  44100, 2, Reference::Signal},
    {"AlacM4a",         Kind::AlacM4a,  Opener::Stream, "bass_alac.dll", BASS_CTYPE_STREAM_ALAC,   16,  44100, 2, Reference::Signal},
    {"WavPack24",       Kind::WavPack,  Opener::Stream, "basswv.dll",    BASS_CTYPE_STREAM_WV,     24,  44100, 2, Reference::Signal},
    {"Ape",             Kind::Ape,      Opener::Stream, "bass_ape.dll",  BASS_CTYPE_STREAM_APE,    16,  44100, 1, Reference::Ffmpeg},
    {"ApeDedicated",    Kind::Ape,      Opener::Ape,    nullptr,         BASS_CTYPE_STREAM_APE,    16,  44100, 1, Reference::Ffmpeg},
    {"Mp1",             Kind::Mp1,      Opener::Stream, nullptr,         BASS_CTYPE_STREAM_MP1,     0,  44100, 2, Reference::Ffmpeg, 60, kLossyLength, 0},
    {"Mp1At32k",        Kind::Mp1,      Opener::Stream, nullptr,         BASS_CTYPE_STREAM_MP1,     0,  32000, 2, Reference::Ffmpeg, 60, kLossyLength, 0, "layer1-32k-stereo.mp1"},
    {"Mp2",             Kind::Mp2,      Opener::Stream, nullptr,         BASS_CTYPE_STREAM_MP2,     0,  44100, 2, Reference::Signal, 22, kLossyLength},
    {"Mp3Cbr",          Kind::Mp3Cbr,   Opener::Stream, nullptr,         BASS_CTYPE_STREAM_MP3,     0,  44100, 2, Reference::Signal, 18, kLossyLength, 0},
    {"Mp3Vbr",          Kind::Mp3Vbr,   Opener::Stream, nullptr,         BASS_CTYPE_STREAM_MP3,     0,  44100, 2, Reference::Signal, 24, kLossyLength, 0},
    {"Vorbis",          Kind::Vorbis,   Opener::Stream, nullptr,         BASS_CTYPE_STREAM_VORBIS,  0,  44100, 2, Reference::Signal, 24, kLossyLength, 0},
    {"AacM4a",          Kind::AacM4a,   Opener::Stream, "bass_aac.dll",  BASS_CTYPE_STREAM_AAC,     0,  44100, 2, Reference::Signal, 22, kLossyLength, 0},
    {"AacAdts",         Kind::AacAdts,  Opener::Stream, "bass_aac.dll",  BASS_CTYPE_STREAM_AAC,     0,  44100, 2, Reference::Signal, 22, kLossyLength},
    {"Wma",             Kind::Wma,      Opener::Stream, "basswma.dll",   BASS_CTYPE_STREAM_WMA,     0,  44100, 2, Reference::Signal, 26, kLossyLength},
    {"WmaDedicated",    Kind::Wma,      Opener::Wma,    nullptr,         BASS_CTYPE_STREAM_WMA,     0,  44100, 2, Reference::Signal, 26, kLossyLength},
    // libopenmpt renders 0.1 s past the 1.92 s it reports for this module.
    {"Module",          Kind::Module,   Opener::Music,  nullptr,         BASS_CTYPE_MUSIC_MOD,     -1,      0, 2, Reference::Level,   0, 0.1},
    // clang-format on
};

bool IsLossless(const DecodeCase& c) { return c.origres > 0; }

std::filesystem::path ScratchCopy(const std::filesystem::path& from) {
  const std::filesystem::path to = ScratchFile(from.filename().string());
  std::filesystem::copy_file(from, to);
  return to;
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

using DecodeParam = std::tuple<DecodeCase, bool>;  // the case, float samples

class DecodeFormat : public LayerTest, public ::testing::WithParamInterface<DecodeParam> {};

TEST_P(DecodeFormat, DecodesTheWholeSourceThroughItsOpener) {
  const auto& [c, useFloat] = GetParam();
  if (c.plugin) {
    ASSERT_TRUE(LoadPlugin(c.plugin)) << c.plugin;
  }
  const std::filesystem::path file =
      c.storedFile ? ScratchCopy(StoredFixture(c.storedFile)) : Fixture(c.kind);
  const DWORD flags = BASS_STREAM_DECODE | (useFloat ? BASS_SAMPLE_FLOAT : 0);
  const DWORD h = Open(c.opener, file, flags);
  ASSERT_NE(h, 0u) << OpenerName(c.opener) << ": " << ErrorName(BASS_ErrorGetCode());

  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
  if (c.freq) {
    EXPECT_EQ(info.freq, c.freq);
  }
  EXPECT_GT(info.freq, 0u);
  EXPECT_EQ(info.chans, c.chans);
  EXPECT_EQ(info.flags & (BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT), flags);
  EXPECT_EQ(info.ctype, c.ctype);
  if (c.origres >= 0) {
    EXPECT_EQ(info.origres, static_cast<DWORD>(c.origres));
  }
  ASSERT_NE(info.filename, nullptr);
  EXPECT_EQ(std::string(info.filename), file.string());

  const std::size_t frameBytes = info.chans * (useFloat ? 4 : 2);
  const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
  ASSERT_NE(length, static_cast<QWORD>(-1)) << ErrorName(BASS_ErrorGetCode());
  EXPECT_EQ(length % frameBytes, 0u);
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), 0u);

  const std::vector<std::uint8_t> bytes = ReadToEnd(h);
  EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), bytes.size());
  const std::size_t frames = bytes.size() / frameBytes;
  const Signal& signal = FixtureSignal();

  if (IsLossless(c)) {
    EXPECT_EQ(length, bytes.size()) << "the length of a lossless source is exact";
  } else {
    const double off = std::abs(static_cast<double>(length) - static_cast<double>(bytes.size()));
    EXPECT_LE(off, c.lengthTolerance * static_cast<double>(bytes.size()))
        << "reported " << length / frameBytes << " frames, decoded " << frames;
    if (c.reference == Reference::Signal) {
      EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(signal.Frames()),
                  c.lengthTolerance * static_cast<double>(signal.Frames()));
    }
  }

  switch (c.reference) {
    case Reference::Signal:
      if (IsLossless(c)) {
        const PcmFormat source = Describe(c.kind).source;
        ASSERT_EQ(frames, signal.Frames());
        if (useFloat) {
          std::vector<float> expected;
          for (double x : signal.samples) expected.push_back(ExpectedFloat(source, x));
          const auto at = FirstMismatch(AsFloat(bytes), expected, 0.0);
          EXPECT_EQ(at, -1) << "first difference at sample " << at;
        } else {
          std::vector<std::int32_t> expected;
          for (double x : signal.samples) expected.push_back(ExpectedInt16(source, x));
          const auto at = FirstMismatch(AsInt16(bytes), expected, Int16Tolerance(source));
          EXPECT_EQ(at, -1) << "first difference at sample " << at;
        }
      } else {
        const Match m = CompareAligned(Samples(bytes, useFloat), SignalAsFloat(signal), 2, 3000);
        EXPECT_GE(m.snrDb, c.minSnrDb) << "offset " << m.lag << " frames";
        if (c.lag != kAnyLag) {
          EXPECT_EQ(m.lag, c.lag) << "the decoded signal is shifted";
        }
      }
      break;
    case Reference::Ffmpeg: {
      const std::vector<std::uint8_t> reference = FfmpegDecode(file, !useFloat);
      if (IsLossless(c)) {
        EXPECT_EQ(bytes.size(), reference.size());
        EXPECT_TRUE(bytes == reference) << "differs from FFmpeg's own decode";
      } else {
        const Match m = CompareAligned(Samples(bytes, useFloat), Samples(reference, useFloat),
                                       static_cast<int>(info.chans), 1000);
        EXPECT_EQ(m.lag, c.lag);
        EXPECT_GE(m.snrDb, c.minSnrDb);
      }
      break;
    }
    case Reference::Level: {
      EXPECT_GT(Rms(Samples(bytes, useFloat)), 0.01) << "silent";
      // 16 rows at speed 6 and 125 BPM.
      EXPECT_NEAR(static_cast<double>(frames) / info.freq, 1.92, 1.92 * c.lengthTolerance);
      break;
    }
  }
  EXPECT_TRUE(FreeChannel(c.opener, h));
}

std::string DecodeName(const ::testing::TestParamInfo<DecodeParam>& p) {
  return std::string(std::get<0>(p.param).label) + (std::get<1>(p.param) ? "_Float" : "_Int16");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DecodeFormat,
                         ::testing::Combine(::testing::ValuesIn(kDecodeCases), ::testing::Bool()),
                         DecodeName);

// Rates and channel counts other than the fixtures': decoded at the source's
// own rate, every channel in its place.
class DecodeWav : public LayerTest {};

TEST_F(DecodeWav, AtItsOwnRateAndChannelCountWithEveryChannelInPlace) {
  const struct {
    int rate;
    int channels;
    PcmFormat format;
    WavLayout layout;
  } cases[] = {
      {8000, 1, PcmFormat::U8, WavLayout::Auto},
      {22050, 1, PcmFormat::S16, WavLayout::Auto},
      {48000, 3, PcmFormat::F32, WavLayout::Auto},
      {96000, 6, PcmFormat::S24, WavLayout::Auto},
      {44100, 4, PcmFormat::S16, WavLayout::Plain},
      {32000, 8, PcmFormat::S32, WavLayout::Extensible},
      {11025, 2, PcmFormat::S16, WavLayout::Extensible},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.rate) + "Hz-" + std::to_string(c.channels) + "ch-" +
                             std::to_string(BitsPerSample(c.format)) + "bit.wav";
    SCOPED_TRACE(name);
    const Signal signal = MakeTestSignal(3001, c.rate, c.channels);
    const std::filesystem::path file = ScratchFile(name);
    WriteWav(file, signal, c.format, c.layout);
    for (const bool useFloat : {false, true}) {
      const DWORD h =
          Open(Opener::Stream, file, BASS_STREAM_DECODE | (useFloat ? BASS_SAMPLE_FLOAT : 0));
      ASSERT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
      BASS_CHANNELINFO info{};
      ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
      EXPECT_EQ(info.freq, static_cast<DWORD>(c.rate));
      EXPECT_EQ(info.chans, static_cast<DWORD>(c.channels));
      EXPECT_EQ(info.origres, static_cast<DWORD>(BitsPerSample(c.format)));
      EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE),
                signal.samples.size() * (useFloat ? 4 : 2));
      const std::vector<std::uint8_t> bytes = ReadToEnd(h);
      std::ptrdiff_t at = 0;
      if (useFloat) {
        std::vector<float> expected;
        for (double x : signal.samples) expected.push_back(ExpectedFloat(c.format, x));
        at = FirstMismatch(AsFloat(bytes), expected, 0.0);
      } else {
        std::vector<std::int32_t> expected;
        for (double x : signal.samples) expected.push_back(ExpectedInt16(c.format, x));
        at = FirstMismatch(AsInt16(bytes), expected, Int16Tolerance(c.format));
      }
      EXPECT_EQ(at, -1) << (useFloat ? "float" : "16-bit") << ": first difference at sample " << at
                        << " (channel " << (at >= 0 ? at % c.channels : 0) << ")";
      BASS_StreamFree(h);
    }
  }
}

// ---------------------------------------------------------------------------
// Seeking

struct SeekCase {
  const char* label;
  Kind kind;
  Opener opener;
  const char* plugin;
};

const SeekCase kLosslessSeekCases[] = {
    {"Wav8", Kind::Wav8, Opener::Stream, nullptr},
    {"Wav16", Kind::Wav16, Opener::Stream, nullptr},
    {"Wav24", Kind::Wav24, Opener::Stream, nullptr},
    {"Wav32", Kind::Wav32, Opener::Stream, nullptr},
    {"WavFloat", Kind::WavFloat, Opener::Stream, nullptr},
    {"Aiff16", Kind::Aiff16, Opener::Stream, nullptr},
    {"Flac16", Kind::Flac16, Opener::Flac, nullptr},
    {"Flac24", Kind::Flac24, Opener::Stream, "bassflac.dll"},
    {"AlacM4a", Kind::AlacM4a, Opener::Stream, "bass_alac.dll"},
    {"WavPack24", Kind::WavPack, Opener::Stream, "basswv.dll"},
    {"Ape", Kind::Ape, Opener::Ape, nullptr},
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.label; }

using SeekParam = std::tuple<SeekCase, bool>;

class SeekLossless : public LayerTest, public ::testing::WithParamInterface<SeekParam> {
 protected:
  // Opens the case's file, loading its plug-in first.
  DWORD OpenCase(const SeekCase& c, bool useFloat) {
    if (c.plugin) {
      EXPECT_TRUE(LoadPlugin(c.plugin));
    }
    const DWORD h =
        Open(c.opener, Fixture(c.kind), BASS_STREAM_DECODE | (useFloat ? BASS_SAMPLE_FLOAT : 0));
    EXPECT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
    return h;
  }
};

TEST_P(SeekLossless, EveryPositionGivesTheSamplesOfALinearDecode) {
  const auto& [c, useFloat] = GetParam();
  const DWORD linear = OpenCase(c, useFloat);
  const DWORD h = OpenCase(c, useFloat);
  ASSERT_TRUE(linear && h);
  const std::vector<std::uint8_t> all = ReadToEnd(linear);
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
  const std::int64_t frameBytes = info.chans * (useFloat ? 4 : 2);
  const std::int64_t frames = static_cast<std::int64_t>(all.size()) / frameBytes;
  ASSERT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), all.size());

  // Forwards and backwards, block and packet boundaries and odd offsets; a
  // stretch is read after each so that every seek is followed by decoding.
  const std::int64_t positions[] = {frames / 2 + 3,
                                    0,
                                    1,
                                    1151,
                                    1152,
                                    4095,
                                    4096,
                                    4097,
                                    frames - 1,
                                    frames - 1000,
                                    frames,
                                    7,
                                    frames / 3 * 2 + 1,
                                    frames / 2 + 3};
  constexpr std::int64_t kStretch = 5000;
  for (const std::int64_t pos : positions) {
    SCOPED_TRACE("frame " + std::to_string(pos));
    ASSERT_TRUE(BASS_ChannelSetPosition(h, static_cast<QWORD>(pos * frameBytes), BASS_POS_BYTE))
        << ErrorName(BASS_ErrorGetCode());
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), static_cast<QWORD>(pos * frameBytes));
    const std::int64_t want = std::min(kStretch, frames - pos);
    const std::vector<std::uint8_t> got =
        ReadBytes(h, static_cast<std::size_t>(kStretch * frameBytes));
    ASSERT_EQ(static_cast<std::int64_t>(got.size()), want * frameBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + pos * frameBytes))
        << "differs from the linear decode";
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE),
              static_cast<QWORD>((pos + want) * frameBytes));
    if (pos + want == frames) {
      std::uint8_t buffer[64];
      EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer), static_cast<DWORD>(-1));
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
      EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    } else {
      EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    }
  }
  BASS_StreamFree(linear);
  BASS_StreamFree(h);
}

TEST_P(SeekLossless, PositionsBeyondTheLengthAreRefusedAndChangeNothing) {
  const auto& [c, useFloat] = GetParam();
  const DWORD h = OpenCase(c, useFloat);
  ASSERT_NE(h, 0u);
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
  const QWORD frameBytes = info.chans * (useFloat ? 4 : 2);
  const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
  const QWORD here = (length / frameBytes / 3) * frameBytes;
  ASSERT_TRUE(BASS_ChannelSetPosition(h, here, BASS_POS_BYTE));
  const std::vector<std::uint8_t> expected = ReadBytes(h, 4096 * frameBytes);
  ASSERT_TRUE(BASS_ChannelSetPosition(h, here, BASS_POS_BYTE));

  for (const QWORD beyond : {length + frameBytes, length + 1000 * frameBytes, length * 2,
                             QWORD{1} << 40, ~QWORD{0} - frameBytes + 1}) {
    SCOPED_TRACE("byte " + std::to_string(beyond));
    EXPECT_FALSE(BASS_ChannelSetPosition(h, beyond, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION) << ErrorName(BASS_ErrorGetCode());
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), here);
  }
  EXPECT_TRUE(ReadBytes(h, 4096 * frameBytes) == expected) << "a refused seek moved the stream";
  BASS_StreamFree(h);
}

std::string SeekName(const ::testing::TestParamInfo<SeekParam>& p) {
  return std::string(std::get<0>(p.param).label) + (std::get<1>(p.param) ? "_Float" : "_Int16");
}

INSTANTIATE_TEST_SUITE_P(Lossless, SeekLossless,
                         ::testing::Combine(::testing::ValuesIn(kLosslessSeekCases),
                                            ::testing::Bool()),
                         SeekName);

// Lossy decoders may differ slightly after a seek: AAC's noise substitution
// draws fresh noise. But the samples must come from the same place as in a
// linear decode: one sample off already costs this signal about 17 dB.
struct LossySeekCase {
  const char* label;
  Kind kind;
  const char* plugin;
  double minSnrDb;
};

const LossySeekCase kLossySeekCases[] = {
    {"Mp2", Kind::Mp2, nullptr, 60},
    {"Mp3Cbr", Kind::Mp3Cbr, nullptr, 60},
    {"Mp3Vbr", Kind::Mp3Vbr, nullptr, 60},
    {"Vorbis", Kind::Vorbis, nullptr, 60},
    {"AacM4a", Kind::AacM4a, "bass_aac.dll", 22},
    {"AacAdts", Kind::AacAdts, "bass_aac.dll", 22},
    {"Wma", Kind::Wma, "basswma.dll", 60},
    {"Mp1", Kind::Mp1, nullptr, 60},
};

void PrintTo(const LossySeekCase& c, std::ostream* os) { *os << c.label; }

class SeekLossy : public LayerTest, public ::testing::WithParamInterface<LossySeekCase> {};

TEST_P(SeekLossy, LandsWhereALinearDecodeHasTheSameSamples) {
  const LossySeekCase& c = GetParam();
  if (c.plugin) {
    ASSERT_TRUE(LoadPlugin(c.plugin));
  }
  const DWORD flags = BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT;
  const DWORD linear = Open(Opener::Stream, Fixture(c.kind), flags);
  const DWORD h = Open(Opener::Stream, Fixture(c.kind), flags);
  ASSERT_TRUE(linear && h) << ErrorName(BASS_ErrorGetCode());
  const std::vector<float> all = AsFloat(ReadToEnd(linear));
  constexpr std::size_t kFrameBytes = 8;
  const std::size_t frames = all.size() / 2;
  // Forwards, backwards, and the last stretch up to the end.
  for (const std::size_t pos : {frames / 2 + 3, frames / 5, std::size_t{1000}, frames - 3001}) {
    SCOPED_TRACE("frame " + std::to_string(pos));
    ASSERT_TRUE(BASS_ChannelSetPosition(h, pos * kFrameBytes, BASS_POS_BYTE))
        << ErrorName(BASS_ErrorGetCode());
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pos * kFrameBytes);
    const std::size_t want = std::min<std::size_t>(8192, frames - pos);
    const std::vector<float> got = AsFloat(ReadBytes(h, want * kFrameBytes));
    ASSERT_EQ(got.size(), want * 2);
    const std::vector<float> expected(all.begin() + pos * 2, all.begin() + pos * 2 + got.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      signal += double{expected[i]} * expected[i];
      noise += (double{got[i]} - expected[i]) * (double{got[i]} - expected[i]);
    }
    const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    EXPECT_GE(snr, c.minSnrDb) << "not the linear decode's samples";
  }
  BASS_StreamFree(linear);
  BASS_StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Lossy, SeekLossy, ::testing::ValuesIn(kLossySeekCases),
                         [](const ::testing::TestParamInfo<LossySeekCase>& p) {
                           return std::string(p.param.label);
                         });

// ---------------------------------------------------------------------------
// Reading

class DecodeData : public LayerTest {};

TEST_F(DecodeData, ReturnsWholeFramesWhateverLengthIsAsked) {
  const struct {
    Kind kind;
    DWORD flags;
    DWORD frameBytes;
  } cases[] = {
      {Kind::Wav16, 0, 4},
      {Kind::Wav16, BASS_SAMPLE_FLOAT, 8},
      {Kind::Ape, 0, 2},
  };
  LoadAllFormatPlugins();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Describe(c.kind).name) + " flags " + std::to_string(c.flags));
    const DWORD linear = Open(Opener::Stream, Fixture(c.kind), BASS_STREAM_DECODE | c.flags);
    const DWORD h = Open(Opener::Stream, Fixture(c.kind), BASS_STREAM_DECODE | c.flags);
    ASSERT_TRUE(linear && h);
    const std::vector<std::uint8_t> all = ReadToEnd(linear);
    std::vector<std::uint8_t> pieces;
    std::vector<std::uint8_t> buffer(20000);
    for (const DWORD ask : {DWORD{9}, DWORD{4097}, DWORD{10001}, DWORD{3}, DWORD{16383}}) {
      const DWORD got = BASS_ChannelGetData(h, buffer.data(), ask);
      ASSERT_NE(got, static_cast<DWORD>(-1)) << ErrorName(BASS_ErrorGetCode());
      EXPECT_EQ(got, ask / c.frameBytes * c.frameBytes) << "asked " << ask;
      pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), pieces.size());
    EXPECT_TRUE(std::equal(pieces.begin(), pieces.end(), all.begin()));
    BASS_StreamFree(linear);
    BASS_StreamFree(h);
  }
}

TEST_F(DecodeData, AStreamAtItsEndBecomesActiveAgainWhenMovedBack) {
  LoadAllFormatPlugins();
  for (const Kind kind : {Kind::Wav16, Kind::Flac16, Kind::Mp3Cbr, Kind::Vorbis, Kind::AacM4a}) {
    SCOPED_TRACE(Describe(kind).name);
    const DWORD h = Open(Opener::Stream, Fixture(kind), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
    const std::vector<std::uint8_t> first = ReadToEnd(h);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE)) << ErrorName(BASS_ErrorGetCode());
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    const std::vector<std::uint8_t> again = ReadToEnd(h);
    EXPECT_EQ(again.size(), first.size());
    BASS_StreamFree(h);
  }
}

TEST_F(DecodeData, TheEndPositionHasNoDataLeft) {
  LoadAllFormatPlugins();
  for (const Kind kind : {Kind::Wav24, Kind::Flac24, Kind::AlacM4a, Kind::WavPack}) {
    SCOPED_TRACE(Describe(kind).name);
    const DWORD h = Open(Opener::Stream, Fixture(kind), BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    const QWORD length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, length, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    float buffer[16];
    EXPECT_EQ(BASS_ChannelGetData(h, buffer, sizeof buffer), static_cast<DWORD>(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), length);
    BASS_StreamFree(h);
  }
}

// A stream opened only to be measured opens, fails and measures exactly as a
// full open of the same file does, and gives no data. Besides every fixture
// kind, the headers a measure must not trust: an MP3 without an Info frame, a
// FLAC whose STREAMINFO leaves the length open, files cut short, and no file.
class MeasuredStream : public LayerTest {};

TEST_F(MeasuredStream, OpensAndMeasuresAsAFullOpenDoes) {
  LoadAllFormatPlugins();
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const KindInfo& info : AllKinds()) files.emplace_back(info.name, Fixture(info.kind));

  const std::filesystem::path wav = ScratchFile("measure-source.wav");
  WriteWav(wav, FixtureSignal(), PcmFormat::S16);
  const std::filesystem::path noInfo = ScratchFile("measure-no-info.mp3");
  const ProcessResult lame = RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-c:a",
                                         "libmp3lame", "-write_xing", "0", noInfo.string()});
  ASSERT_TRUE(lame.Ok()) << lame.err;
  files.emplace_back("mp3 without an Info frame", noInfo);
  // Through a pipe the encoder cannot go back to write the length.
  const ProcessResult piped =
      RunProgram({"ffmpeg", "-v", "error", "-i", wav.string(), "-f", "flac", "pipe:1"});
  ASSERT_TRUE(piped.Ok()) << piped.err;
  const std::filesystem::path openLength = ScratchFile("measure-open-length.flac");
  WriteFile(openLength, piped.out);
  files.emplace_back("flac of open length", openLength);
  for (const Kind kind : {Kind::Mp3Cbr, Kind::Flac16}) {
    const std::string data = ReadFile(Fixture(kind));
    for (const std::size_t keep : {std::size_t{0}, std::size_t{600}, data.size() / 2}) {
      const std::string name = std::string(Describe(kind).name) + " cut to " + std::to_string(keep);
      const std::filesystem::path cut =
          ScratchFile("measure-cut-" + std::to_string(keep) + Fixture(kind).extension().string());
      WriteFile(cut, std::string_view(data).substr(0, keep));
      files.emplace_back(name, cut);
    }
  }
  files.emplace_back("no file", ScratchFile("measure-missing.flac"));

  for (const auto& [name, file] : files) {
    for (const Opener opener : {Opener::Stream, Opener::Flac}) {
      for (const DWORD sampleFlags : {DWORD{0}, BASS_SAMPLE_FLOAT}) {
        SCOPED_TRACE(name + " with " + OpenerName(opener) + (sampleFlags ? ", float" : ""));
        const DWORD full = Open(opener, file, BASS_STREAM_DECODE | sampleFlags);
        const int fullError = BASS_ErrorGetCode();
        const DWORD measured = Open(opener, file, TONMELD_STREAM_MEASURE | sampleFlags);
        const int measuredError = BASS_ErrorGetCode();
        ASSERT_EQ(measured != 0, full != 0)
            << ErrorName(fullError) << " " << ErrorName(measuredError);
        if (!full) {
          EXPECT_EQ(measuredError, fullError);
          continue;
        }
        EXPECT_EQ(BASS_ChannelGetLength(measured, BASS_POS_BYTE),
                  BASS_ChannelGetLength(full, BASS_POS_BYTE));
        BASS_CHANNELINFO a{}, b{};
        ASSERT_TRUE(BASS_ChannelGetInfo(full, &a));
        ASSERT_TRUE(BASS_ChannelGetInfo(measured, &b));
        EXPECT_EQ(b.freq, a.freq);
        EXPECT_EQ(b.chans, a.chans);
        EXPECT_EQ(b.origres, a.origres);
        char buffer[64];
        EXPECT_EQ(BASS_ChannelGetData(measured, buffer, sizeof buffer), static_cast<DWORD>(-1));
        FreeChannel(opener, full);
        FreeChannel(opener, measured);
      }
    }
  }
}

}  // namespace
}  // namespace tonmeld::test
