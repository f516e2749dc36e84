#include "tests/support/Fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/Process.h"

namespace tonmeld::test {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// TempDir

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
  owner_ = ::getpid();
}

TempDir::~TempDir() {
  // A forked child (a death test) must not remove its parent's folder.
  if (owner_ != static_cast<long>(::getpid())) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::File(std::string_view name) const { return path_ / fs::path(std::string(name)); }

// ---------------------------------------------------------------------------
// Signal and WAV

Signal MakeTestSignal(std::size_t frames, int rate, int channels) {
  Signal s;
  s.rate = rate;
  s.channels = channels;
  s.samples.resize(frames * static_cast<std::size_t>(channels));
  const double twoPi = 2.0 * std::numbers::pi;
  const double f3 = std::min(5100.0, rate * 0.3);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / rate;
    const double envelope = 0.75 + 0.25 * std::sin(twoPi * 0.7 * t);
    for (int c = 0; c < channels; ++c) {
      // xorshift64: cheap, and identical on every run and machine.
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const double noise = (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.02;
      const double v = envelope * (0.30 * std::sin(twoPi * (220.0 + 110.0 * c) * t + 0.5 * c) +
                                   0.15 * std::sin(twoPi * (1250.0 + 330.0 * c) * t + 1.1 * c)) +
                       0.05 * std::sin(twoPi * f3 * t + 0.3 * c) + noise;
      s.samples[f * channels + c] = v;
    }
  }
  return s;
}

int BitsPerSample(PcmFormat format) {
  switch (format) {
    case PcmFormat::U8:
      return 8;
    case PcmFormat::S16:
      return 16;
    case PcmFormat::S24:
      return 24;
    case PcmFormat::S32:
    case PcmFormat::F32:
      return 32;
  }
  return 0;
}

std::int32_t QuantiseSample(double x, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double v = std::clamp(std::round(x * scale), -scale, scale - 1.0);
  return static_cast<std::int32_t>(v);
}

namespace {

class ByteWriter {
 public:
  void U8(std::uint8_t v) { bytes.push_back(v); }
  void U16(std::uint32_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  void Be16(std::uint32_t v) {
    U8(static_cast<std::uint8_t>(v >> 8));
    U8(static_cast<std::uint8_t>(v));
  }
  void Be32(std::uint32_t v) {
    Be16(v >> 16);
    Be16(v & 0xFFFF);
  }
  void Text(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void Fixed(std::string_view s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) U8(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
  }
  void Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes;
};

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t ChannelMask(int channels) {
  // Masks flac accepts for these channel counts.
  static constexpr std::uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels >= 1 && channels <= 8 ? kMasks[channels] : 0;
}

}  // namespace

void WriteWav(const fs::path& file, const Signal& signal, PcmFormat format, WavLayout layout) {
  const bool isFloat = format == PcmFormat::F32;
  const int bits = BitsPerSample(format);
  const std::uint32_t bytesPerSample = static_cast<std::uint32_t>(bits / 8);
  const std::uint32_t blockAlign = bytesPerSample * static_cast<std::uint32_t>(signal.channels);
  const std::uint32_t frames = static_cast<std::uint32_t>(signal.Frames());
  const std::uint32_t dataSize = frames * blockAlign;
  const bool extensible =
      layout == WavLayout::Extensible ||
      (layout == WavLayout::Auto && ((!isFloat && bits > 16) || signal.channels > 2));

  ByteWriter fmt;
  fmt.U16(extensible ? 0xFFFE : (isFloat ? 3 : 1));
  fmt.U16(static_cast<std::uint32_t>(signal.channels));
  fmt.U32(static_cast<std::uint32_t>(signal.rate));
  fmt.U32(static_cast<std::uint32_t>(signal.rate) * blockAlign);
  fmt.U16(blockAlign);
  fmt.U16(static_cast<std::uint32_t>(bits));
  if (extensible) {
    fmt.U16(22);
    fmt.U16(static_cast<std::uint32_t>(bits));
    fmt.U32(ChannelMask(signal.channels));
    fmt.U16(isFloat ? 3 : 1);
    for (std::uint8_t b :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
      fmt.U8(b);
  } else if (isFloat) {
    fmt.U16(0);
  }

  ByteWriter w;
  const bool fact = isFloat;
  const std::uint32_t pad = dataSize & 1;
  w.Text("RIFF");
  w.U32(4 + 8 + static_cast<std::uint32_t>(fmt.bytes.size()) + (fact ? 12 : 0) + 8 + dataSize +
        pad);
  w.Text("WAVE");
  w.Text("fmt ");
  w.U32(static_cast<std::uint32_t>(fmt.bytes.size()));
  w.bytes.insert(w.bytes.end(), fmt.bytes.begin(), fmt.bytes.end());
  if (fact) {
    w.Text("fact");
    w.U32(4);
    w.U32(frames);
  }
  w.Text("data");
  w.U32(dataSize);
  w.bytes.reserve(w.bytes.size() + dataSize + pad);
  for (double x : signal.samples) {
    switch (format) {
      case PcmFormat::U8:
        w.U8(static_cast<std::uint8_t>(QuantiseSample(x, 8) + 128));
        break;
      case PcmFormat::F32: {
        const float f = static_cast<float>(x);
        std::uint32_t u;
        static_assert(sizeof u == sizeof f);
        std::memcpy(&u, &f, sizeof u);
        w.U32(u);
        break;
      }
      default:
        w.Le(static_cast<std::uint32_t>(QuantiseSample(x, bits)), bits / 8);
        break;
    }
  }
  if (pad) w.U8(0);
  WriteBytes(file, w.bytes);
}

// ---------------------------------------------------------------------------
// Tracker module and MIDI

void WriteTrackerModule(const fs::path& file) {
  constexpr int kRows = 64;
  constexpr int kChannels = 4;
  constexpr int kCycle = 32;  // sample bytes per square-wave cycle

  ByteWriter w;
  w.Fixed("tonmeld test", 20);
  for (int i = 0; i < 31; ++i) {
    if (i == 0) {
      w.Fixed("square", 22);
      w.Be16(kCycle / 2);  // length in words
      w.U8(0);             // finetune
      w.U8(64);            // volume
      w.Be16(0);           // loop start in words
      w.Be16(kCycle / 2);  // loop length in words: the whole cycle repeats
    } else {
      w.Fixed("", 22);
      w.Be16(0);
      w.U8(0);
      w.U8(0);
      w.Be16(0);
      w.Be16(1);  // "no loop"
    }
  }
  w.U8(1);           // song length: one order
  w.U8(127);         // restart position, by convention
  w.Fixed("", 128);  // order table: pattern 0 only
  w.Text("M.K.");

  std::vector<std::uint8_t> pattern(kRows * kChannels * 4, 0);
  auto cell = [&](int row, int channel, int period, int sample, int effect, int param) {
    std::uint8_t* c = &pattern[(row * kChannels + channel) * 4];
    c[0] = static_cast<std::uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F));
    c[1] = static_cast<std::uint8_t>(period & 0xFF);
    c[2] = static_cast<std::uint8_t>(((sample & 0x0F) << 4) | (effect & 0x0F));
    c[3] = static_cast<std::uint8_t>(param);
  };
  cell(0, 0, 428, 1, 0, 0);    // C
  cell(0, 1, 339, 1, 0, 0);    // E
  cell(0, 3, 0, 0, 0xF, 6);    // speed 6: 0.12 s per row at 125 BPM
  cell(4, 0, 285, 1, 0, 0);    // G
  cell(8, 0, 254, 1, 0, 0);    // A
  cell(8, 1, 214, 1, 0, 0);    // C, an octave up
  cell(12, 0, 339, 1, 0, 0);   // E
  cell(12, 1, 0, 0, 0xC, 32);  // channel 1 at half volume
  cell(15, 3, 0, 0, 0xD, 0);   // pattern break: the song ends after row 15
  w.bytes.insert(w.bytes.end(), pattern.begin(), pattern.end());

  for (int i = 0; i < kCycle; ++i) w.U8(static_cast<std::uint8_t>(i < kCycle / 2 ? 48 : -48));
  WriteBytes(file, w.bytes);
}

void WriteMidiFile(const fs::path& file) {
  ByteWriter track;
  const std::uint8_t events[] = {
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo: 500000 us per quarter
      0x00, 0xC0, 0x00,                                // program: piano
      0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40,  // C4 for a quarter
      0x00, 0x90, 0x40, 0x64, 0x60, 0x80, 0x40, 0x40,  // E4
      0x00, 0x90, 0x43, 0x64, 0x60, 0x80, 0x43, 0x40,  // G4
      0x00, 0xFF, 0x2F, 0x00,                          // end of track
  };
  ByteWriter w;
  w.Text("MThd");
  w.Be32(6);
  w.Be16(0);   // format 0
  w.Be16(1);   // one track
  w.Be16(96);  // ticks per quarter note
  w.Text("MTrk");
  w.Be32(sizeof events);
  w.bytes.insert(w.bytes.end(), std::begin(events), std::end(events));
  WriteBytes(file, w.bytes);
}

// ---------------------------------------------------------------------------
// ASF

std::array<std::uint8_t, 16> AsfGuid(std::string_view text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex.push_back(c);
  if (hex.size() != 32) throw std::invalid_argument("bad GUID " + std::string(text));
  std::array<std::uint8_t, 16> plain{};
  for (int i = 0; i < 16; ++i)
    plain[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  // The first three fields are stored little-endian, the last eight bytes as written.
  std::array<std::uint8_t, 16> out{};
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = plain[order[i]];
  return out;
}

void InsertAsfHeaderObject(const fs::path& in, const fs::path& out, std::string_view guid,
                           std::span<const std::uint8_t> body, AsfPlace place) {
  std::vector<std::uint8_t> bytes = ReadBytes(in);
  const auto headerGuid = AsfGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
  if (bytes.size() < 30 || !std::equal(headerGuid.begin(), headerGuid.end(), bytes.begin()))
    throw std::runtime_error(in.string() + " is no ASF file");
  auto get = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[at + i];
    return v;
  };
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint64_t headerSize = get(16, 8);
  const std::uint64_t count = get(24, 4);
  if (headerSize < 30 || headerSize > bytes.size())
    throw std::runtime_error(in.string() + ": bad ASF header size");

  ByteWriter object;
  const auto id = AsfGuid(guid);
  object.bytes.assign(id.begin(), id.end());
  object.U64(24 + body.size());
  object.bytes.insert(object.bytes.end(), body.begin(), body.end());

  put(16, headerSize + object.bytes.size(), 8);
  put(24, count + 1, 4);
  const std::size_t at = place == AsfPlace::First ? 30 : static_cast<std::size_t>(headerSize);
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), object.bytes.begin(),
               object.bytes.end());
  WriteBytes(out, bytes);
}

