// The layer's effects (peaking equalizer, volume, compressor) and the chain
// that runs them, measured through decode channels against references
// computed here in double precision and by FFmpeg's filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
// Both tests that read or set the SSE control register, together with CsrScope, are compiled under
// this macro, so on targets without SSE2 they drop out of the binary.
#define TONMELD_TEST_MXCSR 1
#endif

#include "platform/AudioLibrary.h"
#include "platform/dsp/Biquads.h"
#include "platform/dsp/Effects.h"
#include "tests/platform/LayerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;

// Sizes kCentres and kMixedGains, which are read with the same index: band b has centre
// kCentres[b] and gain kMixedGains[b].
constexpr int kBandCount = 15;
// The equalizer's band centres (Hz) and width: the float nearest 2/3 octave,
// as the equalizer passes it.
constexpr std::array<float, kBandCount> kCentres = {30,   50,   75,   120,  190,  300,   480,  760,
                                                    1200, 1900, 3000, 4800, 7600, 12000, 19000};
constexpr float kWidth = 2.0f / 3;
// A realistic setting with every band in use: boosts and cuts alternate.
constexpr std::array<float, kBandCount> kMixedGains = {12, -6, 6, -12, 12, -6, 6, -12,
                                                       12, -6, 6, -12, 12, -6, 6};
// As an amplitude factor this is 10^(-4/20), about 0.631. It is applied ahead of the bands to
// leave room for their boosts.
constexpr double kPreampDb = -4;
// The equalizer's fixed compressor.
constexpr BASS_BFX_COMPRESSOR2 kCompressor = {0.0f, -15.0f, 2.0f, 10.0f, 200.0f, BASS_BFX_CHANALL};

// Largest allowed difference from a reference, of full scale.
constexpr double kTolerance = 1e-5;
// BASS_ChannelGetData returns this instead of a byte count when it has no data to give. It has to
// be tested before the result is used as a length.
constexpr DWORD kEnded = static_cast<DWORD>(-1);

// Amplitude decibels, 20 dB per factor of ten: -6 dB gives about 0.501 and +12 dB about 3.98.
double FromDb(double db) { return std::pow(10.0, db / 20); }
// Inverse of FromDb. The argument has to be positive: zero gives minus infinity and a negative
// ratio gives NaN.
double ToDb(double gain) { return 20 * std::log10(gain); }

// For RecordProperty: a few significant digits, small values included.
std::string ShortNumber(double value, int digits = 3) {
  // With the stream's default notation, precision counts significant digits, so 0.0000123456 comes
  // out as 1.23e-05. A fixed number of decimals would lose errors this small.
  std::ostringstream out;
  out.precision(digits);
  out << value;
  return out.str();
}

// ---------------------------------------------------------------------------
// Signals.

template <class F>
Signal Generate(int rate, int channels, std::size_t frames, F&& sample) {
  // Calls sample(frame, channel) once per sample, frame by frame with the channels innermost.
  // Generators that carry state, such as the one in WhiteNoise, depend on this order to be
  // repeatable.
  Signal s;
  s.rate = rate;
  s.channels = channels;
  s.samples.resize(frames * static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < frames; ++f)
    for (int ch = 0; ch < channels; ++ch) s.samples[f * channels + ch] = sample(f, ch);
  return s;
}

// Uniform white noise within +-peak, the same for the same arguments.
Signal WhiteNoise(int rate, int channels, std::size_t frames, double peak,
                  std::uint64_t seed = 0x2545F4914F6CDD1Dull) {
  // The state of an xorshift generator, advanced once per sample. The seed must not be zero,
  // because shifts and exclusive-ors of zero stay zero and the signal would then be constant.
  std::uint64_t state = seed;
  return Generate(rate, channels, frames, [&](std::size_t, int) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The top 53 bits divided by 2^53 (9007199254740992) give an exact double in [0, 1); times 2
    // minus 1 moves it to [-1, 1), and peak scales that.
    return (static_cast<double>(state >> 11) / 9007199254740992.0 * 2 - 1) * peak;
  });
}

// Computed from the frame index rather than accumulated, so no rounding error builds up over a
// long signal. With frame 1 the result is the angular frequency per sample, e.g. about 0.1425 rad
// for 1000 Hz at 44100 Hz.
double SinePhase(double frequency, std::size_t frame, double rate) {
  return 2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate;
}

// A sine whose peak level (dBFS) steps at the given times, the phase running on.
struct Step {
  // The step takes effect at the first frame at or after this time. Steps must be listed in
  // ascending time, because SteppedSine lets the last one that has been reached win.
  double fromSeconds;
  double dbfs;
};
Signal SteppedSine(int rate, int channels, double seconds, double frequency,
                   std::initializer_list<Step> steps) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  return Generate(rate, channels, frames, [&](std::size_t f, int) {
    // The level before the first step: an amplitude of 1e-15, which is silence for practical
    // purposes.
    double db = -300;
    for (const Step& s : steps)
      if (static_cast<double>(f) >= s.fromSeconds * rate) db = s.dbfs;
    // The phase does not depend on the steps, so a step changes the amplitude alone and causes no
    // jump in phase.
    return FromDb(db) * std::sin(SinePhase(frequency, f, rate));
  });
}

