#include "conversion/OutputCheck.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"
#include "platform/encode/SampleDigest.h"

namespace tonmeld {

bool LosslessOutput(TOutputFormat format) {
  // Every format is named: a new one must say which it is.
  switch (format) {
    case TOutputFormat::ofFlac:
    case TOutputFormat::ofWav:
    case TOutputFormat::ofAlac:
    case TOutputFormat::ofWavPack:
      return true;
    case TOutputFormat::ofMp3:
    case TOutputFormat::ofMp3Vbr:
    case TOutputFormat::ofOpus:
    case TOutputFormat::ofVorbis:
    case TOutputFormat::ofAac:
      return false;
  }
  return false;
}

std::uint64_t LengthTolerance(TOutputFormat format, int rate) {
  switch (format) {
    case TOutputFormat::ofMp3:
    case TOutputFormat::ofMp3Vbr:
      // One MPEG-1 Layer III frame.
      return 1152;
    case TOutputFormat::ofOpus:
      // One 20 ms frame (opusenc's), at the output's rate.
      return static_cast<std::uint64_t>(rate) / 50;
    case TOutputFormat::ofVorbis:
      // One long block.
      return 2048;
    case TOutputFormat::ofAac:
      // The encoder's priming (one 1024-frame block, which the M4A keeps
      // in) and the rest of the last block.
      return 2048;
    case TOutputFormat::ofFlac:
    case TOutputFormat::ofWav:
    case TOutputFormat::ofAlac:
    case TOutputFormat::ofWavPack:
      return 0;
  }
  return 0;
}

TOutputCheck::TOutputCheck(TOutputFormat format)
    : FFormat(format),
      FLossless(LosslessOutput(format)),
      FEncoded(FLossless ? std::make_unique<audio::SampleDigest>() : nullptr) {}

TOutputCheck::~TOutputCheck() = default;

void TOutputCheck::BeginSamples(const TOutputSamples& format) {
  FOutput = format;
  FFrames = 0;
  if (FEncoded) FEncoded->Finish();
}

void TOutputCheck::Samples(const float* samples, std::size_t frames) {
  FFrames += frames;
  if (FEncoded)
    FEncoded->AddEncoded(samples, frames * static_cast<std::size_t>(FOutput.Channels),
                         FOutput.Bits);
}

std::string TOutputCheck::Compare(const std::string& output) {
  // 16-bit outputs as those integers (no conversion to float to pay for);
  // every other output in float, whatever the engine chose, so that 24 bits
  // come back whole.
  const bool asInt16 = FLossless && FOutput.Bits == 16;
  HSTREAM handle = 0;
  try {
    handle = OpenStream(output, (asInt16 ? 0 : BASS_SAMPLE_FLOAT) | BASS_STREAM_DECODE);
  } catch (const std::exception& e) {
    return std::string("the output does not open: ") + e.what();
  }
  const TStreamHandle channel(handle);
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(channel.get(), &info);
  const int channels = static_cast<int>(info.chans);
  const int rate = static_cast<int>(info.freq);
  if (channels <= 0 || rate <= 0) return "the output holds no audio";
  if (FLossless && (channels != FOutput.Channels || rate != FOutput.Rate))
    return std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz decoded, " +
           std::to_string(FOutput.Channels) + " at " + std::to_string(FOutput.Rate) + " Hz encoded";

  std::unique_ptr<audio::SampleDigest> decoded;
  if (FLossless) decoded = std::make_unique<audio::SampleDigest>();
  std::vector<float> block(65536);
  const std::size_t sampleBytes = asInt16 ? sizeof(std::int16_t) : sizeof(float);
  const std::size_t frameBytes = sampleBytes * static_cast<std::size_t>(channels);
  std::uint64_t frames = 0;
  for (;;) {
    const DWORD got = BASS_ChannelGetData(channel.get(), block.data(),
                                          static_cast<DWORD>(block.size() * sizeof(float)));
    if (static_cast<std::int32_t>(got) <= 0) break;
    frames += got / frameBytes;
    if (!decoded) continue;
    if (asInt16)
      decoded->AddDecoded(reinterpret_cast<const std::int16_t*>(block.data()), got / sampleBytes);
    else
      decoded->AddDecoded(block.data(), got / sampleBytes);
  }

  if (FLossless) {
    if (frames != FFrames)
      return std::to_string(frames) + " frames decoded, " + std::to_string(FFrames) + " encoded";
    if (decoded->Finish() != FEncoded->Finish())
      return "the decoded samples differ from those encoded";
    return {};
  }
  // Lossy: the decoded length brought to the output's rate (Opus always
  // decodes at 48 kHz).
  const double asEncoded = static_cast<double>(frames) * FOutput.Rate / rate;
  const double difference = std::fabs(asEncoded - static_cast<double>(FFrames));
  if (difference > static_cast<double>(LengthTolerance(FFormat, FOutput.Rate)))
    return std::to_string(frames) + " frames at " + std::to_string(rate) + " Hz decoded, " +
           std::to_string(FFrames) + " at " + std::to_string(FOutput.Rate) + " Hz encoded";
  return {};
}

}  // namespace tonmeld