// ---------------------------------------------------------------------------
// DSF: a "DSD " chunk (28 bytes), an "fmt " chunk (52 bytes) and a "data"
// chunk; numbers little-endian; each channel's bits in blocks of 4096 bytes,
// the channels' blocks one after the other, the first sample in a byte's
// lowest bit (1 is +, 0 is -); the last blocks padded with zeros.

void WriteDsf(const fs::path& file, const Signal& signal) {
  constexpr std::uint32_t kBlock = 4096;
  constexpr int kRatio = 64;
  const auto channels = static_cast<std::uint32_t>(signal.channels);
  if (channels < 1 || channels > 2) throw std::invalid_argument("WriteDsf: 1 or 2 channels");
  const std::uint64_t samples = static_cast<std::uint64_t>(signal.Frames()) * kRatio;
  const std::uint64_t bytesPerChannel = (samples + 7) / 8;
  const std::uint64_t blocks = (bytesPerChannel + kBlock - 1) / kBlock;
  std::vector<std::uint8_t> bits(blocks * kBlock * channels, 0);
  for (std::uint32_t c = 0; c < channels; ++c) {
    double i1 = 0, i2 = 0, y = 0;
    for (std::uint64_t n = 0; n < samples; ++n) {
      const double x = 0.5 * signal.At(static_cast<std::size_t>(n / kRatio), static_cast<int>(c));
      i1 += x - y;
      i2 += i1 - y;
      y = i2 >= 0 ? 1.0 : -1.0;
      if (y > 0) {
        const std::uint64_t byte = n / 8;
        bits[(byte / kBlock * channels + c) * kBlock + byte % kBlock] |=
            static_cast<std::uint8_t>(1u << (n % 8));
      }
    }
  }
  std::string out;
  const auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint64_t dataSize = 12 + bits.size();
  out += "DSD ";
  put(28, 8);
  put(28 + 52 + dataSize, 8);
  put(0, 8);  // no metadata chunk
  out += "fmt ";
  put(52, 8);
  put(1, 4);                      // format version
  put(0, 4);                      // DSD raw
  put(channels == 2 ? 2 : 1, 4);  // channel type: stereo or mono
  put(channels, 4);
  put(44100 * kRatio, 4);  // sampling frequency
  put(1, 4);               // bits per sample, LSB first
  put(samples, 8);         // per channel
  put(kBlock, 4);
  put(0, 4);
  out += "data";
  put(dataSize, 8);
  out.append(reinterpret_cast<const char*>(bits.data()), bits.size());
  WriteFile(file, out);
}