// The amplitude of one channel's component at `frequency` over frames
// [from, to), by a least-squares fit of a sine and a cosine.
double ToneAmplitude(std::span<const float> s, int channels, int channel, double rate,
                     double frequency, std::size_t from, std::size_t to) {
  // Sums for the normal equations of fitting y = p * sin + q * cos. Keeping the cross term sc
  // makes the fit right even when the window does not hold a whole number of periods.
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  for (std::size_t f = from; f < to; ++f) {
    const double phase = SinePhase(frequency, f, rate);
    const double si = std::sin(phase), co = std::cos(phase);
    const double y = s[f * channels + channel];
    ss += si * si;
    cc += co * co;
    sc += si * co;
    ys += y * si;
    yc += y * co;
  }
  // Cramer's rule for the two coefficients; hypot turns them into an amplitude that does not
  // depend on phase. The determinant is zero for an empty window or at 0 Hz, so callers must pass
  // a real window and frequency.
  const double det = ss * cc - sc * sc;
  return std::hypot((ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det);
}

// Largest |a[i] - b[i]|; infinite when the lengths differ.
template <class A, class B>
double MaxAbsDiff(const A& a, const B& b) {
  // Infinity exceeds any tolerance, so a check of the form "difference <= tolerance" also catches
  // output of the wrong length.
  if (std::size(a) != std::size(b)) return std::numeric_limits<double>::infinity();
  double worst = 0;
  for (std::size_t i = 0; i < std::size(a); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
  return worst;
}

// Accepts float and double containers as well as spans. An empty range gives 0.
template <class T>
double Peak(const T& samples) {
  double peak = 0;
  for (const auto x : samples) peak = std::max(peak, std::fabs(static_cast<double>(x)));
  return peak;
}

// A separate check is needed because Peak passes over NaN: std::max keeps its first argument when
// the comparison is false, and comparisons with NaN are false.
bool AllFinite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
}

// ---------------------------------------------------------------------------
// References.

struct Biquad {
  // The feedback terms are subtracted: y = b0*x + b1*x1 + b2*x2 - a1*y1 - a2*y2. Both forms in
  // ReferenceEq::Run use this sign convention.
  double b0, b1, b2, a1, a2;  // normalised by a0
};

// The audio EQ cookbook's peaking filter, bandwidth in octaves (with the
// w0/sin(w0) term), straight from the formula.
Biquad Peaking(double rate, double centre, double gainDb, double octaves) {
  // Divided by 40 rather than 20 because the gain at the centre is a squared: +12 dB gives a =
  // 1.995 and a*a = 3.98. Negating the gain turns a into 1/a, which swaps numerator and
  // denominator, so a cut is the exact inverse of the equal boost.
  const double a = std::pow(10.0, gainDb / 40);
  const double w0 = 2 * std::numbers::pi * centre / rate;
  // sin(w0) is a divisor here and reaches zero at the Nyquist frequency, so the centre must lie
  // strictly between 0 and rate/2. SetBand checks the upper limit before it calls this.
  const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
  const double a0 = 1 + alpha / a;
  return {(1 + alpha * a) / a0, -2 * std::cos(w0) / a0, (1 - alpha * a) / a0,
          -2 * std::cos(w0) / a0, (1 - alpha / a) / a0};
}

// A volume followed by a cascade of peaking bands in index order, in double
// precision, one band over the whole block at a time. Bands at 0 dB or at or
// above the Nyquist frequency are left out; a band that comes in starts from
// rest; a band whose coefficients change keeps its state.
class ReferenceEq {
 public:
  // Direct form I keeps past inputs and outputs; transposed direct form II
  // keeps the two partial sums the layer keeps, which matters only when
  // coefficients change while a signal runs.
  enum class Form { kDirectI, kTransposedII };

  // Starts with volume 1 and no bands, so Run returns its input unchanged until something is set.
  ReferenceEq(int rate, int channels, Form form = Form::kDirectI)
      : rate_(rate), channels_(channels), form_(form) {}

  // Takes a linear factor, not decibels. It applies from the next call of Run and is not smoothed.
  void SetVolume(double volume) { volume_ = volume; }

  // May be called between two Run calls to change a running filter; the new settings then hold
  // from the first frame of the next Run.
  void SetBand(std::size_t band, double centre, double gainDb, double octaves = kWidth) {
    // Indices skipped by the growth become inactive stages, so setting band 9 first leaves 0 to 8
    // without effect.
    if (band >= bands_.size()) bands_.resize(band + 1);
    Stage& b = bands_[band];
    // Dividing by 2.0 keeps the half for odd rates. The comparison is strict: at 24000 Hz a 12000
    // Hz band is left out, at 44100 Hz it is in.
    const bool active = gainDb != 0 && centre < rate_ / 2.0;
    // State is cleared only on the change from inactive to active. A band that stays active keeps
    // it, which is what makes a gain change continue the running signal.
    if (active && !b.active) b.state.assign(static_cast<std::size_t>(channels_), {});
    b.active = active;
    if (active) b.c = Peaking(rate_, centre, gainDb, octaves);
  }

  std::vector<double> Run(std::span<const float> in) {
    // Widened to double before the volume is applied, so that the reference's own rounding stays
    // far below kTolerance.
    std::vector<double> out(in.begin(), in.end());
    for (double& x : out) x *= volume_;
    const std::size_t frames = out.size() / static_cast<std::size_t>(channels_);
    // Works in place: the output of one band is the input of the next. Taking a whole block per
    // band gives the same result as going sample by sample through the cascade, because each band
    // depends on past samples alone and its state carries over between calls.
    for (Stage& b : bands_) {
      if (!b.active) continue;
      for (int ch = 0; ch < channels_; ++ch) {
        std::array<double, 4>& s = b.state[static_cast<std::size_t>(ch)];
        for (std::size_t f = 0; f < frames; ++f) {
          double& x = out[f * channels_ + ch];
          const Biquad& c = b.c;
          if (form_ == Form::kDirectI) {
            // The state holds x[n-1], x[n-2], y[n-1], y[n-2] in that order.
            const double y = c.b0 * x + c.b1 * s[0] + c.b2 * s[1] - c.a1 * s[2] - c.a2 * s[3];
            // x refers to the sample inside out, so the state must take the input before the next
            // line overwrites it with y.
            s = {x, s[0], y, s[2]};
            x = y;
          } else {
            const double y = c.b0 * x + s[0];
            // Uses the old s[1], so it has to come before the line that updates s[1]. Both lines
            // also need x to be the input still, which is why x is overwritten last.
            s[0] = c.b1 * x - c.a1 * y + s[1];
            s[1] = c.b2 * x - c.a2 * y;
            x = y;
          }
        }
      }
    }
    return out;
  }

 private:
  // state stays empty until the band first becomes active. The meaning of its four values depends
  // on form_: all four are used in direct form I, the first two in the transposed form.
  struct Stage {
    bool active = false;
    Biquad c{};
    std::vector<std::array<double, 4>> state;  // per channel
  };
  int rate_;
  int channels_;
  Form form_;
  double volume_ = 1;
  std::vector<Stage> bands_;
};

// A standard compressor design (Giannoulis, Massberg, Reiss, JAES 2012), linked,
// with exact logarithms in double precision; samples are changed in place.
class ReferenceCompressor {
 public:
  // The time constants become per-sample factors: 10 ms at 44100 Hz is 441 samples, so attack_ =
  // exp(-1/441), about 0.9977, and a step is 63% complete after those 441 samples. The slope is
  // the share of the overshoot to remove: 0.5 for ratio 2, 0 for ratio 1.
  ReferenceCompressor(int rate, int channels, const BASS_BFX_COMPRESSOR2& p)
      : channels_(static_cast<std::size_t>(channels)),
        threshold_(p.fThreshold),
        slope_(1 - 1.0 / p.fRatio),
        makeup_(p.fGain),
        attack_(std::exp(-1 / (p.fAttack / 1000.0 * rate))),
        release_(std::exp(-1 / (p.fRelease / 1000.0 * rate))) {}

  // The smoothing state stays in the object, so a signal may be passed in several calls as long as
  // each holds whole frames.
  void Run(std::span<float> samples) {
    // The bound drops an incomplete last frame, which stays unchanged.
    for (std::size_t f = 0; f + channels_ <= samples.size(); f += channels_) {
      // The detector takes the loudest channel of the frame. One gain then applies to all
      // channels, so the balance between them does not shift.
      double level = 0;
      for (std::size_t ch = 0; ch < channels_; ++ch)
        level = std::max(level, std::fabs(static_cast<double>(samples[f + ch])));
      // The wanted reduction in dB. With threshold -15 and ratio 2, a level of -6 dBFS is 9 dB
      // over and gives 4.5; below the threshold the max makes it 0. Silence is handled apart
      // because its logarithm is not finite.
      const double xL =
          level > 0 ? std::max(0.0, (20 * std::log10(level) - threshold_) * slope_) : 0.0;
      // Follows a rise at once and falls with the release time, bridging the dips between the
      // peaks of a waveform.
      y1_ = std::max(xL, release_ * y1_ + (1 - release_) * xL);
      // The attack filter runs on the held value, not on xL, so the fall passes through it too and
      // lags a little behind a pure release curve.
      yL_ = attack_ * yL_ + (1 - attack_) * y1_;
      // The reduction is subtracted in dB, so it becomes a factor below 1 before makeup: 4.5 dB
      // with no makeup gives about 0.596.
      const double g = FromDb(makeup_ - yL_);
      for (std::size_t ch = 0; ch < channels_; ++ch)
        samples[f + ch] = static_cast<float>(samples[f + ch] * g);
    }
  }

 private:
  std::size_t channels_;
  double threshold_, slope_, makeup_, attack_, release_;
  // Zero means no reduction, so the first samples of a signal pass at the makeup gain until the
  // detector rises.
  double y1_ = 0, yL_ = 0;
};

// FFmpeg's double-precision volume and equalizer filters over a file.
std::vector<float> FfmpegEqualizer(const fs::path& in, double preampDb,
                                   std::span<const float> gains) {
  // Volume comes first and the bands follow in index order, as in ReferenceEq::Run. The double
  // sample format, the volume precision and r=f64 keep the chain from narrowing to float before
  // the final output.
  std::ostringstream filters;
  filters << "aformat=sample_fmts=dblp,volume=" << preampDb << "dB:precision=double";
  // Reads kCentres[b], so at most kBandCount gains may be passed.
  for (std::size_t b = 0; b < gains.size(); ++b)
    filters << ",equalizer=f=" << kCentres[b] << ":t=o:w=0.666667:g=" << gains[b] << ":r=f64";
  // Raw f32le on standard output has no header, so the captured bytes are the samples themselves.
  const ProcessResult r = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                      "-filter_threads", "1", "-i", in.string(), "-af",
                                      filters.str(), "-c:a", "pcm_f32le", "-f", "f32le", "-"});
  // A failed run is reported but does not stop here. The output is then likely to be short, and
  // MaxAbsDiff reports a wrong length as infinity.
  EXPECT_TRUE(r.Ok()) << r.startError << r.err;
  std::vector<float> out(r.out.size() / sizeof(float));
  // Copied bytewise because the output arrives as plain bytes. This takes the host to be
  // little-endian, like the requested format.
  std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

// ---------------------------------------------------------------------------
// The layer.

// Parameter records of the three effect types.
using Params = std::variant<BASS_BFX_PEAKEQ, BASS_BFX_VOLUME, BASS_BFX_COMPRESSOR2>;

// The table is indexed by the variant's alternative, so its order must match the type list of
// Params. A new effect type has to be added at the same position in both.
DWORD TypeOf(const Params& p) {
  constexpr DWORD kTypes[] = {BASS_FX_BFX_PEAKEQ, BASS_FX_BFX_VOLUME, BASS_FX_BFX_COMPRESSOR2};
  return kTypes[p.index()];
}

// The address points into the variant itself. It is valid while p exists and still holds the same
// alternative.
const void* Pointer(const Params& p) {
  return std::visit([](const auto& r) -> const void* { return &r; }, p);
}
// The writable counterpart, for BASS_FXGetParameters, which fills the record in place. The variant
// must already hold the alternative that fits the effect.
void* Pointer(Params& p) {
  return std::visit([](auto& r) -> void* { return &r; }, p);
}

bool SameRecord(const Params& a, const Params& b) {
  // The records have no padding: equal bytes are equal fields.
  auto same = [&](const auto& r) {
    using T = std::decay_t<decltype(r)>;
    // Compares bit patterns, so equal NaNs would match, and 0.0 and -0.0 would not.
    return std::memcmp(&r, &std::get<T>(b), sizeof r) == 0;
  };
  // The index has to be compared first: std::get inside the lambda throws if b holds another type,
  // and the short circuit prevents that.
  return a.index() == b.index() && std::visit(same, a);
}

// The arguments are in the order band, centre, gain; the record wants width and Q before them.
// Keep the mapping here rather than filling records by hand.
BASS_BFX_PEAKEQ Band(int band, float centre, float gain, float width = kWidth, float q = 0) {
  return {band, width, q, centre, gain, BASS_BFX_CHANALL};
}
BASS_BFX_VOLUME Volume(float volume) { return {BASS_BFX_CHANALL, volume}; }

