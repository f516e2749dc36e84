#include "platform/dsp/Effects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/dsp/Biquads.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/RealTime.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TONMELD_SSE2 1
#endif
#if defined(TONMELD_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define TONMELD_FMA 1
#endif

namespace tonmeld::audio {
namespace {

bool Finite(float v) { return std::isfinite(v); }

#ifdef TONMELD_FMA
// The stereo cascade with fused multiply-adds: five operations per band and
// sample instead of nine, and half the latency along the cascade. Compiled
// for FMA whatever the target, used only where the processor has it.
__attribute__((target("fma"))) void CascadeStereoFma(const __m128d (*c)[5], __m128d (*z)[2],
                                                     std::size_t bands, float* samples,
                                                     std::size_t frames) noexcept {
  for (std::size_t i = 0; i < frames; ++i) {
    float* f = samples + 2 * i;
    __m128d x =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
    for (std::size_t k = 0; k < bands; ++k) {
      const __m128d y = _mm_fmadd_pd(c[k][0], x, z[k][0]);
      z[k][0] = _mm_fnmadd_pd(c[k][3], y, _mm_fmadd_pd(c[k][1], x, z[k][1]));
      z[k][1] = _mm_fnmadd_pd(c[k][4], y, _mm_mul_pd(c[k][2], x));
      x = y;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(f), _mm_castps_si128(_mm_cvtpd_ps(x)));
  }
}

const bool kHaveFma = (__builtin_cpu_init(), __builtin_cpu_supports("fma"));
#endif

// Flush-to-zero and denormals-are-zero for the duration of a block: filter
// and detector states decay into subnormal numbers in silence and would then
// cost many times their normal price.
class DenormalGuard {
 public:
#ifdef TONMELD_SSE2
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~DenormalGuard() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// ---------------------------------------------------------------------------
// Peaking equalizer.

struct BandParams {
  bool used = false;
  float bandwidth = 0, q = 0, centre = 0, gain = 0;
  int channel = kAllChannels;
};

class PeakEq final : public Effect {
 public:
  EffectType Type() const override { return EffectType::PeakEq; }

  void Prepare(int rate, int channels) override {
    std::lock_guard lock(mutex_);
    rate_ = rate;
    channels_ = channels;
    // The filters start from rest.
    states_.push_back(
        std::make_unique<State>(std::max<std::size_t>(bands_.size(), kFirstCapacity), channels));
    for (std::size_t band = 0; band < bands_.size(); ++band) UpdateCoefficients(band);
    PublishLocked();
  }

  void Reset() noexcept override {
    if (state_) std::fill(state_->z.begin(), state_->z.end(), 0.0);
  }

  bool SetParameters(const EffectParameters& params) override {
    const auto* p = std::get_if<PeakEqBand>(&params);
    if (!p) return false;
    const PeakEqBand& in = *p;
    if (in.band < 0 || in.channel != kAllChannels || !Finite(in.bandwidth) || !Finite(in.q) ||
        !Finite(in.centre) || !Finite(in.gain) || in.centre <= 0 || in.bandwidth < 0 ||
        (in.bandwidth == 0 && in.q <= 0))
      return false;
    std::lock_guard lock(mutex_);
    const auto band = static_cast<std::size_t>(in.band);
    if (band >= bands_.size()) {
      bands_.resize(band + 1);
      coeffs_.resize(band + 1);
    }
    const BandParams next{true, in.bandwidth, in.q, in.centre, in.gain, in.channel};
    const BandParams cur = bands_[band];
    bands_[band] = next;
    if (!cur.used || cur.centre != next.centre || cur.gain != next.gain ||
        cur.bandwidth != next.bandwidth || cur.q != next.q)
      UpdateCoefficients(band);
    // Before the format is known there is nothing to process with.
    if (rate_ > 0) PublishLocked();
    return true;
  }

