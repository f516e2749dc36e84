#include "tests/platform/LayerTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/Process.h"

namespace tonmeld::test {

void LayerTest::SetUp() {
  BASS_PluginFree(0);
  ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << ErrorName(BASS_ErrorGetCode());
}

void LayerTest::TearDown() {
  BASS_Free();
  BASS_PluginFree(0);
}

const char* OpenerName(Opener opener) {
  switch (opener) {
    case Opener::Stream:
      return "StreamCreateFile";
    case Opener::Wma:
      return "WMA_StreamCreateFile";
    case Opener::Ape:
      return "APE_StreamCreateFile";
    case Opener::Flac:
      return "FLAC_StreamCreateFile";
    case Opener::Music:
      return "MusicLoad";
  }
  return "?";
}

DWORD Open(Opener opener, const std::filesystem::path& file, DWORD flags) {
  const std::string name = file.string();
  const void* p = name.c_str();
  switch (opener) {
    case Opener::Stream:
      return BASS_StreamCreateFile(FALSE, p, 0, 0, flags);
    case Opener::Wma:
      return BASS_WMA_StreamCreateFile(FALSE, p, 0, 0, flags);
    case Opener::Ape:
      return BASS_APE_StreamCreateFile(FALSE, p, 0, 0, flags);
    case Opener::Flac:
      return BASS_FLAC_StreamCreateFile(FALSE, p, 0, 0, flags);
    case Opener::Music:
      return BASS_MusicLoad(FALSE, p, 0, 0, flags, 0);
  }
  return 0;
}

BOOL FreeChannel(Opener opener, DWORD handle) {
  return opener == Opener::Music ? BASS_MusicFree(handle) : BASS_StreamFree(handle);
}

bool LoadPlugin(const char* name) {
  return BASS_PluginLoad(name, 0) != 0 || BASS_ErrorGetCode() == BASS_ERROR_ALREADY;
}

void LoadAllFormatPlugins() {
  for (const char* name : {"bass_aac.dll", "bass_alac.dll", "bass_ape.dll", "bassflac.dll",
                           "basswma.dll", "basswv.dll"})
    ASSERT_TRUE(LoadPlugin(name)) << name << ": " << ErrorName(BASS_ErrorGetCode());
}

std::string ErrorName(int code) {
  const char* name = "?";
  switch (code) {
    case BASS_OK:
      name = "OK";
      break;
    case BASS_ERROR_MEM:
      name = "MEM";
      break;
    case BASS_ERROR_FILEOPEN:
      name = "FILEOPEN";
      break;
    case BASS_ERROR_HANDLE:
      name = "HANDLE";
      break;
    case BASS_ERROR_POSITION:
      name = "POSITION";
      break;
    case BASS_ERROR_INIT:
      name = "INIT";
      break;
    case BASS_ERROR_ALREADY:
      name = "ALREADY";
      break;
    case BASS_ERROR_ILLTYPE:
      name = "ILLTYPE";
      break;
    case BASS_ERROR_ILLPARAM:
      name = "ILLPARAM";
      break;
    case BASS_ERROR_DEVICE:
      name = "DEVICE";
      break;
    case BASS_ERROR_NOTAVAIL:
      name = "NOTAVAIL";
      break;
    case BASS_ERROR_FILEFORM:
      name = "FILEFORM";
      break;
    case BASS_ERROR_CODEC:
      name = "CODEC";
      break;
    case BASS_ERROR_ENDED:
      name = "ENDED";
      break;
    case BASS_ERROR_WMA_DRM:
      name = "WMA_DRM";
      break;
    default:
      break;
  }
  return std::string("error ") + std::to_string(code) + " (" + name + ")";
}

namespace {

std::size_t FrameBytes(DWORD handle) {
  BASS_CHANNELINFO info{};
  if (!BASS_ChannelGetInfo(handle, &info)) return 0;
  return info.chans * ((info.flags & BASS_SAMPLE_FLOAT) ? 4 : 2);
}

constexpr DWORD kEnded = static_cast<DWORD>(-1);

}  // namespace

std::vector<std::uint8_t> ReadToEnd(DWORD handle, DWORD chunkBytes) {
  std::vector<std::uint8_t> all;
  const std::size_t frameBytes = FrameBytes(handle);
  EXPECT_GT(frameBytes, 0u);
  if (frameBytes == 0) return all;
  std::vector<std::uint8_t> buffer(chunkBytes);
  for (int calls = 0;; ++calls) {
    const DWORD active = BASS_ChannelIsActive(handle);
    const DWORD got = BASS_ChannelGetData(handle, buffer.data(), chunkBytes);
    if (got == kEnded) {
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED) << ErrorName(BASS_ErrorGetCode());
      EXPECT_EQ(active, BASS_ACTIVE_STOPPED) << "active although no data remained";
      EXPECT_GT(calls, 0) << "no data at all";
      break;
    }
    EXPECT_EQ(active, BASS_ACTIVE_PLAYING) << "stopped although data remained";
    EXPECT_LE(got, chunkBytes);
    EXPECT_EQ(got % frameBytes, 0u) << "a partial frame";
    if (got == 0 || got > chunkBytes) {
      ADD_FAILURE() << "GetData returned " << got << " bytes";
      break;
    }
    all.insert(all.end(), buffer.begin(), buffer.begin() + got);
  }
  EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(BASS_ChannelGetData(handle, buffer.data(), chunkBytes), kEnded) << "data after the end";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  return all;
}