// Every test gets a started layer and a folder for its files.
class EffectTest : public LayerTest {
 protected:
  // Tests that loop over cases often reuse one name; they free the earlier case's stream before
  // the file is written again.
  fs::path Write(std::string_view name, const Signal& s, PcmFormat format = PcmFormat::F32) {
    const fs::path file = dir_.File(name);
    WriteWav(file, s, format);
    return file;
  }

 private:
  TempDir dir_{"tonmeld-effects"};
};

using EffectResponse = EffectTest;
using EffectBands = EffectTest;
using EffectCompressor = EffectTest;
using EffectChain = EffectTest;
using EffectParameters = EffectTest;
using EffectInt16 = EffectTest;
using EffectThreads = EffectTest;
using EffectDenormals = EffectTest;

// A decode channel plays nothing: its data is produced when a test asks for it, so the effects run
// inside the reading call. A failure is only recorded here, since a function that returns a value
// cannot use ASSERT; callers that cannot go on check the handle themselves.
DWORD OpenDecode(const fs::path& file, bool isFloat = true) {
  const DWORD h = BASS_StreamCreateFile(FALSE, file.string().c_str(), 0, 0,
                                        (isFloat ? BASS_SAMPLE_FLOAT : 0) | BASS_STREAM_DECODE);
  EXPECT_NE(h, 0u) << file << ": " << ErrorName(BASS_ErrorGetCode());
  return h;
}

// Among the effects of one channel the higher priority runs first. On failure it records the error
// and returns 0.
HFX Attach(DWORD channel, DWORD type, int priority) {
  const HFX fx = BASS_ChannelSetFX(channel, type, priority);
  EXPECT_NE(fx, 0u) << ErrorName(BASS_ErrorGetCode());
  return fx;
}

// Makes no check of its own, so tests can use it for calls that must fail and read
// BASS_ErrorGetCode right after.
bool Set(HFX fx, const Params& p) { return BASS_FXSetParameters(fx, Pointer(p)) != FALSE; }

// Attaches a peaking equalizer with the 15 bands at the given gains.
HFX AttachEqualizer(DWORD channel, std::span<const float> gains, int priority = 0) {
  // One call per band, because a record describes a single band, chosen by its lBand. The centres
  // come from kCentres, so gains may hold at most 15 values.
  const HFX fx = Attach(channel, BASS_FX_BFX_PEAKEQ, priority);
  for (std::size_t b = 0; b < gains.size(); ++b)
    EXPECT_TRUE(Set(fx, Band(static_cast<int>(b), kCentres[b], gains[b])))
        << "band " << b << ": " << ErrorName(BASS_ErrorGetCode());
  return fx;
}

// The counterpart of AttachEqualizer for the same gains. With an empty span no band exists and the
// reference is a plain volume.
ReferenceEq EqualizerReference(int rate, int channels, std::span<const float> gains,
                               ReferenceEq::Form form = ReferenceEq::Form::kDirectI,
                               double octaves = kWidth) {
  ReferenceEq ref(rate, channels, form);
  for (std::size_t b = 0; b < gains.size(); ++b) ref.SetBand(b, kCentres[b], gains[b], octaves);
  return ref;
}

// Ends a read at an exact frame, so that a parameter change made before the next read falls on a
// known sample.
std::vector<float> ReadFloatFrames(DWORD h, std::size_t frames, int channels) {
  return AsFloat(ReadBytes(h, frames * static_cast<std::size_t>(channels) * sizeof(float)));
}

// Returns a view, not a copy. The vector must outlive it; a temporary is fine only within the same
// full expression, as in MaxAbsDiff(x, Frames(SignalAsFloat(s), ...)).
std::span<const float> Frames(const std::vector<float>& s, int channels, std::size_t from,
                              std::size_t count = std::dynamic_extent) {
  std::span<const float> all(s);
  const std::size_t at = from * static_cast<std::size_t>(channels);
  // "To the end" is handled apart because dynamic_extent is the largest size_t, and multiplying it
  // by the channel count would wrap round.
  return count == std::dynamic_extent ? all.subspan(at)
                                      : all.subspan(at, count * static_cast<std::size_t>(channels));
}

// The first argument is taken by value and extended, so the caller's vector changes only when the
// result is assigned back to it.
template <class T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// Equalizer response.

TEST_F(EffectResponse, PreampAndFifteenBandsMatchTheFormulaAndFfmpeg) {
  struct Case {
    int rate;
    int channels;
  };
  // Stereo takes the two-lane path, other channel counts the general one.
  const Case cases[] = {{44100, 2}, {96000, 2}, {44100, 1}, {48000, 3}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.rate) + "Hz-" + std::to_string(c.channels) + "ch";
    SCOPED_TRACE(name);
    const Signal noise =
        WhiteNoise(c.rate, c.channels, static_cast<std::size_t>(c.rate) * 3 / 2, 0.25);
    const fs::path file = Write(name + ".wav", noise);
    const std::vector<float> input = SignalAsFloat(noise);

    const DWORD h = OpenDecode(file);
    ASSERT_NE(h, 0u);
    // The layer takes the volume as float. The first reference uses this same rounded value, so
    // the rounding does not count as an error of the layer.
    const auto volume = static_cast<float>(FromDb(kPreampDb));
    // Priority 1 against the volume's 2: the volume runs first, which is the order both references
    // use.
    AttachEqualizer(h, kMixedGains, 1);
    ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_VOLUME, 2), Volume(volume)));
    // An uneven block size: the filter state has to carry across blocks.
    const std::vector<float> out = AsFloat(ReadToEnd(h, 12004));
    ASSERT_EQ(out.size(), input.size());
    BASS_StreamFree(h);

    ReferenceEq naive = EqualizerReference(c.rate, c.channels, kMixedGains);
    naive.SetVolume(volume);
    const std::vector<double> expected = naive.Run(input);
    // FFmpeg is given the width as 0.666667; the layer gets the float nearest 2/3.
    ReferenceEq decimalWidth =
        EqualizerReference(c.rate, c.channels, kMixedGains, ReferenceEq::Form::kDirectI, 0.666667);
    decimalWidth.SetVolume(FromDb(kPreampDb));
    const std::vector<float> ffmpeg = FfmpegEqualizer(file, kPreampDb, kMixedGains);

    const double errorNaive = MaxAbsDiff(out, expected);
    const double errorFfmpeg = MaxAbsDiff(out, ffmpeg);
    // How far the two references differ just because of the rounded width and the float volume.
    // Bounding it shows that the FFmpeg comparison is not dominated by the way its parameters are
    // written.
    const double widthEffect = MaxAbsDiff(expected, decimalWidth.Run(input));
    RecordProperty(name + "-naive", ShortNumber(errorNaive));
    RecordProperty(name + "-ffmpeg", ShortNumber(errorFfmpeg));
    RecordProperty(name + "-width", ShortNumber(widthEffect));
    EXPECT_LE(errorNaive, kTolerance);
    EXPECT_LE(errorFfmpeg, kTolerance);
    EXPECT_LE(widthEffect, kTolerance);
    // Headroom kept, and the bands do change the signal a lot.
    EXPECT_LT(Peak(expected), 0.9);
    // Guards against a test that passes because the effects were bypassed on both sides.
    EXPECT_GT(MaxAbsDiff(out, input), 0.05);
  }
}

TEST_F(EffectResponse, BandGainsMatchTheCheckValues) {
  struct Case {
    int rate;
    float centre;
    float gain;
    double frequency;
    double expectedDb;
  };
  // The band edges at half the gain in dB: f0 * 2^(+-1/3).
  const double below = 1200 * std::exp2(-1.0 / 3), above = 1200 * std::exp2(1.0 / 3);
  const Case cases[] = {
      {44100, 1200, 12, 1200, 12.000}, {44100, 1200, 12, below, 6.005},
      {44100, 1200, 12, above, 5.993}, {44100, 1200, -12, 1200, -12.000},
      {44100, 30, 12, 30, 12.000},     {44100, 19000, 12, 19000, 12.000},
      {96000, 30, 12, 30, 12.000},     {96000, 19000, -6, 19000, -6.000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, band at " + std::to_string(c.centre) + " Hz " +
                 std::to_string(c.gain) + " dB, measured at " + std::to_string(c.frequency));
    // The coefficients alone...
    const audio::BiquadCoefficients k =
        audio::PeakingCoefficients(c.rate, c.centre, c.gain, kWidth, 0);
    // z to the power -1 on the unit circle at the measured frequency. The next statement evaluates
    // numerator and denominator in Horner form with it, and the magnitude of their ratio is the
    // filter's gain.
    const std::complex<double> z1 = std::polar(1.0, -SinePhase(c.frequency, 1, c.rate));
    const std::complex<double> h =
        (k.b0 + z1 * (k.b1 + z1 * k.b2)) / (1.0 + z1 * (k.a1 + z1 * k.a2));
    // The expected values have three decimals, so up to 0.0005 dB of this tolerance is their
    // rounding.
    EXPECT_NEAR(ToDb(std::abs(h)), c.expectedDb, 0.0006);

    // ...and through the layer: 1.5 s of a sine, measured once the band has settled.
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 3 / 2;
    const Signal sine = Generate(c.rate, 2, frames, [&](std::size_t f, int ch) {
      // The second channel is one radian ahead, so the two channels carry different samples
      // through the filter.
      return 0.25 * std::sin(SinePhase(c.frequency, f, c.rate) + ch);
    });
    const DWORD handle = OpenDecode(Write("sine.wav", sine));
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(Set(Attach(handle, BASS_FX_BFX_PEAKEQ, 0), Band(0, c.centre, c.gain)));
    const std::vector<float> out = AsFloat(ReadToEnd(handle));
    ASSERT_EQ(out.size(), sine.samples.size());
    const std::vector<float> in = SignalAsFloat(sine);
    for (int ch = 0; ch < 2; ++ch) {
      // Measures over the last third, e.g. frames 44100 to 66150 at 44100 Hz, after the onset has
      // died away. Dividing by the fitted input amplitude removes the level of 0.25 from the
      // result.
      const double gainDb =
          ToDb(ToneAmplitude(out, 2, ch, c.rate, c.frequency, frames * 2 / 3, frames) /
               ToneAmplitude(in, 2, ch, c.rate, c.frequency, frames * 2 / 3, frames));
      EXPECT_NEAR(gainDb, c.expectedDb, 0.0015) << "channel " << ch;
    }
    BASS_StreamFree(handle);
  }
}