  bool GetParameters(EffectParameters& params) override {
    auto* p = std::get_if<PeakEqBand>(&params);
    if (!p) return false;
    PeakEqBand& out = *p;
    std::lock_guard lock(mutex_);
    if (out.band < 0 || static_cast<std::size_t>(out.band) >= bands_.size() ||
        !bands_[out.band].used)
      return false;
    const BandParams& b = bands_[out.band];
    out.bandwidth = b.bandwidth;
    out.q = b.q;
    out.centre = b.centre;
    out.gain = b.gain;
    out.channel = b.channel;
    return true;
  }

  void Process(float* samples, std::size_t frames) noexcept override {
    const Published<const Settings>::Reader settings(settings_);
    if (!settings) return;
    const Settings& s = *settings;
    if (s.serial != adopted_) Adopt(s);
    if (s.activeBands.empty()) return;
    if (s.channels == 2)
      ProcessStereo(s, samples, frames);
    else
      ProcessAny(s, samples, frames);
  }

 private:
  // The filters' memory, made by the control side, used by the processing
  // side. A larger one replaces it when bands are added beyond its capacity;
  // the processing side carries the old contents over.
  struct State {
    State(std::size_t bands, int channelCount)
        : capacity(bands),
          channels(channelCount),
          z(bands * static_cast<std::size_t>(channelCount) * 2, 0.0),
          computed(bands, 0) {}
    std::size_t capacity;
    int channels;
    std::vector<double> z;               // per band: channels x {z1, z2}
    std::vector<std::uint8_t> computed;  // per band: computed in the last block
  };

  // One complete parameter set, as the processing side uses it.
  struct Settings {
    std::uint64_t serial = 0;  // tells sets apart even where one reuses another's address
    int channels = 0;
    std::vector<std::uint32_t> activeBands;  // bands that are computed, in band order
    std::vector<BiquadCoefficients> coeffs;  // per entry of activeBands
    State* state = nullptr;                  // capacity above every band of this set
  };

  // A band at or above the Nyquist frequency has no valid response (its
  // coefficients would be NaN): it is kept and reported by the parameter
  // calls, but left out of the processing, as is a band at 0 dB.
  bool Computed(const BandParams& b) const {
    return b.used && b.gain != 0 && b.centre < rate_ / 2.0;
  }

  void UpdateCoefficients(std::size_t band) {
    const BandParams& b = bands_[band];
    if (rate_ > 0 && Computed(b))
      coeffs_[band] = PeakingCoefficients(rate_, b.centre, b.gain, b.bandwidth, b.q);
  }

  // Control side, under the lock: builds the set the bands describe now and
  // hands it over. Everything the processing side will need is allocated
  // here, the larger state included.
  void PublishLocked() {
    if (states_.back()->capacity < bands_.size()) {
      const std::size_t capacity = std::max(states_.back()->capacity * 2, bands_.size());
      states_.push_back(std::make_unique<State>(capacity, channels_));
    }
    auto s = std::make_unique<Settings>();
    s->serial = ++lastSerial_;
    s->channels = channels_;
    s->state = states_.back().get();
    for (std::size_t band = 0; band < bands_.size(); ++band) {
      if (!Computed(bands_[band])) continue;
      s->activeBands.push_back(static_cast<std::uint32_t>(band));
      s->coeffs.push_back(coeffs_[band]);
    }
    settings_.Publish(std::move(s));
  }

  // Processing side: the first block with a new set. Moves to its state
  // (carrying the filter memory over) and lets bands that come in start from
  // rest, while bands that stay keep their memory. Copies only.
  void Adopt(const Settings& s) noexcept {
    State& next = *s.state;
    if (state_ != &next) {
      if (state_ && state_->channels == next.channels) {
        std::copy(state_->z.begin(), state_->z.end(), next.z.begin());
        std::copy(state_->computed.begin(), state_->computed.end(), next.computed.begin());
      }
      state_ = &next;
    }
    const std::size_t bandState = static_cast<std::size_t>(next.channels) * 2;
    for (const std::uint32_t band : s.activeBands)
      if (!next.computed[band])
        std::fill_n(next.z.begin() + static_cast<std::ptrdiff_t>(band * bandState), bandState, 0.0);
    std::fill(next.computed.begin(), next.computed.end(), 0);
    for (const std::uint32_t band : s.activeBands) next.computed[band] = 1;
    adopted_ = s.serial;
  }