std::vector<std::uint8_t> ReadBytes(DWORD handle, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes);
  std::size_t done = 0;
  while (done < bytes) {
    const DWORD got =
        BASS_ChannelGetData(handle, out.data() + done, static_cast<DWORD>(bytes - done));
    if (got == kEnded || got == 0) break;
    done += got;
  }
  out.resize(done);
  return out;
}

std::vector<std::int16_t> AsInt16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::vector<float> AsFloat(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

std::vector<float> Samples(const std::vector<std::uint8_t>& bytes, bool isFloat) {
  if (isFloat) return AsFloat(bytes);
  std::vector<float> out;
  out.reserve(bytes.size() / 2);
  for (const std::int16_t s : AsInt16(bytes)) out.push_back(s / 32768.0f);
  return out;
}

float ExpectedFloat(PcmFormat format, double x) {
  switch (format) {
    case PcmFormat::U8:
      return static_cast<float>(QuantiseSample(x, 8)) / 128.0f;
    case PcmFormat::S16:
      return static_cast<float>(QuantiseSample(x, 16)) / 32768.0f;
    case PcmFormat::S24:
      return static_cast<float>(QuantiseSample(x, 24)) / 8388608.0f;
    case PcmFormat::S32:
      // Every 32-bit value rounds to the nearest float; the scaling is exact.
      return static_cast<float>(static_cast<double>(QuantiseSample(x, 32)) / 2147483648.0);
    case PcmFormat::F32:
      return static_cast<float>(x);
  }
  return 0;
}

std::int32_t ExpectedInt16(PcmFormat format, double x) {
  switch (format) {
    case PcmFormat::U8:
      return QuantiseSample(x, 8) * 256;
    case PcmFormat::S16:
      return QuantiseSample(x, 16);
    case PcmFormat::S24:
      return static_cast<std::int32_t>(std::floor(QuantiseSample(x, 24) / 256.0));
    case PcmFormat::S32:
      return static_cast<std::int32_t>(std::floor(QuantiseSample(x, 32) / 65536.0));
    case PcmFormat::F32:
      return static_cast<std::int32_t>(
          std::clamp(std::floor(static_cast<float>(x) * 32768.0), -32768.0, 32767.0));
  }
  return 0;
}

int Int16Tolerance(PcmFormat format) {
  // Reducing to 16 bits may truncate or round.
  return format == PcmFormat::U8 || format == PcmFormat::S16 ? 0 : 1;
}

Match CompareAligned(const std::vector<float>& decoded, const std::vector<float>& reference,
                     int channels, long maxLag) {
  const long decFrames = static_cast<long>(decoded.size()) / channels;
  const long refFrames = static_cast<long>(reference.size()) / channels;
  // Correlate a window from the middle of the reference against the decoded
  // signal shifted by each lag; the signal's tones do not repeat within it.
  const long window = std::min<long>(4096, refFrames / 4);
  const long start = refFrames / 3;
  Match best;
  double bestScore = -1;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    if (start + lag < 0 || start + lag + window > decFrames) continue;
    const float* r = reference.data() + start * channels;
    const float* d = decoded.data() + (start + lag) * channels;
    double dot = 0, energy = 0;
    for (long i = 0; i < window * channels; ++i) {
      dot += static_cast<double>(r[i]) * d[i];
      energy += static_cast<double>(d[i]) * d[i];
    }
    const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
    if (score > bestScore) {
      bestScore = score;
      best.lag = lag;
    }
  }
  // Codec start-up and end effects are not what this measures.
  const long margin = 2048;
  double signal = 0, noise = 0;
  for (long f = margin; f < refFrames - margin; ++f) {
    const long g = f + best.lag;
    if (g < 0 || g >= decFrames) continue;
    for (int c = 0; c < channels; ++c) {
      const double r = reference[f * channels + c];
      const double e = decoded[g * channels + c] - r;
      signal += r * r;
      noise += e * e;
    }
  }
  best.snrDb = noise > 0 ? 10.0 * std::log10(signal / noise) : 200.0;
  return best;
}

std::vector<float> SignalAsFloat(const Signal& signal) {
  return std::vector<float>(signal.samples.begin(), signal.samples.end());
}

std::vector<std::uint8_t> FfmpegDecode(const std::filesystem::path& file, bool int16) {
  const ProcessResult r = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                      "-i", file.string(), "-f", int16 ? "s16le" : "f32le", "-"});
  EXPECT_TRUE(r.Ok()) << r.startError << r.err;
  return std::vector<std::uint8_t>(r.out.begin(), r.out.end());
}

double Rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace tonmeld::test