TEST_F(EffectResponse, BandsAtOrAboveNyquistAreLeftOutAndTheOthersStillApply) {
  struct Case {
    int rate;
    std::vector<int> outside;  // bands at or above the Nyquist frequency
  };
  // At 24 kHz the 12 kHz band sits exactly at the Nyquist frequency.
  const Case cases[] = {{32000, {14}}, {22050, {13, 14}}, {24000, {13, 14}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const Signal noise = WhiteNoise(c.rate, 2, static_cast<std::size_t>(c.rate), 0.25);
    const DWORD h = OpenDecode(Write("noise.wav", noise));
    ASSERT_NE(h, 0u);
    const HFX eq = AttachEqualizer(h, kMixedGains);
    const std::vector<float> out = AsFloat(ReadToEnd(h, 8192));
    ASSERT_EQ(out.size(), noise.samples.size());
    EXPECT_TRUE(AllFinite(out));

    // A gain of 0 takes a band out of the reference, so the expected set is spelled out by
    // c.outside and does not rest on ReferenceEq's own Nyquist check alone.
    std::array<float, kBandCount> inside = kMixedGains;
    for (const int b : c.outside) inside[b] = 0;
    ReferenceEq ref = EqualizerReference(c.rate, 2, inside);
    const std::vector<double> expected = ref.Run(SignalAsFloat(noise));
    EXPECT_LE(MaxAbsDiff(out, expected), kTolerance);
    EXPECT_GT(MaxAbsDiff(out, SignalAsFloat(noise)), 0.05);

    // The parameters still read back as they were set.
    for (const int b : c.outside) {
      // lBand is an input here: it tells the call which band to read, and so has to be filled in
      // before it.
      BASS_BFX_PEAKEQ p{};
      p.lBand = b;
      ASSERT_TRUE(BASS_FXGetParameters(eq, &p)) << ErrorName(BASS_ErrorGetCode());
      EXPECT_TRUE(SameRecord(p, Band(b, kCentres[b], kMixedGains[b]))) << "band " << b;
    }
    BASS_StreamFree(h);
  }
}

TEST_F(EffectBands, ANewIndexCreatesABandAndUnsetBandsDoNotExist) {
  const Signal noise = WhiteNoise(44100, 2, 22050, 0.25);
  const DWORD h = OpenDecode(Write("noise.wav", noise));
  ASSERT_NE(h, 0u);
  const HFX eq = Attach(h, BASS_FX_BFX_PEAKEQ, 0);
  // Probes a band by reading it. The error code is read straight after the failed call, before
  // another library call can replace it.
  auto exists = [&](int band) {
    BASS_BFX_PEAKEQ p{};
    p.lBand = band;
    const bool ok = BASS_FXGetParameters(eq, &p) != FALSE;
    if (!ok) {
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM) << "band " << band;
    }
    return ok;
  };
  EXPECT_FALSE(exists(0));
  ASSERT_TRUE(Set(eq, Band(3, 1000, 6)));
  ASSERT_TRUE(Set(eq, Band(9, 5000, -9)));
  // Covers the gaps below and between the two bands as well as the indices above them, so growth
  // up to index 9 must not make the skipped bands readable.
  for (int band = 0; band < 12; ++band)
    EXPECT_EQ(exists(band), band == 3 || band == 9) << "band " << band;

  ReferenceEq ref(44100, 2);
  ref.SetBand(3, 1000, 6);
  ref.SetBand(9, 5000, -9);
  EXPECT_LE(MaxAbsDiff(AsFloat(ReadToEnd(h)), ref.Run(SignalAsFloat(noise))), kTolerance);
}

TEST_F(EffectBands, BandsAddedWhileRunningJoinTheCascade) {
  // Beyond what the equalizer prepares at first and beyond what the two-lane
  // path holds: the band storage grows twice while the stream runs.
  const Signal noise = WhiteNoise(44100, 2, 22050, 0.25);
  const std::vector<float> input = SignalAsFloat(noise);
  const DWORD h = OpenDecode(Write("noise.wav", noise));
  ASSERT_NE(h, 0u);
  const HFX eq = AttachEqualizer(h, kMixedGains);
  ReferenceEq ref = EqualizerReference(44100, 2, kMixedGains);
  auto addBands = [&](int from, int to) {
    for (int b = from; b < to; ++b) {
      // Spreads the extra bands from 40 Hz at b = 15 to about 16 kHz at b = 79, all below the
      // 22050 Hz limit. The gains alternate in sign, so neighbours largely cancel and the sum
      // stays bounded.
      const double centre = 40 * std::exp2((b - 15) * 0.135);
      const float gain = b % 2 ? 1.5f : -1.5f;
      // The same float centre goes to the layer and to the reference; passing the unrounded double
      // to one of them would compare two different filters.
      ASSERT_TRUE(Set(eq, Band(b, static_cast<float>(centre), gain))) << "band " << b;
      ref.SetBand(static_cast<std::size_t>(b), static_cast<float>(centre), gain);
    }
  };
  const std::size_t block = 2000;
  // The reference has to run each block before addBands is called, because addBands changes both
  // the layer and ref. Swapping the two would apply the new bands a block early.
  std::vector<double> expected = ref.Run(Frames(input, 2, 0, block));
  std::vector<float> out = ReadFloatFrames(h, block, 2);
  addBands(15, 40);
  expected = Concat(expected, ref.Run(Frames(input, 2, block, block)));
  out = Concat(out, ReadFloatFrames(h, block, 2));
  addBands(40, 80);
  expected = Concat(expected, ref.Run(Frames(input, 2, 2 * block)));
  out = Concat(out, AsFloat(ReadToEnd(h)));
  EXPECT_LE(MaxAbsDiff(out, expected), kTolerance);

  // Index 79 is the last one added, so 80 must not exist: growing the storage may not make spare
  // bands visible.
  BASS_BFX_PEAKEQ p{};
  p.lBand = 79;
  EXPECT_TRUE(BASS_FXGetParameters(eq, &p));
  p.lBand = 80;
  EXPECT_FALSE(BASS_FXGetParameters(eq, &p));
}

TEST_F(EffectBands, ABandAtZeroDecibelsIsAnExactIdentity) {
  struct Case {
    const char* name;
    std::vector<int> zeroBands;  // set to 0 dB
    bool othersActive;           // the remaining bands at kMixedGains
  };
  const Case cases[] = {
      {"one band at 0 dB", {0}, false},
      {"every band at 0 dB", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, false},
      {"a 0 dB band among active bands", {7}, true},
      {"0 dB bands above the active ones", {15, 16}, true},
  };
  const Signal noise = WhiteNoise(44100, 2, 22050, 0.25);
  const fs::path file = Write("noise.wav", noise);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the same file twice, with the 0 dB bands set and with them never created, and returns
    // the raw bytes so that the comparison is bit for bit.
    auto run = [&](bool withZeroBands) {
      const DWORD h = OpenDecode(file);
      const HFX eq = Attach(h, BASS_FX_BFX_PEAKEQ, 0);
      // With othersActive false the loop body never runs, leaving the equalizer without other
      // bands. Otherwise the bands under test are skipped, so in the second run they do not exist
      // at all.
      for (int b = 0; b < kBandCount && c.othersActive; ++b) {
        if (std::find(c.zeroBands.begin(), c.zeroBands.end(), b) == c.zeroBands.end()) {
          EXPECT_TRUE(Set(eq, Band(b, kCentres[b], kMixedGains[b])));
        }
      }
      for (const int b : c.zeroBands) {
        if (withZeroBands) {
          // Bands 15 and 16 lie beyond kCentres and get a fixed centre of 15000 Hz.
          EXPECT_TRUE(Set(eq, Band(b, b < kBandCount ? kCentres[b] : 15000, 0)));
        }
      }
      const std::vector<std::uint8_t> bytes = ReadToEnd(h, 10000);
      BASS_StreamFree(h);
      return bytes;
    };
    const std::vector<std::uint8_t> with = run(true), without = run(false);
    ASSERT_EQ(with.size(), without.size());
    EXPECT_EQ(std::memcmp(with.data(), without.data(), with.size()), 0);
    if (!c.othersActive) {
      // Meaningful only with no other active band, since then the output has to be the input
      // itself.
      EXPECT_EQ(MaxAbsDiff(AsFloat(with), SignalAsFloat(noise)), 0.0);
    }
  }

  // Bands that were active and go back to 0 dB: the next block is the input, bit for bit.
  const DWORD h = OpenDecode(file);
  const HFX eq = AttachEqualizer(h, kMixedGains);
  const std::vector<float> first = ReadFloatFrames(h, 1000, 2);
  EXPECT_GT(MaxAbsDiff(first, Frames(SignalAsFloat(noise), 2, 0, 1000)), 0.01);
  // The filters hold state from the first block at this point. If that state were still added to
  // the output, the comparison with the plain input would fail.
  for (int b = 0; b < kBandCount; ++b) ASSERT_TRUE(Set(eq, Band(b, kCentres[b], 0)));
  const std::vector<float> rest = AsFloat(ReadToEnd(h));
  const std::vector<float> input = SignalAsFloat(noise);
  EXPECT_EQ(MaxAbsDiff(rest, Frames(input, 2, 1000)), 0.0);
}