  void ProcessStereo(const Settings& s, float* samples, std::size_t frames) noexcept {
    const std::size_t n = s.activeBands.size();
#ifdef TONMELD_SSE2
    // Both channels of one frame share an SSE2 register, and all bands run
    // per frame: the recursion's latency overlaps across the cascade.
    double* state = state_->z.data();
    __m128d c[64][5];
    __m128d z[64][2];
    const std::size_t direct = std::min<std::size_t>(n, 64);
    for (std::size_t k = 0; k < direct; ++k) {
      const BiquadCoefficients& b = s.coeffs[k];
      c[k][0] = _mm_set1_pd(b.b0);
      c[k][1] = _mm_set1_pd(b.b1);
      c[k][2] = _mm_set1_pd(b.b2);
      c[k][3] = _mm_set1_pd(b.a1);
      c[k][4] = _mm_set1_pd(b.a2);
      const double* st = &state[s.activeBands[k] * 4];
      z[k][0] = _mm_set_pd(st[2], st[0]);
      z[k][1] = _mm_set_pd(st[3], st[1]);
    }
    if (n == direct) {
#ifdef TONMELD_FMA
      if (kHaveFma) {
        CascadeStereoFma(c, z, n, samples, frames);
        frames = 0;  // the state is stored below
      }
#endif
      for (std::size_t i = 0; i < frames; ++i) {
        float* f = samples + 2 * i;
        __m128d x =
            _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
        for (std::size_t k = 0; k < n; ++k) {
          const __m128d y = _mm_add_pd(_mm_mul_pd(c[k][0], x), z[k][0]);
          z[k][0] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(c[k][1], x), _mm_mul_pd(c[k][3], y)), z[k][1]);
          z[k][1] = _mm_sub_pd(_mm_mul_pd(c[k][2], x), _mm_mul_pd(c[k][4], y));
          x = y;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f), _mm_castps_si128(_mm_cvtpd_ps(x)));
      }
      for (std::size_t k = 0; k < n; ++k) {
        double* st = &state[s.activeBands[k] * 4];
        _mm_storel_pd(&st[0], z[k][0]);
        _mm_storeh_pd(&st[2], z[k][0]);
        _mm_storel_pd(&st[1], z[k][1]);
        _mm_storeh_pd(&st[3], z[k][1]);
      }
      return;
    }
#endif
    ProcessAny(s, samples, frames);
  }

  void ProcessAny(const Settings& s, float* samples, std::size_t frames) noexcept {
    const std::size_t channels = static_cast<std::size_t>(s.channels);
    const std::size_t n = s.activeBands.size();
    double* state = state_->z.data();
    for (std::size_t i = 0; i < frames; ++i) {
      float* f = samples + i * channels;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        double x = f[ch];
        for (std::size_t k = 0; k < n; ++k) {
          const BiquadCoefficients& b = s.coeffs[k];
          double* z = &state[(s.activeBands[k] * channels + ch) * 2];
          const double y = b.b0 * x + z[0];
          z[0] = b.b1 * x - b.a1 * y + z[1];
          z[1] = b.b2 * x - b.a2 * y;
          x = y;
        }
        f[ch] = static_cast<float>(x);
      }
    }
  }

  static constexpr std::size_t kFirstCapacity = 16;

  // Control side.
  std::mutex mutex_;  // serialises the parameter calls and Prepare
  int rate_ = 0;
  int channels_ = 0;
  std::vector<BandParams> bands_;
  std::vector<BiquadCoefficients> coeffs_;  // per band; valid where Computed()
  // Every state made, the newest last; made by Prepare, then on growth.
  // Older ones are kept, as the processing side may still be on one until
  // its next block; each is at least twice the one before, so together they
  // stay below twice the newest.
  std::vector<std::unique_ptr<State>> states_;
  std::uint64_t lastSerial_ = 0;
  Published<const Settings> settings_;

  // Processing side.
  State* state_ = nullptr;
  std::uint64_t adopted_ = 0;
};

// ---------------------------------------------------------------------------
// Volume.