// ---------------------------------------------------------------------------
// Fixture cache

namespace {

const std::vector<KindInfo> kKinds = {
    {Kind::Wav8, "Wav8", "wav8.wav", true, true, PcmFormat::U8},
    {Kind::Wav16, "Wav16", "wav16.wav", true, true, PcmFormat::S16},
    {Kind::Wav24, "Wav24", "wav24.wav", true, true, PcmFormat::S24},
    {Kind::Wav32, "Wav32", "wav32.wav", true, true, PcmFormat::S32},
    {Kind::WavFloat, "WavFloat", "wavfloat.wav", true, true, PcmFormat::F32},
    {Kind::Aiff16, "Aiff16", "aiff16.aiff", true, true, PcmFormat::S16},
    {Kind::Flac16, "Flac16", "flac16.flac", true, true, PcmFormat::S16},
    {Kind::Flac24, "Flac24", "flac24.flac", true, true, PcmFormat::S24},
    {Kind::AlacM4a, "AlacM4a", "alac.m4a", true, true, PcmFormat::S16},
    {Kind::WavPack, "WavPack", "wavpack24.wv", true, true, PcmFormat::S24},
    {Kind::Ape, "Ape", "tagged-1s-mono.ape", false, true, PcmFormat::S16},
    {Kind::Mp1, "Mp1", "layer1-44k-stereo.mp1", false, false, PcmFormat::S16},
    {Kind::Mp2, "Mp2", "mp2.mp2", true, false, PcmFormat::S16},
    {Kind::Mp3Cbr, "Mp3Cbr", "cbr128.mp3", true, false, PcmFormat::S16},
    {Kind::Mp3Vbr, "Mp3Vbr", "vbr-v2.mp3", true, false, PcmFormat::S16},
    {Kind::Vorbis, "Vorbis", "vorbis.ogg", true, false, PcmFormat::S16},
    {Kind::AacM4a, "AacM4a", "aac.m4a", true, false, PcmFormat::S16},
    {Kind::AacAdts, "AacAdts", "aac-adts.aac", true, false, PcmFormat::S16},
    {Kind::Wma, "Wma", "wmav2.wma", true, false, PcmFormat::S16},
    {Kind::OpusInOgg, "OpusInOgg", "opus.ogg", true, false, PcmFormat::S16},
    {Kind::Opus, "Opus", "opus.opus", true, false, PcmFormat::S16},
    {Kind::Speex, "Speex", "speex.spx", true, false, PcmFormat::S16},
    {Kind::Musepack, "Musepack", "musepack.mpc", true, false, PcmFormat::S16},
    {Kind::Tta, "Tta", "tta16.tta", true, true, PcmFormat::S16},
    {Kind::Caf, "Caf", "alac16.caf", true, true, PcmFormat::S16},
    {Kind::Dsf, "Dsf", "dsd64.dsf", true, false, PcmFormat::F32},
    {Kind::Module, "Module", "square.mod", false, false, PcmFormat::S16},
    {Kind::Midi, "Midi", "notes.mid", false, false, PcmFormat::S16},
};

std::recursive_mutex g_mutex;

TempDir& CacheDir() {
  static TempDir dir("tonmeld-fixtures");
  return dir;
}

void Run(const std::vector<std::string>& argv) {
  const ProcessResult r = RunProgram(argv);
  if (!r.Ok()) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    throw std::runtime_error("fixture command failed (" + std::to_string(r.exitStatus) +
                             "): " + command + "\n" + r.startError + r.err);
  }
}