// ---------------------------------------------------------------------------
// Compressor.

// The gain reduction (dB) at `frame`: -20 log10(out/in) at the nearest frame
// within half a millisecond where the input is at least 70% of its peak, so
// that where the sine crosses zero does not matter.
double ReductionAt(std::span<const float> in, std::span<const float> out, int channels, int channel,
                   std::size_t frame, double peak, int rate) {
  // 22 frames at 44100 Hz. Searching that far both ways covers about one period of the 1 kHz test
  // tone, so a sample near a crest is in reach.
  const auto reach = static_cast<std::ptrdiff_t>(rate / 2000);
  // Searches outwards from the frame, so the nearest usable sample wins. For d = 0 the same
  // position is tried twice, which does no harm.
  for (std::ptrdiff_t d = 0; d <= reach; ++d)
    for (const std::ptrdiff_t at :
         {static_cast<std::ptrdiff_t>(frame) - d, static_cast<std::ptrdiff_t>(frame) + d}) {
      if (at < 0) continue;
      const std::size_t i = static_cast<std::size_t>(at) * channels + channel;
      // The size check also covers positions past the end. Small inputs are rejected because
      // rounding would dominate the quotient.
      if (i < in.size() && std::fabs(in[i]) >= 0.7 * peak)
        return -ToDb(static_cast<double>(out[i]) / in[i]);
    }
  // Records a failure and goes on. The returned 0 is a placeholder, not a measured reduction.
  ADD_FAILURE() << "no usable sample near frame " << frame;
  return 0;
}

TEST_F(EffectCompressor, MatchesTheReferenceDesign) {
  struct Case {
    const char* name;
    BASS_BFX_COMPRESSOR2 settings;
    int channels;
  };
  // The settings are in record order: makeup gain, threshold, ratio, attack and release in ms,
  // then channels. They vary each of the five numbers and the channel count.
  const Case cases[] = {
      {"equalizer settings, stereo", kCompressor, 2},
      {"makeup gain, fast attack, mono", {3, -20, 4, 1, 50, BASS_BFX_CHANALL}, 1},
      {"heavy ratio, slow release, stereo", {-2, -30, 10, 5, 500, BASS_BFX_CHANALL}, 2},
  };
  // Levels that move across the thresholds, over a noise floor.
  const int rate = 44100;
  const Signal steps =
      SteppedSine(rate, 2, 2.0, 1000, {{0, -40}, {0.3, -6}, {0.7, -20}, {1.0, 0}, {1.3, -12}});
  const Signal noise = WhiteNoise(rate, 2, steps.Frames(), 0.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scaled by 0.95 with noise of at most 0.01, the signal stays within 0.96 even in the 0 dBFS
    // part. Channel 0 of the steps feeds every channel; the noise makes the channels differ.
    const Signal s = Generate(rate, c.channels, steps.Frames(), [&](std::size_t f, int ch) {
      return 0.95 * steps.At(f, 0) + noise.At(f, ch);
    });
    const DWORD h = OpenDecode(Write("steps.wav", s));
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_COMPRESSOR2, 0), c.settings));
    const std::vector<float> out = AsFloat(ReadToEnd(h, 6000));
    // The reference works in place, so this starts as a copy of the input and becomes the expected
    // output.
    std::vector<float> expected = SignalAsFloat(s);
    ReferenceCompressor(rate, c.channels, c.settings).Run(expected);
    const double error = MaxAbsDiff(out, expected);
    RecordProperty(std::string(c.name), ShortNumber(error));
    EXPECT_LE(error, kTolerance);
    EXPECT_GT(MaxAbsDiff(out, SignalAsFloat(s)), 0.05);
    BASS_StreamFree(h);
  }
}

TEST_F(EffectCompressor, SettlesAttacksAndReleasesAsDesigned) {
  const int rate = 44100;
  // Levels in dBFS, then times in seconds. The quiet level is 15 dB below the threshold of -15;
  // the loud one is 9 dB above it, which ratio 2 turns into a reduction of 4.5 dB.
  const double quiet = -30, loud = -6, up = 0.5, down = 1.5;
  const Signal s = SteppedSine(rate, 2, 2.5, 1000, {{0, quiet}, {up, loud}, {down, quiet}});
  const DWORD h = OpenDecode(Write("steps.wav", s));
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_COMPRESSOR2, 0), kCompressor));
  const std::vector<float> out = AsFloat(ReadToEnd(h, 4000));
  const std::vector<float> in = SignalAsFloat(s);
  ASSERT_EQ(out.size(), in.size());

  // Below the threshold nothing changes at all.
  EXPECT_EQ(MaxAbsDiff(Frames(out, 2, 0, rate / 2), Frames(in, 2, 0, rate / 2)), 0.0);

  // The settled peak of the loud part.
  const std::size_t settledFrom = static_cast<std::size_t>((down - 0.25) * rate);
  const double settled = ToDb(Peak(Frames(out, 2, settledFrom, rate / 4)));
  RecordProperty("settled-peak-dBFS", ShortNumber(settled, 5));
  // In theory -6 - 4.5 = -10.5 dBFS. The held level sinks a little between the peaks of the sine,
  // so slightly less is removed.
  EXPECT_NEAR(settled, -10.49, 0.3);

  struct Figure {
    double stepSeconds;
    double level;  // dBFS after the step
    double ms;
    double reductionDb;
  };
  // Near the simple exponentials: one attack time after the rise 4.5 * (1 - 1/e) = 2.84 dB, one
  // release time after the drop 4.5/e = 1.66 dB. The release figure of 1.74 is higher because the
  // attack filter lags behind the falling value.
  const Figure figures[] = {
      {up, loud, 10, 2.82},     {up, loud, 20, 3.88},     {up, loud, 50, 4.46},
      {down, quiet, 100, 2.87}, {down, quiet, 200, 1.74}, {down, quiet, 600, 0.24},
  };
  for (const Figure& f : figures) {
    // For example 10 ms after the step at 0.5 s is frame 22491.
    const auto frame = static_cast<std::size_t>(std::lround((f.stepSeconds + f.ms / 1000) * rate));
    for (int ch = 0; ch < 2; ++ch) {
      // The peak passed is that of the level after the step, so the 70% limit fits the part of the
      // signal being measured.
      const double reduction = ReductionAt(in, out, 2, ch, frame, FromDb(f.level), rate);
      if (ch == 0)
        RecordProperty((f.level == loud ? "attack-" : "release-") + ShortNumber(f.ms) + "ms",
                       ShortNumber(reduction, 4));
      // A relative tolerance, so the small late figures are held tightly too: 0.24 dB may be off
      // by 0.048 dB.
      EXPECT_NEAR(reduction, f.reductionDb, 0.2 * f.reductionDb)
          << f.ms << " ms after the step to " << f.level << " dBFS, channel " << ch;
    }
  }
}

TEST_F(EffectCompressor, ALoudChannelReducesAQuietOneEqually) {
  const int rate = 44100;
  // Both positions are tried, so a detector that listened to one fixed channel would fail one of
  // the two runs.
  for (const int loudChannel : {0, 1}) {
    SCOPED_TRACE("loud channel " + std::to_string(loudChannel));
    const double loudPeak = FromDb(-6), quietPeak = FromDb(-30);
    const Signal s = Generate(rate, 2, rate, [&](std::size_t f, int ch) {
      // Different frequencies keep the crests of the channels apart, so equal gains cannot come
      // from the two signals having the same shape.
      return ch == loudChannel ? loudPeak * std::sin(SinePhase(1000, f, rate))
                               : quietPeak * std::sin(SinePhase(440, f, rate));
    });
    const DWORD h = OpenDecode(Write("linked.wav", s));
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_COMPRESSOR2, 0), kCompressor));
    const std::vector<float> out = AsFloat(ReadToEnd(h));
    const std::vector<float> in = SignalAsFloat(s);
    ASSERT_EQ(out.size(), in.size());
    const int quietChannel = 1 - loudChannel;
    double worst = 0, settledSum = 0;
    int settledCount = 0;
    for (std::size_t f = 0; f < s.Frames(); ++f) {
      const double inL = in[2 * f + loudChannel], inQ = in[2 * f + quietChannel];
      // Near a zero crossing the quotient out/in is mostly rounding error, so these frames are
      // skipped. The limits suit each channel: 1e-3 against a peak of 0.5, and half the peak for
      // the quiet one.
      if (std::fabs(inL) < 1e-3 || std::fabs(inQ) < 0.5 * quietPeak) continue;
      const double gainL = out[2 * f + loudChannel] / inL;
      const double gainQ = out[2 * f + quietChannel] / inQ;
      worst = std::max(worst, std::fabs(gainL - gainQ));
      if (f >= static_cast<std::size_t>(rate) * 3 / 4) {
        settledSum += -ToDb(gainQ);
        ++settledCount;
      }
    }
    EXPECT_LE(worst, 1e-5);
    ASSERT_GT(settledCount, 0);
    // The quiet channel lies 15 dB below the threshold and would not be reduced by itself. It must
    // show the full 4.5 dB or so that the loud one causes.
    EXPECT_NEAR(settledSum / settledCount, 4.49, 0.3);
    BASS_StreamFree(h);
  }
}