class Volume final : public Effect {
 public:
  EffectType Type() const override { return EffectType::Volume; }
  void Prepare(int, int channels) override { channels_ = channels; }
  void Reset() noexcept override {}

  bool SetParameters(const EffectParameters& params) override {
    const auto* in = std::get_if<VolumeSetting>(&params);
    if (!in || in->channel != kAllChannels || !Finite(in->volume) || in->volume < 0) return false;
    volume_.store(in->volume, std::memory_order_release);
    return true;
  }

  bool GetParameters(EffectParameters& params) override {
    auto* out = std::get_if<VolumeSetting>(&params);
    if (!out) return false;
    out->channel = kAllChannels;
    out->volume = volume_.load(std::memory_order_acquire);
    return true;
  }

  void Process(float* samples, std::size_t frames) noexcept override {
    const float v = volume_.load(std::memory_order_acquire);
    if (v == 1.0f) return;
    const std::size_t n = frames * static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < n; ++i) samples[i] *= v;
  }

 private:
  int channels_ = 0;
  std::atomic<float> volume_{1.0f};
};

// ---------------------------------------------------------------------------
// Compressor: a feed-forward design with a smooth decoupled peak detector in
// the log domain (Giannoulis, Massberg, Reiss 2012), linked across channels.

class Compressor final : public Effect {
 public:
  Compressor() { PublishLocked(); }

  EffectType Type() const override { return EffectType::Compressor; }

  void Prepare(int rate, int channels) override {
    std::lock_guard lock(mutex_);
    rate_ = rate;
    channels_ = channels;
    PublishLocked();
  }

  void Reset() noexcept override { y1_ = yL_ = 0; }

  bool SetParameters(const EffectParameters& params) override {
    const auto* p = std::get_if<CompressorSetting>(&params);
    if (!p) return false;
    const CompressorSetting& in = *p;
    if (in.channel != kAllChannels || !Finite(in.gain) || !Finite(in.threshold) ||
        !Finite(in.ratio) || !Finite(in.attack) || !Finite(in.release) || in.ratio < 1 ||
        in.attack <= 0 || in.release <= 0)
      return false;
    std::lock_guard lock(mutex_);
    params_ = in;
    PublishLocked();
    return true;
  }

  bool GetParameters(EffectParameters& params) override {
    auto* out = std::get_if<CompressorSetting>(&params);
    if (!out) return false;
    std::lock_guard lock(mutex_);
    *out = params_;
    return true;
  }

  void Process(float* samples, std::size_t frames) noexcept override {
    const Published<const Settings>::Reader settings(settings_);
    if (!settings) return;
#ifdef TONMELD_SSE2
    if (settings->channels == 2) {
      ProcessStereo(*settings, samples, frames);
      return;
    }
#endif
    ProcessAny(*settings, samples, frames);
  }

 private:
  // The parameters worked out for the stream's rate.
  struct Settings {
    int channels = 0;
    double threshold = 0, slope = 0, makeup = 0, attackCoeff = 0, releaseCoeff = 0;
    float thresholdLinear = 1;
  };

  static constexpr double kDbPerLog2 = 6.020599913279624;  // 20 log10(2)
  static constexpr double kLog2PerDb = 1 / kDbPerLog2;

  // Frames are processed in runs that end where the count of frames
  // processed so far is a multiple of kRun, wherever the blocks begin and
  // end. The detector settles (below) only at those ends, so that the output
  // does not depend on the block sizes.
  static constexpr std::size_t kRun = 256;

  // The frames up to the end of the current run, at most `left`.
  std::size_t RunLength(std::size_t left) const {
    return std::min(kRun - static_cast<std::size_t>(processed_ % kRun), left);
  }

  void EndRun(std::size_t frames, double& y1, double& yL) noexcept {
    processed_ += frames;
    if (processed_ % kRun != 0) return;
    // Decayed far below audibility: settle exactly at no reduction.
    if (y1 < 1e-9) y1 = 0;
    if (yL < 1e-9) yL = 0;
  }