std::vector<std::string> Ffmpeg(const fs::path& in, std::vector<std::string> codecArgs,
                                const fs::path& out) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                   "error",  "-y",       "-i",           in.string()};
  argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
  argv.push_back(out.string());
  return argv;
}

void Make(Kind kind, const fs::path& out) {
  auto wav = [](Kind k) { return Fixture(k).string(); };
  switch (kind) {
    case Kind::Wav8:
      return WriteWav(out, FixtureSignal(), PcmFormat::U8);
    case Kind::Wav16:
      return WriteWav(out, FixtureSignal(), PcmFormat::S16);
    case Kind::Wav24:
      return WriteWav(out, FixtureSignal(), PcmFormat::S24);
    case Kind::Wav32:
      return WriteWav(out, FixtureSignal(), PcmFormat::S32);
    case Kind::WavFloat:
      return WriteWav(out, FixtureSignal(), PcmFormat::F32);
    case Kind::Aiff16:
      return Run({"sox", wav(Kind::Wav16), out.string()});
    case Kind::Flac16:
      return Run({"flac", "-s", "-f", "-o", out.string(), wav(Kind::Wav16)});
    case Kind::Flac24:
      return Run({"flac", "-s", "-f", "-o", out.string(), wav(Kind::Wav24)});
    case Kind::AlacM4a:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "alac"}, out));
    case Kind::WavPack:
      return Run({"wavpack", "-q", "-y", wav(Kind::Wav24), "-o", out.string()});
    case Kind::Ape:
    case Kind::Mp1:
      fs::copy_file(StoredFixture(Describe(kind).fileName), out,
                    fs::copy_options::overwrite_existing);
      fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
      return;
    case Kind::Mp2:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "mp2", "-b:a", "192k"}, out));
    case Kind::Mp3Cbr:
      return Run({"lame", "--quiet", "--cbr", "-b", "128", wav(Kind::Wav16), out.string()});
    case Kind::Mp3Vbr:
      return Run({"lame", "--quiet", "-V", "2", wav(Kind::Wav16), out.string()});
    case Kind::Vorbis:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "libvorbis", "-q:a", "4"}, out));
    case Kind::AacM4a:
    case Kind::AacAdts:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "aac", "-b:a", "128k"}, out));
    case Kind::Wma:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "wmav2", "-b:a", "128k"}, out));
    case Kind::OpusInOgg:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "libopus", "-ar", "48000", "-f", "ogg"}, out));
    case Kind::Opus:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "libopus", "-ar", "48000"}, out));
    case Kind::Speex:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "libspeex", "-ar", "16000"}, out));
    case Kind::Musepack:
      return Run({"mpcenc", "--silent", "--overwrite", wav(Kind::Wav16), out.string()});
    case Kind::Tta:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "tta"}, out));
    case Kind::Caf:
      return Run(Ffmpeg(wav(Kind::Wav16), {"-c:a", "alac", "-f", "caf"}, out));
    case Kind::Dsf:
      return WriteDsf(out, FixtureSignal());
    case Kind::Module:
      return WriteTrackerModule(out);
    case Kind::Midi:
      return WriteMidiFile(out);
  }
}

}  // namespace