// ---------------------------------------------------------------------------
// The chain.

TEST_F(EffectChain, PriorityAndAttachOrderDecideTheOrder) {
  struct Case {
    const char* name;
    int volumePriority;
    int compressorPriority;
    bool volumeAttachedFirst;
    bool volumeRunsFirst;
  };
  const Case cases[] = {
      {"volume has the higher priority", 2, 1, false, true},
      {"compressor has the higher priority", 1, 2, true, false},
      {"equal, volume attached first", 0, 0, true, true},
      {"equal, compressor attached first", 0, 0, false, false},
      {"negative priorities", -1, -3, false, true},
  };
  // +12 dB lifts a -20 dBFS sine over the compressor's threshold: the order
  // decides whether it is compressed.
  const int rate = 44100;
  const float volume = 4;
  const Signal s = SteppedSine(rate, 2, 0.5, 1000, {{0, -20}});
  const fs::path file = Write("sine.wav", s);
  // Builds the expected output for one order. With the volume first, -20 dBFS becomes about -8, 7
  // dB over the threshold, and is reduced by 3.5 dB; with the compressor first, the sine stays
  // below the threshold and is just amplified.
  auto reference = [&](bool volumeFirst) {
    std::vector<float> x = SignalAsFloat(s);
    if (volumeFirst)
      for (float& v : x) v *= volume;
    ReferenceCompressor(rate, 2, kCompressor).Run(x);
    if (!volumeFirst)
      for (float& v : x) v *= volume;
    return x;
  };
  const std::vector<float> volumeFirst = reference(true), compressorFirst = reference(false);
  // If the two orders gave nearly the same signal, the cases below could not tell them apart.
  ASSERT_GT(MaxAbsDiff(volumeFirst, compressorFirst), 0.05);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD h = OpenDecode(file);
    ASSERT_NE(h, 0u);
    HFX vol = 0, comp = 0;
    for (int i = 0; i < 2; ++i) {
      // True on the first pass when the volume goes first, and on the second pass when it does
      // not, so both effects are attached once in the wanted order.
      if ((i == 0) == c.volumeAttachedFirst)
        vol = Attach(h, BASS_FX_BFX_VOLUME, c.volumePriority);
      else
        comp = Attach(h, BASS_FX_BFX_COMPRESSOR2, c.compressorPriority);
    }
    ASSERT_TRUE(Set(vol, Volume(volume)));
    ASSERT_TRUE(Set(comp, kCompressor));
    const std::vector<float> out = AsFloat(ReadToEnd(h, 5000));
    EXPECT_LE(MaxAbsDiff(out, c.volumeRunsFirst ? volumeFirst : compressorFirst), kTolerance);
    BASS_StreamFree(h);
  }
}

TEST_F(EffectChain, AVolumeChangeActsFromTheNextBlocksFirstSample) {
  struct Case {
    float before;
    float after;
  };
  const Case cases[] = {{1, 0.5f}, {0.5f, 2}, {2, 1}, {0.25f, 0}};
  const Signal noise = WhiteNoise(44100, 2, 8000, 0.4);
  const fs::path file = Write("noise.wav", noise);
  const std::vector<float> input = SignalAsFloat(noise);
  // Multiplies in float, as one operation per sample, so the layer's output can be required to
  // match exactly and not just within kTolerance.
  auto scaled = [&](std::span<const float> x, float v) {
    std::vector<float> y(x.begin(), x.end());
    for (float& s : y) s *= v;
    return y;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    const DWORD h = OpenDecode(file);
    ASSERT_NE(h, 0u);
    const HFX fx = Attach(h, BASS_FX_BFX_VOLUME, 0);
    ASSERT_TRUE(Set(fx, Volume(c.before)));
    // Reading 3000 frames and then changing the volume puts the change on frame 3000. A ramp or a
    // delay of even one sample would break the exact comparisons.
    const std::vector<float> first = ReadFloatFrames(h, 3000, 2);
    ASSERT_TRUE(Set(fx, Volume(c.after)));
    const std::vector<float> second = AsFloat(ReadToEnd(h));
    EXPECT_EQ(MaxAbsDiff(first, scaled(Frames(input, 2, 0, 3000), c.before)), 0.0);
    EXPECT_EQ(MaxAbsDiff(second, scaled(Frames(input, 2, 3000), c.after)), 0.0);
    BASS_StreamFree(h);
  }
}

TEST_F(EffectChain, ABandChangeActsFromTheNextBlockAndKeepsTheFilterState) {
  struct Case {
    const char* name;
    int band;
    float centre;
    float gain;
  };
  const Case cases[] = {
      {"30 Hz band from +12 to -12 dB", 0, 30, -12}, {"1200 Hz band from +12 to +3 dB", 8, 1200, 3},
      {"300 Hz band from -6 to 0 dB", 5, 300, 0},    {"a new band at 5 kHz", 15, 5000, 9},
      {"3 kHz band moved to 2.5 kHz", 10, 2500, 6},
  };
  const int rate = 44100;
  // 50 ms. The change at its end hits bands that are in full use, so their stored state matters.
  const std::size_t block = 2205;
  const Signal noise = WhiteNoise(rate, 2, 11025, 0.25);
  const fs::path file = Write("noise.wav", noise);
  const std::vector<float> input = SignalAsFloat(noise);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD h = OpenDecode(file);
    ASSERT_NE(h, 0u);
    const HFX eq = AttachEqualizer(h, kMixedGains);
    const std::vector<float> first = ReadFloatFrames(h, block, 2);
    ASSERT_TRUE(Set(eq, Band(c.band, c.centre, c.gain)));
    const std::vector<float> second = AsFloat(ReadToEnd(h));

    // Here the form matters. With fixed coefficients both forms give the same output, but after a
    // change their stored values lead to different transients, and only the transposed form stores
    // the same values as the layer.
    ReferenceEq ref = EqualizerReference(rate, 2, kMixedGains, ReferenceEq::Form::kTransposedII);
    const std::vector<double> expectedFirst = ref.Run(Frames(input, 2, 0, block));
    // Copied after the first block and before the change, so it carries the same state on with the
    // old coefficients and shows what a late change would give.
    ReferenceEq unchanged = ref;
    ref.SetBand(static_cast<std::size_t>(c.band), c.centre, c.gain);
    const std::vector<double> expectedSecond = ref.Run(Frames(input, 2, block));
    EXPECT_LE(MaxAbsDiff(first, expectedFirst), kTolerance);
    EXPECT_LE(MaxAbsDiff(second, expectedSecond), kTolerance);
    // The change shows within the first frames of the block, far above the
    // tolerance: a block late would not pass.
    const std::vector<double> late = unchanged.Run(Frames(input, 2, block, 4));
    // Four stereo frames are the 8 samples compared here. The old and new settings must differ by
    // more than 1e-4 in them.
    EXPECT_GT(MaxAbsDiff(std::span(expectedSecond).first(8), late), 10 * kTolerance);
    BASS_StreamFree(h);
  }
}

TEST_F(EffectChain, ARemovedEffectStopsFromTheNextBlock) {
  struct Case {
    const char* name;
    DWORD type;
    Params params;
  };
  const Case cases[] = {
      {"volume", BASS_FX_BFX_VOLUME, Volume(0.5f)},
      {"peaking equalizer", BASS_FX_BFX_PEAKEQ, Band(0, 1000, 12)},
      {"compressor", BASS_FX_BFX_COMPRESSOR2, kCompressor},
  };
  // A peak of 0.9 is well above the compressor's -15 dB threshold (about 0.178), so the compressor
  // too has a visible effect in the first block.
  const Signal noise = WhiteNoise(44100, 2, 8000, 0.9);
  const fs::path file = Write("noise.wav", noise);
  const std::vector<float> input = SignalAsFloat(noise);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD h = OpenDecode(file);
    ASSERT_NE(h, 0u);
    const HFX fx = Attach(h, c.type, 0);
    ASSERT_TRUE(Set(fx, c.params));
    const std::vector<float> first = ReadFloatFrames(h, 3000, 2);
    EXPECT_GT(MaxAbsDiff(first, Frames(input, 2, 0, 3000)), 0.01);
    ASSERT_TRUE(BASS_ChannelRemoveFX(h, fx)) << ErrorName(BASS_ErrorGetCode());
    // Exact equality rules out leftovers, such as an equalizer's stored state ringing on after its
    // removal.
    EXPECT_EQ(MaxAbsDiff(AsFloat(ReadToEnd(h)), Frames(input, 2, 3000)), 0.0);
    // The handle went with it.
    EXPECT_FALSE(BASS_FXSetParameters(fx, Pointer(c.params)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_ChannelRemoveFX(h, fx));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    BASS_StreamFree(h);
  }
}