  // Control side, under the lock.
  void PublishLocked() {
    auto s = std::make_unique<Settings>();
    s->channels = channels_;
    s->threshold = params_.threshold;
    s->thresholdLinear = static_cast<float>(std::pow(10.0, s->threshold / 20));
    s->slope = 1 - 1 / static_cast<double>(params_.ratio);
    s->makeup = params_.gain;
    s->attackCoeff = std::exp(-1000.0 / (params_.attack * rate_));
    s->releaseCoeff = std::exp(-1000.0 / (params_.release * rate_));
    settings_.Publish(std::move(s));
  }

  void ProcessAny(const Settings& s, float* samples, std::size_t frames) noexcept {
    const std::size_t channels = static_cast<std::size_t>(s.channels);
    double y1 = y1_, yL = yL_;
    for (std::size_t start = 0; start < frames;) {
      const std::size_t n = RunLength(frames - start);
      for (std::size_t i = start; i < start + n; ++i) {
        float* f = samples + i * channels;
        float level = 0;
        for (std::size_t ch = 0; ch < channels; ++ch) level = std::max(level, std::fabs(f[ch]));
        // Below the threshold there is no reduction to compute: no logarithm.
        const double xL = level > s.thresholdLinear
                              ? (kDbPerLog2 * FastLog2(level) - s.threshold) * s.slope
                              : 0.0;
        y1 = std::max(xL, s.releaseCoeff * y1 + (1 - s.releaseCoeff) * xL);
        yL = s.attackCoeff * yL + (1 - s.attackCoeff) * y1;
        const double gainDb = s.makeup - yL;
        if (gainDb == 0) continue;
        const float g = FastExp2(static_cast<float>(gainDb * kLog2PerDb));
        for (std::size_t ch = 0; ch < channels; ++ch) f[ch] *= g;
      }
      start += n;
      EndRun(n, y1, yL);
    }
    y1_ = y1;
    yL_ = yL;
  }

#ifdef TONMELD_SSE2
  // log2 of four positive normal floats.
  static __m128 Log2x4(__m128 x) noexcept {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i bits = _mm_castps_si128(x);
    __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    // m in [1, 2); above sqrt(2) take m/2 and one more in the exponent.
    const __m128 high = _mm_cmpgt_ps(m, _mm_set1_ps(1.41421356f));
    m = _mm_sub_ps(m, _mm_and_ps(high, _mm_mul_ps(m, _mm_set1_ps(0.5f))));
    exponent = _mm_sub_epi32(exponent, _mm_castps_si128(high));
    // ln(m) = 2 atanh(t) with t = (m-1)/(m+1), |t| < 0.172.
    const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 p = _mm_add_ps(_mm_set1_ps(1.0f / 7), _mm_mul_ps(t2, _mm_set1_ps(1.0f / 9)));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 5), _mm_mul_ps(t2, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 3), _mm_mul_ps(t2, p));
    p = _mm_add_ps(one, _mm_mul_ps(t2, p));
    p = _mm_mul_ps(_mm_mul_ps(t, p), _mm_set1_ps(2 * 1.4426950408889634f));
    return _mm_add_ps(_mm_cvtepi32_ps(exponent), p);
  }

  // 2^x of four floats, x clamped to the normal range.
  static __m128 Exp2x4(__m128 x) noexcept {
    const __m128 one = _mm_set1_ps(1.0f);
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-126.0f)), _mm_set1_ps(126.0f));
    __m128i whole = _mm_cvttps_epi32(x);
    __m128 wholeF = _mm_cvtepi32_ps(whole);
    // Truncation went up for negative non-integers: one less for the floor.
    const __m128 up = _mm_cmpgt_ps(wholeF, x);
    wholeF = _mm_sub_ps(wholeF, _mm_and_ps(up, one));
    whole = _mm_add_epi32(whole, _mm_castps_si128(up));
    // 2^f = sqrt(2) * e^g with g = (f - 0.5) ln 2, |g| <= 0.347.
    const __m128 g =
        _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(x, wholeF), _mm_set1_ps(0.5f)), _mm_set1_ps(0.69314718f));
    __m128 p = _mm_add_ps(_mm_set1_ps(1.0f / 120), _mm_mul_ps(g, _mm_set1_ps(1.0f / 720)));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 24), _mm_mul_ps(g, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 6), _mm_mul_ps(g, p));
    p = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(g, p));
    p = _mm_add_ps(one, _mm_mul_ps(g, p));
    p = _mm_add_ps(one, _mm_mul_ps(g, p));
    p = _mm_mul_ps(p, _mm_set1_ps(1.41421356f));
    const __m128 scale =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(p, scale);
  }

  // The detector input of four stereo frames: x_L in dB, 0 where the linked
  // level is not above the threshold.
  static __m128 Reduction4(const float* f, __m128 threshold4, __m128 scale4,
                           __m128 offset4) noexcept {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 a = _mm_and_ps(_mm_loadu_ps(f), magnitude);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(f + 4), magnitude);
    const __m128 level = _mm_max_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                    _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128 above = _mm_cmpgt_ps(level, threshold4);
    if (_mm_movemask_ps(above) == 0) return _mm_setzero_ps();
    const __m128 xL =
        _mm_add_ps(_mm_mul_ps(scale4, Log2x4(_mm_max_ps(level, threshold4))), offset4);
    return _mm_and_ps(above, xL);
  }

  // Applies the gains (log2, 16-byte aligned) of four stereo frames.
  static void Gain4(float* f, const float* gainLog2) noexcept {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 e = _mm_load_ps(gainLog2);
    // No change at all where the gain is 0 dB.
    const __m128 unity = _mm_cmpeq_ps(e, _mm_setzero_ps());
    const __m128 g = _mm_or_ps(_mm_and_ps(unity, one), _mm_andnot_ps(unity, Exp2x4(e)));
    _mm_storeu_ps(f, _mm_mul_ps(_mm_loadu_ps(f), _mm_unpacklo_ps(g, g)));
    _mm_storeu_ps(f + 4, _mm_mul_ps(_mm_loadu_ps(f + 4), _mm_unpackhi_ps(g, g)));
  }

  // Stereo in three passes over each run: the detector input (four frames
  // at a time), the detector recursion (the only serial part) and the gain
  // (four frames at a time). One loop doing all three per frame costs about
  // 120 instructions a frame, this about 40. The last one to three frames of
  // a run go through the same four-frame arithmetic, padded with silence, so
  // a frame's result never depends on where a block ended.
  void ProcessStereo(const Settings& s, float* samples, std::size_t frames) noexcept {
    double y1 = y1_, yL = yL_;
    const double aR = s.releaseCoeff, aA = s.attackCoeff, makeup = s.makeup;
    const __m128 threshold4 = _mm_set1_ps(s.thresholdLinear);
    const __m128 scale4 = _mm_set1_ps(static_cast<float>(kDbPerLog2 * s.slope));
    const __m128 offset4 = _mm_set1_ps(static_cast<float>(-s.threshold * s.slope));
    alignas(16) float reduction[kRun];  // x_L in dB
    alignas(16) float gainLog2[kRun];
    for (std::size_t start = 0; start < frames;) {
      const std::size_t n = RunLength(frames - start);
      const std::size_t n4 = n & ~std::size_t{3};
      const std::size_t tail = n - n4;
      float* f = samples + 2 * start;

      for (std::size_t i = 0; i < n4; i += 4)
        _mm_store_ps(reduction + i, Reduction4(f + 2 * i, threshold4, scale4, offset4));
      if (tail > 0) {
        alignas(16) float padded[8] = {};
        std::copy_n(f + 2 * n4, 2 * tail, padded);
        _mm_store_ps(reduction + n4, Reduction4(padded, threshold4, scale4, offset4));
      }

      bool reduces = false;
      for (std::size_t i = 0; i < n; ++i) {
        const double xL = reduction[i];
        y1 = std::max(xL, aR * y1 + (1 - aR) * xL);
        yL = aA * yL + (1 - aA) * y1;
        const double gainDb = makeup - yL;
        reduces |= gainDb != 0;
        gainLog2[i] = static_cast<float>(gainDb * kLog2PerDb);
      }

      if (reduces) {
        for (std::size_t i = 0; i < n4; i += 4) Gain4(f + 2 * i, gainLog2 + i);
        if (tail > 0) {
          alignas(16) float padded[8] = {};
          alignas(16) float gains[4] = {};
          std::copy_n(f + 2 * n4, 2 * tail, padded);
          std::copy_n(gainLog2 + n4, tail, gains);
          Gain4(padded, gains);
          std::copy_n(padded, 2 * tail, f + 2 * n4);
        }
      }
      start += n;
      EndRun(n, y1, yL);
    }
    y1_ = y1;
    yL_ = yL;
  }