const std::vector<KindInfo>& AllKinds() { return kKinds; }

const KindInfo& Describe(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k;
  throw std::invalid_argument("unknown fixture kind");
}

const Signal& FixtureSignal() {
  static const Signal signal = MakeTestSignal(kFixtureFrames);
  return signal;
}

const fs::path& Fixture(Kind kind) {
  std::lock_guard lock(g_mutex);
  static std::map<Kind, fs::path> made;
  if (auto it = made.find(kind); it != made.end()) return it->second;
  const fs::path out = CacheDir().File(Describe(kind).fileName);
  Make(kind, out);
  if (!fs::is_regular_file(out) || fs::file_size(out) == 0)
    throw std::runtime_error("fixture " + out.string() + " was not made");
  return made.emplace(kind, out).first->second;
}

bool FfmpegHasEncoder(std::string_view encoder) {
  std::lock_guard lock(g_mutex);
  static const std::string list = RunProgram({"ffmpeg", "-hide_banner", "-encoders"}).out;
  // Lines look like " A..... libopus              libopus Opus (codec opus)".
  std::size_t at = 0;
  while ((at = list.find(encoder, at)) != std::string::npos) {
    const bool startsWord = at > 0 && list[at - 1] == ' ';
    const std::size_t end = at + encoder.size();
    const bool endsWord = end < list.size() && list[end] == ' ';
    if (startsWord && endsWord) return true;
    at = end;
  }
  return false;
}

fs::path StoredFixture(std::string_view name) {
  return (fs::path(TONMELD_STORED_FIXTURES) / fs::path(std::string(name))).lexically_normal();
}

fs::path ScratchFile(std::string_view name) {
  static std::atomic<int> counter{0};
  return CacheDir().File("scratch" + std::to_string(++counter) + "-" + std::string(name));
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

void WriteFile(const std::filesystem::path& file, std::string_view content) {
  std::ofstream(file, std::ios::binary) << content;
}

}  // namespace tonmeld::test