TEST_F(EffectChain, EffectsGoWithTheirStream) {
  const Params records[] = {Band(0, 1000, 6), Volume(0.5f), kCompressor};
  const fs::path file = Write("noise.wav", WhiteNoise(44100, 2, 4410, 0.25));
  for (const Params& p : records) {
    SCOPED_TRACE("type " + std::to_string(TypeOf(p)));
    // Two streams of the same file: the second one is there to try removing an effect it does not
    // own.
    const DWORD h = OpenDecode(file), other = OpenDecode(file);
    const HFX fx = Attach(h, TypeOf(p), 0);
    ASSERT_TRUE(Set(fx, p));
    // Not the other stream's effect: that stream cannot remove it.
    EXPECT_FALSE(BASS_ChannelRemoveFX(other, fx));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_TRUE(Set(fx, p));

    ASSERT_TRUE(BASS_StreamFree(h));
    // A copy of p, so that the variant has the right alternative for the handle and, for a band, a
    // valid lBand. That leaves the dead handle as the reason for the refusal.
    Params readBack = p;
    EXPECT_FALSE(BASS_FXGetParameters(fx, Pointer(readBack)));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(Set(fx, p));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_ChannelRemoveFX(h, fx));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // The stream handle is dead as well, so no new effect can be attached to it.
    EXPECT_EQ(BASS_ChannelSetFX(h, TypeOf(p), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    BASS_StreamFree(other);
  }
}

// ---------------------------------------------------------------------------
// Parameter checks.

TEST_F(EffectParameters, UnknownTypesAreRefused) {
  const DWORD h = OpenDecode(Write("noise.wav", WhiteNoise(44100, 2, 4410, 0.25)));
  ASSERT_NE(h, 0u);
  // The channel is valid here, so the type is the one thing wrong. The call after the loop turns
  // this round, with a valid type on channel 0, and expects a handle error instead.
  for (const DWORD type : {0x0u, 0x1u, 0x10000u, 0x10005u, 0x10012u, 0xFFFFFFFFu}) {
    EXPECT_EQ(BASS_ChannelSetFX(h, type, 0), 0u) << "type " << type;
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE) << ErrorName(BASS_ErrorGetCode());
  }
  EXPECT_EQ(BASS_ChannelSetFX(0, BASS_FX_BFX_VOLUME, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(EffectParameters, InvalidParametersAreRefusedAndKeepTheOldOnes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const BASS_BFX_PEAKEQ band = Band(0, 1000, 6);
  const BASS_BFX_VOLUME volume = Volume(0.5f);
  auto compressor = [](float gain, float threshold, float ratio, float attack, float release) {
    return BASS_BFX_COMPRESSOR2{gain, threshold, ratio, attack, release, BASS_BFX_CHANALL};
  };
  struct Case {
    const char* name;
    Params valid;
    Params invalid;
  };
  // The first record of each pair must be accepted and the second refused. Each invalid record
  // breaks one rule and is otherwise plausible, so a failing case names the missing check.
  const Case cases[] = {
      {"band -1", band, Band(-1, 1000, 3)},
      {"centre 0", band, Band(0, 0, 3)},
      {"negative centre", band, Band(0, -100, 3)},
      {"NaN centre", band, Band(0, nan, 3)},
      {"infinite centre", band, Band(0, inf, 3)},
      {"NaN gain", band, Band(0, 1000, nan)},
      {"infinite gain", band, Band(0, 1000, -inf)},
      {"NaN bandwidth", band, Band(0, 1000, 3, nan)},
      {"negative bandwidth", band, Band(0, 1000, 3, -1)},
      {"no bandwidth and Q 0", band, Band(0, 1000, 3, 0, 0)},
      {"no bandwidth and NaN Q", band, Band(0, 1000, 3, 0, nan)},
      {"negative volume", volume, Volume(-0.5f)},
      {"NaN volume", volume, Volume(nan)},
      {"infinite volume", volume, Volume(inf)},
      {"ratio below 1", kCompressor, compressor(0, -15, 0.5f, 10, 200)},
      {"NaN ratio", kCompressor, compressor(0, -15, nan, 10, 200)},
      {"NaN threshold", kCompressor, compressor(0, nan, 2, 10, 200)},
      {"NaN gain", kCompressor, compressor(nan, -15, 2, 10, 200)},
      {"negative attack", kCompressor, compressor(0, -15, 2, -10, 200)},
      {"infinite release", kCompressor, compressor(0, -15, 2, 10, inf)},
  };
  const DWORD h = OpenDecode(Write("noise.wav", WhiteNoise(44100, 2, 4410, 0.25)));
  ASSERT_NE(h, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HFX fx = Attach(h, TypeOf(c.valid), 0);
    ASSERT_TRUE(Set(fx, c.valid));
    EXPECT_FALSE(Set(fx, c.invalid));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM) << ErrorName(BASS_ErrorGetCode());
    Params readBack = c.valid;
    // Cleared so that the match below can come only from what the call writes. The variant keeps
    // its type, which Pointer and SameRecord rely on.
    std::visit([](auto& r) { std::memset(&r, 0, sizeof r); }, readBack);
    // Selects band 0, the one that the valid record set.
    if (auto* b = std::get_if<BASS_BFX_PEAKEQ>(&readBack)) b->lBand = 0;
    ASSERT_TRUE(BASS_FXGetParameters(fx, Pointer(readBack)));
    EXPECT_TRUE(SameRecord(readBack, c.valid));
    if (auto* b = std::get_if<BASS_BFX_PEAKEQ>(&readBack)) {
      b->lBand = 1;  // the refused call created no band
      EXPECT_FALSE(BASS_FXGetParameters(fx, b));
    }
    // Removed so that the effects of earlier cases do not pile up on the stream they share.
    ASSERT_TRUE(BASS_ChannelRemoveFX(h, fx));
  }
}

// ---------------------------------------------------------------------------
// 16-bit streams.

TEST_F(EffectInt16, EffectsRunInFloatAndClipOnTheWayBack) {
  struct Case {
    const char* name;
    double peak;
    double volumeDb;
    bool bands;
  };
  const Case cases[] = {
      {"+15 dB on a loud signal clips", 0.9, 15, false},
      {"-6 dB", 0.9, -6, false},
      {"the fifteen bands", 0.2, 0, true},
      {"bands and +20 dB clip", 0.2, 20, true},
  };
  const int rate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signal noise = WhiteNoise(rate, 2, 20000, 0.1);
    const Signal s = Generate(rate, 2, noise.Frames(), [&](std::size_t f, int ch) {
      // Sine and noise share the peak as 0.9 and 0.1, so their sum stays within c.peak and the
      // input itself does not clip. The channels carry 440 and 550 Hz.
      return c.peak * 0.9 * std::sin(SinePhase(440 + 110 * ch, f, rate)) + c.peak * noise.At(f, ch);
    });
    std::vector<float> input;  // what the 16-bit samples are in float
    // The reference must start from the samples as stored in the file; using the unquantised
    // signal would add up to half a step of error before the effects even run.
    for (const double x : s.samples) input.push_back(QuantiseSample(x, 16) / 32768.0f);

    const DWORD h = OpenDecode(Write("s16.wav", s, PcmFormat::S16), false);
    ASSERT_NE(h, 0u);
    const auto volume = static_cast<float>(FromDb(c.volumeDb));
    ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_VOLUME, 1), Volume(volume)));
    if (c.bands) AttachEqualizer(h, kMixedGains, 0);
    // Blocks larger than the chain converts at once.
    const std::vector<std::int16_t> out = AsInt16(ReadToEnd(h, 1 << 16));
    ASSERT_EQ(out.size(), input.size());

    // An empty span gives a reference that only applies the volume, for the cases without bands.
    ReferenceEq ref = EqualizerReference(
        rate, 2, c.bands ? std::span<const float>(kMixedGains) : std::span<const float>());
    ref.SetVolume(volume);
    const std::vector<double> expected = ref.Run(input);
    int clipped = 0, worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double exact = expected[i] * 32768;
      // From 32767.5 on, rounding would give 32768, one more than fits; below -32768.5 it would
      // pass -32768. Such samples must sit exactly at the limit and not wrap to the other sign.
      if (exact >= 32767.5 || exact < -32768.5) {
        ++clipped;
        ASSERT_EQ(out[i], exact > 0 ? 32767 : -32768) << "sample " << i;
      } else {
        worst = std::max(worst, static_cast<int>(std::fabs(out[i] - std::round(exact))));
      }
    }
    // One step is allowed, since a value close to a half may round either way after float
    // processing.
    EXPECT_LE(worst, 1);
    // Checks that the cases meant to clip do and the others do not: 0.9 at +15 dB peaks near 5,
    // while 0.9 at -6 dB stays near 0.45.
    EXPECT_EQ(clipped > 0, c.volumeDb > 10) << clipped << " samples clipped";
    BASS_StreamFree(h);
  }
}

// ---------------------------------------------------------------------------
// Threads.