#endif

  // Control side.
  std::mutex mutex_;  // serialises the parameter calls and Prepare
  int rate_ = 44100;
  int channels_ = 0;
  CompressorSetting params_;
  Published<const Settings> settings_;

  // Processing side.
  double y1_ = 0, yL_ = 0;
  std::uint64_t processed_ = 0;  // frames since the start
};

}  // namespace

std::unique_ptr<Effect> CreateEffect(EffectType type) {
  switch (type) {
    case EffectType::PeakEq:
      return std::make_unique<PeakEq>();
    case EffectType::Volume:
      return std::make_unique<Volume>();
    case EffectType::Compressor:
      return std::make_unique<Compressor>();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

namespace {
constexpr std::size_t kScratchFrames = 4096;
}

EffectChain::EffectChain(int rate, int channels) : rate_(rate), channels_(channels) {}
EffectChain::~EffectChain() = default;

void EffectChain::Add(std::shared_ptr<Effect> effect, int priority) {
  effect->Prepare(rate_, channels_);
  std::lock_guard lock(mutex_);
  if (!scratch_)
    scratch_ = std::make_unique<float[]>(kScratchFrames * static_cast<std::size_t>(channels_));
  auto next = std::make_unique<List>();
  if (const List* current = list_.Current()) *next = *current;
  // After every effect of higher or equal priority.
  auto at = std::find_if(next->begin(), next->end(),
                         [&](const Entry& e) { return e.priority < priority; });
  next->insert(at, Entry{std::move(effect), priority});
  list_.Publish(std::move(next));
}

bool EffectChain::Remove(const Effect* effect) {
  std::lock_guard lock(mutex_);
  const List* current = list_.Current();
  if (!current) return false;
  auto next = std::make_unique<List>(*current);
  auto it = std::find_if(next->begin(), next->end(),
                         [&](const Entry& e) { return e.effect.get() == effect; });
  if (it == next->end()) return false;
  next->erase(it);
  // The old list, and with it the effect unless a handle still holds it, is
  // freed in here, once no block uses it any more.
  list_.Publish(std::move(next));
  return true;
}

// The preview's output callback and the conversion's data calls meet here
// (see the header): both run the chain on the same float samples.
void EffectChain::Process(float* samples, std::size_t frames) noexcept {
  const RealTimeSection realTime;
  const Published<const List>::Reader list(list_);
  if (!list || list->empty()) return;
  DenormalGuard guard;
  for (const Entry& e : *list) e.effect->Process(samples, frames);
}

void EffectChain::Process(std::int16_t* samples, std::size_t frames) noexcept {
  const RealTimeSection realTime;
  const Published<const List>::Reader list(list_);
  if (!list || list->empty()) return;
  DenormalGuard guard;
  const std::size_t channels = static_cast<std::size_t>(channels_);
  // Made before this list, which holds an effect, was published.
  float* f = scratch_.get();
  while (frames > 0) {
    const std::size_t n = std::min(frames, kScratchFrames);
    const std::size_t count = n * channels;
    for (std::size_t i = 0; i < count; ++i) f[i] = samples[i] * (1.0f / 32768);
    for (const Entry& e : *list) e.effect->Process(f, n);
    for (std::size_t i = 0; i < count; ++i) {
      const float v = std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f);
      samples[i] = static_cast<std::int16_t>(std::lrint(v));
    }
    samples += count;
    frames -= n;
  }
}

}  // namespace tonmeld::audio