TEST_F(EffectThreads, ParametersChangeWhileAnotherThreadPullsBlocks) {
  const Signal noise = WhiteNoise(44100, 2, 44100, 0.25);
  const DWORD h = OpenDecode(Write("noise.wav", noise));
  ASSERT_NE(h, 0u);
  HFX eq = AttachEqualizer(h, kMixedGains, 1);
  const HFX vol = Attach(h, BASS_FX_BFX_VOLUME, 2);
  // Two changes per block make 800, and 80 bands per equalizer make ten equalizers over the run.
  constexpr int kBlocks = 400;
  constexpr int kChanges = 2 * kBlocks;
  constexpr int kBandsPerEqualizer = 80;

  // Both threads write failedCalls and the main loop polls blocks, hence atomics. The reader
  // counts problems instead of asserting; the checks follow after the join.
  std::atomic<int> blocks{0}, badBlocks{0}, failedCalls{0};
  std::thread reader([&] {
    std::vector<float> buffer(1024 * 2);
    // The counter goes up in the loop header, so a pass that ends in continue counts too. Without
    // that the main thread could wait forever for a block.
    for (int i = 0; i < kBlocks; ++i, ++blocks) {
      const DWORD got =
          BASS_ChannelGetData(h, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(float)));
      if (got == kEnded) {
        // One second of audio lasts about 43 blocks, so the stream is rewound several times to
        // reach 400.
        if (!BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE)) ++failedCalls;
        continue;
      }
      const std::span<const float> block(buffer.data(), got / sizeof(float));
      // The input peaks at 0.25 and the volume stays below 2, so a level above 100 points to a
      // filter running away or to torn parameters.
      if (!AllFinite(block) || Peak(block) > 100) ++badBlocks;
    }
  });
  // Gains and volume change all the time. Each equalizer is taken to 80
  // bands, so its band storage grows three times while blocks run, and is
  // then replaced by a fresh one; a compressor comes and goes now and then.
  // The changes keep pace with the blocks (two per block), so that they
  // overlap the processing from start to end.
  std::uint32_t state = 12345;
  for (int i = 0; i < kChanges; ++i) {
    while (blocks.load() < i / 2) std::this_thread::yield();
    state = state * 1664525u + 1013904223u;
    const int band = i % kBandsPerEqualizer;
    // The extra bands spread over the range with smaller gains, so that the
    // total response stays bounded.
    const bool extra = band >= kBandCount;
    const auto centre =
        extra ? static_cast<float>(40 * std::exp2((band - kBandCount) * 0.135)) : kCentres[band];
    // The top 24 bits of the state divided by 2^23, minus 1, lie in [-1, 1). That makes up to 12
    // dB either way for the fifteen bands and 3 dB for the extra ones.
    const float gain = (static_cast<float>(state >> 8) / 8388608.0f - 1) * (extra ? 3 : 12);
    if (!Set(eq, Band(band, centre, gain))) ++failedCalls;
    // Cycles from 0 to 1.9 in steps of 0.1, so silence is among the values.
    if (!Set(vol, Volume(static_cast<float>(i % 20) / 10))) ++failedCalls;
    // Band 79 was the last to be set, so this equalizer is at its full size. The new one starts
    // with 15 bands, and the next change begins again at band 0.
    if (band == kBandsPerEqualizer - 1) {
      if (!BASS_ChannelRemoveFX(h, eq)) ++failedCalls;
      eq = AttachEqualizer(h, kMixedGains, 1);
    }
    // Happens 16 times, at i = 25, 75 and so on, with attach, set and remove following each other
    // directly while blocks are being processed.
    if (i % 50 == 25) {
      const HFX comp = BASS_ChannelSetFX(h, BASS_FX_BFX_COMPRESSOR2, 0);
      if (!comp || !Set(comp, kCompressor) || !BASS_ChannelRemoveFX(h, comp)) ++failedCalls;
    }
  }
  // The counters are final only after the join; the reader also uses h and the atomics by
  // reference until then.
  reader.join();
  EXPECT_EQ(badBlocks.load(), 0);
  EXPECT_EQ(failedCalls.load(), 0);
}

// ---------------------------------------------------------------------------
// Denormals and the caller's floating-point state.

#ifdef TONMELD_TEST_MXCSR
// The MXCSR control bits: masks, rounding, flush-to-zero, denormals-are-zero.
// The low six bits are sticky exception flags that any arithmetic may set.
constexpr unsigned kCsrControl = 0xFFC0;

// Sets the control register for one scope and puts the old value back on every way out, including
// an early return from a failed ASSERT. It is not copyable, because a copy would restore the
// register a second time.
class CsrScope {
 public:
  explicit CsrScope(unsigned csr) : saved_(_mm_getcsr()) { _mm_setcsr(csr); }
  ~CsrScope() { _mm_setcsr(saved_); }
  CsrScope(const CsrScope&) = delete;
  CsrScope& operator=(const CsrScope&) = delete;

 private:
  unsigned saved_;
};

TEST_F(EffectDenormals, LongSilenceAfterABurstDecaysToZeroWithoutSubnormals) {
  // Half a second of loud noise, then 30 s of digital silence through the
  // fifteen bands: the filter states decay through the subnormal range.
  const int rate = 44100;
  const Signal burst = WhiteNoise(rate, 2, rate / 2, 0.5);
  Signal s = burst;
  // 30 s of two channels appended as zeros, so the filters get no input and their state can only
  // decay.
  s.samples.resize(burst.samples.size() + static_cast<std::size_t>(30 * rate) * 2, 0.0);
  const DWORD h = OpenDecode(Write("burst.wav", s));
  ASSERT_NE(h, 0u);
  AttachEqualizer(h, kMixedGains, 1);
  ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_VOLUME, 2), Volume(0.8f)));

  const unsigned callerCsr = _mm_getcsr() & kCsrControl;
  std::vector<float> out;
  out.reserve(s.samples.size());
  std::vector<float> buffer(16384 * 2);
  for (;;) {
    const DWORD got =
        BASS_ChannelGetData(h, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(float)));
    // Checked after each call, including the last one that returns no data, so that path has to
    // restore the mode as well.
    ASSERT_EQ(_mm_getcsr() & kCsrControl, callerCsr);
    if (got == kEnded) break;
    // The final block is usually shorter than the buffer, so only the samples delivered are taken.
    out.insert(out.end(), buffer.begin(), buffer.begin() + got / sizeof(float));
  }
  ASSERT_EQ(out.size(), s.samples.size());
  EXPECT_TRUE(AllFinite(out));
  const auto subnormals = std::count_if(out.begin(), out.end(),
                                        [](float x) { return std::fpclassify(x) == FP_SUBNORMAL; });
  EXPECT_EQ(subnormals, 0);
  // Looks at the last second, some 29 s after the burst. The limit is far above the smallest
  // normal float, about 1.2e-38, so it tests the decay; the count above tests for subnormals.
  EXPECT_LE(Peak(Frames(out, 2, s.Frames() - rate)), 1e-30);
  // Shows that the burst itself came through, so the quiet end is not just an output of zeros
  // throughout.
  EXPECT_GT(Peak(Frames(out, 2, 0, rate / 2)), 0.1);
}

TEST_F(EffectDenormals, TheCallersFloatingPointModeIsRestored) {
  struct Case {
    const char* name;
    unsigned csr;
  };
  // Built from the default 0x1F80, which masks the exceptions: 0x8000 adds flush-to-zero, 0x0040
  // denormals-are-zero, and 0x6000 selects rounding toward zero. So 0x9FC0 is 0x1F80 + 0x8000 +
  // 0x0040.
  const Case cases[] = {
      {"defaults", 0x1F80},
      {"flush-to-zero and denormals-are-zero on", 0x9FC0},
      {"flush-to-zero only", 0x9F80},
      {"round toward zero", 0x7F80},
  };
  const Signal noise = WhiteNoise(44100, 2, 8820, 0.5);
  const fs::path floatFile = Write("float.wav", noise);
  const fs::path int16File = Write("s16.wav", noise, PcmFormat::S16);
  for (const Case& c : cases) {
    for (const bool isFloat : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (isFloat ? ", float" : ", 16-bit"));
      const DWORD h = OpenDecode(isFloat ? floatFile : int16File, isFloat);
      ASSERT_NE(h, 0u);
      AttachEqualizer(h, kMixedGains, 1);
      ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_VOLUME, 2), Volume(0.8f)));
      ASSERT_TRUE(Set(Attach(h, BASS_FX_BFX_COMPRESSOR2, 0), kCompressor));
      // 8192 bytes hold 1024 stereo float frames or 2048 of 16 bits. Four blocks need at most 8192
      // of the 8820 frames, so the end is not reached and each read can be required to be full.
      std::vector<std::uint8_t> buffer(8192);
      for (int i = 0; i < 4; ++i) {
        unsigned after = 0;
        DWORD got = 0;
        {
          // The scope spans just the call, so that googletest's code and the setup run in the
          // usual mode. The register has to be read before the scope closes, because the
          // destructor overwrites it.
          CsrScope scope(c.csr);
          got = BASS_ChannelGetData(h, buffer.data(), static_cast<DWORD>(buffer.size()));
          after = _mm_getcsr();
        }
        EXPECT_EQ(got, buffer.size());
        EXPECT_EQ(after & kCsrControl, c.csr & kCsrControl) << "block " << i;
      }
      BASS_StreamFree(h);
    }
  }
}
#endif

}  // namespace
}  // namespace tonmeld::test
