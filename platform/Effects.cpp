/*
 * Filters, scales and compresses interleaved float blocks in place, one chain per channel running
 * its effects by priority. A caller makes an effect by type number, the chain prepares it with the
 * rate and channel count, and blocks then pass through it under the chain's lock. Equalizer and
 * compressor settings wait in a pending copy until a dirty flag makes the next block fetch them
 * and derive coefficients, while the volume is a single atomic float. Sixteen-bit blocks go
 * through a float scratch buffer. Preparation has to come before processing, since it supplies the
 * channel count the sample loops step by.
 */
#include "platform/Effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/FastMath.h"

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

// Needed beside the range tests: a NaN makes a comparison such as fCenter <= 0 false and would
// otherwise pass as valid.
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
    // Widens one frame to doubles, left in the low half and right in the high half.
    __m128d x =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
    for (std::size_t k = 0; k < bands; ++k) {
      // The recursion is y = b0 x + z[0], then z[0] = b1 x - a1 y + z[1], then z[1] = b2 x - a2 y.
      // z[0] has to be written before z[1] because it takes in the old z[1].
      const __m128d y = _mm_fmadd_pd(c[k][0], x, z[k][0]);
      z[k][0] = _mm_fnmadd_pd(c[k][3], y, _mm_fmadd_pd(c[k][1], x, z[k][1]));
      z[k][1] = _mm_fnmadd_pd(c[k][4], y, _mm_mul_pd(c[k][2], x));
      x = y;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(f), _mm_castps_si128(_mm_cvtpd_ps(x)));
  }
}

// The explicit init comes first because this constant is set during static initialisation,
// possibly before the runtime has filled in the processor data that the query reads.
const bool kHaveFma = (__builtin_cpu_init(), __builtin_cpu_supports("fma"));
#endif

// Flush-to-zero and denormals-are-zero for the duration of a block: filter
// and detector states decay into subnormal numbers in silence and would then
// cost many times their normal price.
class DenormalGuard {
 public:
#ifdef TONMELD_SSE2
  // 0x8000 is flush-to-zero and 0x0040 denormals-are-zero. The control register belongs to the
  // calling thread, so the destructor puts the old value back for whatever else runs there.
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~DenormalGuard() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
#endif
};

// ---------------------------------------------------------------------------
// Peaking equalizer.

struct BandParams {
  // Stays false for gaps: setting band 5 alone creates entries 0 to 4 unused, and these are
  // neither computed nor reported.
  bool used = false;
  float bandwidth = 0, q = 0, centre = 0, gain = 0;
  int channel = BASS_BFX_CHANALL;
};

// A cascade of peaking biquads with a pending side for callers and an active side for blocks.
// Setters change pending_ and, when more bands are needed, build a larger Storage in incoming_;
// PickUp takes over both. The storage it replaces is parked in retired_, so that freeing it falls
// to a setter and not to the audio path.
class PeakEq final : public Effect {
 public:
  void Prepare(int rate, int channels) override {
    std::lock_guard lock(mutex_);
    rate_ = rate;
    channels_ = channels;
    // Parameters may arrive before the format is known, so the storage covers the bands already
    // pending, with room for at least 16. Its params start out unused, which makes PickUp compute
    // the coefficients anew for the new rate.
    active_ = MakeStorage(std::max<std::size_t>(pending_.size(), 16));
    preparedCapacity_ = active_->capacity;
    dirty_.store(true, std::memory_order_release);
  }

  void Reset() noexcept override {
    if (active_) std::fill(active_->state.begin(), active_->state.end(), 0.0);
  }

  int SetParameters(const void* p) override {
    const auto& in = *static_cast<const BASS_BFX_PEAKEQ*>(p);
    // A bandwidth above 0 takes precedence and Q is then ignored. A bandwidth of 0 selects Q,
    // which must be positive because PeakingCoefficients divides by it.
    if (in.lBand < 0 || in.lChannel != BASS_BFX_CHANALL || !Finite(in.fBandwidth) ||
        !Finite(in.fQ) || !Finite(in.fCenter) || !Finite(in.fGain) || in.fCenter <= 0 ||
        in.fBandwidth < 0 || (in.fBandwidth == 0 && in.fQ <= 0))
      return BASS_ERROR_ILLPARAM;
    std::lock_guard lock(mutex_);
    const auto band = static_cast<std::size_t>(in.lBand);
    if (band >= pending_.size()) pending_.resize(band + 1);
    // While rate_ is 0 there is no storage yet, and Prepare will size it. Later the capacity at
    // least doubles: with 16 prepared, band 16 asks for max(32, 17) = 32 and band 40 for max(32,
    // 41) = 41.
    if (band >= preparedCapacity_ && rate_ > 0) {
      // More bands than the processing side can hold: hand it a larger
      // storage, which it swaps in at its next block.
      retired_.reset();
      // This may replace an incoming storage that no block has fetched yet. Nothing is lost, since
      // the parameters live in pending_ and the signal state in active_.
      incoming_ = MakeStorage(std::max(preparedCapacity_ * 2, band + 1));
      preparedCapacity_ = incoming_->capacity;
    }
    pending_[band] = {true, in.fBandwidth, in.fQ, in.fCenter, in.fGain, in.lChannel};
    // Raised while the lock is still held, so PickUp cannot clear the flag without also seeing the
    // change it stands for.
    dirty_.store(true, std::memory_order_release);
    return BASS_OK;
  }

  int GetParameters(void* p) override {
    auto& out = *static_cast<BASS_BFX_PEAKEQ*>(p);
    std::lock_guard lock(mutex_);
    // lBand is an input here. The answer comes from pending_, so a caller reads back what it last
    // set even if no block has run since.
    if (out.lBand < 0 || static_cast<std::size_t>(out.lBand) >= pending_.size() ||
        !pending_[out.lBand].used)
      return BASS_ERROR_ILLPARAM;
    const BandParams& b = pending_[out.lBand];
    out.fBandwidth = b.bandwidth;
    out.fQ = b.q;
    out.fCenter = b.centre;
    out.fGain = b.gain;
    out.lChannel = b.channel;
    return BASS_OK;
  }

  void Process(float* samples, std::size_t frames) noexcept override {
    if (dirty_.load(std::memory_order_acquire)) PickUp();
    if (!active_ || active_->activeCount == 0) return;
    if (channels_ == 2)
      ProcessStereo(samples, frames);
    else
      ProcessAny(samples, frames);
  }

 private:
  struct Storage {
    std::size_t capacity = 0;
    std::vector<BandParams> params;          // per band, as processed
    std::vector<BiquadCoefficients> coeffs;  // per band
    std::vector<double> state;               // per band: channels x {z1, z2}
    std::vector<std::uint32_t> activeBands;  // bands that are computed
    std::size_t activeCount = 0;
  };

  std::unique_ptr<Storage> MakeStorage(std::size_t capacity) const {
    auto s = std::make_unique<Storage>();
    s->capacity = capacity;
    s->params.resize(capacity);
    s->coeffs.resize(capacity);
    // Two doubles per band and channel, so channels_ must be set before this runs.
    s->state.assign(capacity * static_cast<std::size_t>(channels_) * 2, 0.0);
    s->activeBands.resize(capacity);
    return s;
  }

  // Processing side: takes the pending parameters (and a larger storage, if
  // one was prepared) at the start of a block. Only copies; no allocation.
  void PickUp() noexcept {
    std::lock_guard lock(mutex_);
    // Cleared under the lock before the copying. A setter that comes later has to wait for the
    // lock and raises the flag again, so its change is fetched at the next block.
    dirty_.store(false, std::memory_order_relaxed);
    if (incoming_) {
      // Same layout, larger: the old contents are a prefix of the new ones.
      std::copy(active_->params.begin(), active_->params.end(), incoming_->params.begin());
      std::copy(active_->coeffs.begin(), active_->coeffs.end(), incoming_->coeffs.begin());
      std::copy(active_->state.begin(), active_->state.end(), incoming_->state.begin());
      retired_ = std::move(active_);  // empty before: the setter freed the last one
      active_ = std::move(incoming_);
    }
    Storage& s = *active_;
    const double nyquist = rate_ / 2.0;
    const std::size_t channelState = static_cast<std::size_t>(channels_) * 2;
    s.activeCount = 0;
    // s.params needs an entry for each pending band. The setter provides for that by preparing the
    // larger storage under the same lock in which it lengthens pending_.
    for (std::size_t band = 0; band < pending_.size(); ++band) {
      const BandParams& next = pending_[band];
      BandParams& cur = s.params[band];
      // A band at or above the Nyquist frequency has no valid response (its
      // coefficients would be NaN): it is kept and reported by the parameter
      // calls, but left out of the processing, as is a band at 0 dB.
      const bool wasActive = cur.used && cur.gain != 0 && cur.centre < nyquist;
      const bool isActive = next.used && next.gain != 0 && next.centre < nyquist;
      if (isActive) {
        // A band that stays active keeps its filter state through a parameter change, so the
        // signal continues without a restart. Unchanged bands also skip the costly trigonometry.
        if (!wasActive || cur.centre != next.centre || cur.gain != next.gain ||
            cur.bandwidth != next.bandwidth || cur.q != next.q)
          s.coeffs[band] =
              PeakingCoefficients(rate_, next.centre, next.gain, next.bandwidth, next.q);
        // A band that joins the cascade again still holds the state from when it last ran. That
        // old history does not belong to the present signal, so it starts from zero.
        if (!wasActive)
          std::fill_n(s.state.begin() + static_cast<std::ptrdiff_t>(band * channelState),
                      channelState, 0.0);
        // Packs the active bands in ascending order so that the sample loops need not test for
        // gaps. With bands 0, 2 and 5 in effect the list is 0, 2, 5 and activeCount is 3.
        s.activeBands[s.activeCount++] = static_cast<std::uint32_t>(band);
      }
      cur = next;
    }
  }

  void ProcessStereo(float* samples, std::size_t frames) noexcept {
    Storage& s = *active_;
    const std::size_t n = s.activeCount;
#ifdef TONMELD_SSE2
    // Both channels of one frame share an SSE2 register, and all bands run
    // per frame: the recursion's latency overlaps across the cascade.
    __m128d c[64][5];
    __m128d z[64][2];
    // With more than 64 active bands the arrays cannot hold the cascade. The vector loops are then
    // skipped and ProcessAny computes the whole block with all bands.
    const std::size_t direct = std::min<std::size_t>(n, 64);
    for (std::size_t k = 0; k < direct; ++k) {
      const BiquadCoefficients& b = s.coeffs[s.activeBands[k]];
      c[k][0] = _mm_set1_pd(b.b0);
      c[k][1] = _mm_set1_pd(b.b1);
      c[k][2] = _mm_set1_pd(b.b2);
      c[k][3] = _mm_set1_pd(b.a1);
      c[k][4] = _mm_set1_pd(b.a2);
      // Memory holds left z1, left z2, right z1, right z2 per band, while a register holds the
      // same z of both channels, so the values are regrouped here and split again after the loop.
      // Band 3 starts at 12 and its right channel at 14, the index ProcessAny gets from (3 * 2 +
      // 1) * 2.
      const double* st = &s.state[s.activeBands[k] * 4];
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
        double* st = &s.state[s.activeBands[k] * 4];
        _mm_storel_pd(&st[0], z[k][0]);
        _mm_storeh_pd(&st[2], z[k][0]);
        _mm_storel_pd(&st[1], z[k][1]);
        _mm_storeh_pd(&st[3], z[k][1]);
      }
      return;
    }
#endif
    ProcessAny(samples, frames);
  }

  void ProcessAny(float* samples, std::size_t frames) noexcept {
    Storage& s = *active_;
    const std::size_t channels = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < frames; ++i) {
      float* f = samples + i * channels;
      for (std::size_t ch = 0; ch < channels; ++ch) {
        // Carries the sample through the cascade in double, so it is rounded to float once and not
        // after each band.
        double x = f[ch];
        for (std::size_t k = 0; k < s.activeCount; ++k) {
          const std::size_t band = s.activeBands[k];
          const BiquadCoefficients& b = s.coeffs[band];
          double* z = &s.state[(band * channels + ch) * 2];
          const double y = b.b0 * x + z[0];
          z[0] = b.b1 * x - b.a1 * y + z[1];
          z[1] = b.b2 * x - b.a2 * y;
          x = y;
        }
        f[ch] = static_cast<float>(x);
      }
    }
  }

  int rate_ = 0;
  int channels_ = 0;

  std::mutex mutex_;  // guards pending_, incoming_, retired_, preparedCapacity_
  std::vector<BandParams> pending_;
  std::unique_ptr<Storage> incoming_;
  std::unique_ptr<Storage> retired_;  // freed by the next setter that needs room
  // Capacity of the newest storage, whether still waiting in incoming_ or already active, so that
  // setters can judge the room without touching active_.
  std::size_t preparedCapacity_ = 0;
  std::atomic<bool> dirty_{false};

  std::unique_ptr<Storage> active_;  // processing side only
};

// ---------------------------------------------------------------------------
// Volume.

class Volume final : public Effect {
 public:
  void Prepare(int, int channels) override { channels_ = channels; }
  void Reset() noexcept override {}

  int SetParameters(const void* p) override {
    const auto& in = *static_cast<const BASS_BFX_VOLUME*>(p);
    // A volume of 0 is accepted and silences the channel; values above 1 amplify without a limit
    // here.
    if (in.lChannel != BASS_BFX_CHANALL || !Finite(in.fVolume) || in.fVolume < 0)
      return BASS_ERROR_ILLPARAM;
    volume_.store(in.fVolume, std::memory_order_release);
    return BASS_OK;
  }

  int GetParameters(void* p) override {
    auto& out = *static_cast<BASS_BFX_VOLUME*>(p);
    out.lChannel = BASS_BFX_CHANALL;
    out.fVolume = volume_.load(std::memory_order_acquire);
    return BASS_OK;
  }

  void Process(float* samples, std::size_t frames) noexcept override {
    // Read once, so a block has one gain throughout even if a setter runs meanwhile.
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
  void Prepare(int rate, int channels) override {
    std::lock_guard lock(mutex_);
    rate_ = rate;
    channels_ = channels;
    // The attack and release coefficients depend on the rate, so the next block has to derive them
    // again.
    dirty_.store(true, std::memory_order_release);
  }

  void Reset() noexcept override { y1_ = yL_ = 0; }

  int SetParameters(const void* p) override {
    const auto& in = *static_cast<const BASS_BFX_COMPRESSOR2*>(p);
    // A ratio below 1 would make the slope negative, and a time of 0 would divide by zero in
    // PickUp.
    if (in.lChannel != BASS_BFX_CHANALL || !Finite(in.fGain) || !Finite(in.fThreshold) ||
        !Finite(in.fRatio) || !Finite(in.fAttack) || !Finite(in.fRelease) || in.fRatio < 1 ||
        in.fAttack <= 0 || in.fRelease <= 0)
      return BASS_ERROR_ILLPARAM;
    std::lock_guard lock(mutex_);
    pending_ = in;
    dirty_.store(true, std::memory_order_release);
    return BASS_OK;
  }

  int GetParameters(void* p) override {
    std::lock_guard lock(mutex_);
    *static_cast<BASS_BFX_COMPRESSOR2*>(p) = pending_;
    return BASS_OK;
  }

  void Process(float* samples, std::size_t frames) noexcept override {
    if (dirty_.load(std::memory_order_acquire)) PickUp();
#ifdef TONMELD_SSE2
    if (channels_ == 2) {
      ProcessStereo(samples, frames);
      return;
    }
#endif
    const std::size_t channels = static_cast<std::size_t>(channels_);
    double y1 = y1_, yL = yL_;
    for (std::size_t i = 0; i < frames; ++i) {
      float* f = samples + i * channels;
      float level = 0;
      // The loudest channel sets the level and the channels share one gain, so their balance does
      // not shift while the signal is compressed.
      for (std::size_t ch = 0; ch < channels; ++ch) level = std::max(level, std::fabs(f[ch]));
      // Below the threshold there is no reduction to compute: no logarithm.
      const double xL =
          level > thresholdLinear_ ? (kDbPerLog2 * FastLog2(level) - threshold_) * slope_ : 0.0;
      // A rising input wins the maximum at once, a falling one lets y1 glide down at the release
      // rate. With a coefficient of 0.9, an input going from 0 to 10 dB gives y1 = 10, and after a
      // drop to 0 the next value is 9. yL then smooths the result at the attack rate.
      y1 = std::max(xL, releaseCoeff_ * y1 + (1 - releaseCoeff_) * xL);
      yL = attackCoeff_ * yL + (1 - attackCoeff_) * y1;
      const double gainDb = makeup_ - yL;
      // Reached with no makeup gain and a detector settled at exactly 0; the samples then stay bit
      // for bit as they were.
      if (gainDb == 0) continue;
      const float g = FastExp2(static_cast<float>(gainDb * kLog2PerDb));
      for (std::size_t ch = 0; ch < channels; ++ch) f[ch] *= g;
    }
    // Decayed far below audibility: settle exactly at no reduction.
    y1_ = y1 < 1e-9 ? 0 : y1;
    yL_ = yL < 1e-9 ? 0 : yL;
  }

 private:
#ifdef TONMELD_SSE2
  // log2 of four positive normal floats.
  static __m128 Log2x4(__m128 x) noexcept {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i bits = _mm_castps_si128(x);
    // The exponent field less its bias of 127 is the whole part, and 0x3F800000 in its place
    // leaves the mantissa as m. For 6.0 that gives exponent 2 and m = 1.5.
    __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127));
    __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    // m in [1, 2); above sqrt(2) take m/2 and one more in the exponent.
    const __m128 high = _mm_cmpgt_ps(m, _mm_set1_ps(1.41421356f));
    m = _mm_sub_ps(m, _mm_and_ps(high, _mm_mul_ps(m, _mm_set1_ps(0.5f))));
    // The mask is -1 when read as an integer, so subtracting it adds 1. For 6.0, m becomes 0.75
    // and the exponent 3, and 3 + log2(0.75) = 2.585.
    exponent = _mm_sub_epi32(exponent, _mm_castps_si128(high));
    // ln(m) = 2 atanh(t) with t = (m-1)/(m+1), |t| < 0.172.
    const __m128 t = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 p = _mm_add_ps(_mm_set1_ps(1.0f / 7), _mm_mul_ps(t2, _mm_set1_ps(1.0f / 9)));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 5), _mm_mul_ps(t2, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f / 3), _mm_mul_ps(t2, p));
    p = _mm_add_ps(one, _mm_mul_ps(t2, p));
    // The 2 belongs to the atanh formula, and 1.4427 is 1 / ln 2, which turns the natural
    // logarithm into a binary one.
    p = _mm_mul_ps(_mm_mul_ps(t, p), _mm_set1_ps(2 * 1.4426950408889634f));
    return _mm_add_ps(_mm_cvtepi32_ps(exponent), p);
  }

  // 2^x of four floats, x clamped to the normal range.
  static __m128 Exp2x4(__m128 x) noexcept {
    const __m128 one = _mm_set1_ps(1.0f);
    // Keeps the exponent field built at the end between 1 and 253, so the shift there cannot yield
    // zero, infinity or a wrong sign.
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-126.0f)), _mm_set1_ps(126.0f));
    __m128i whole = _mm_cvttps_epi32(x);
    __m128 wholeF = _mm_cvtepi32_ps(whole);
    // Truncation went up for negative non-integers: one less for the floor.
    const __m128 up = _mm_cmpgt_ps(wholeF, x);
    // For x = -1.5 truncation gives -1 and the mask lowers it to -2. That leaves f = 0.5 and g =
    // 0, and the result is 1.41421 / 4 = 0.35355.
    wholeF = _mm_sub_ps(wholeF, _mm_and_ps(up, one));
    whole = _mm_add_epi32(whole, _mm_castps_si128(up));
    // 2^f = sqrt(2) * e^g with g = (f - 0.5) ln 2, |g| <= 0.347.
    const __m128 g =
        _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(x, wholeF), _mm_set1_ps(0.5f)), _mm_set1_ps(0.69314718f));
    // The power series of e^g up to g^6, evaluated from the innermost term outwards. It is
    // accurate only near zero, which is why the fraction was centred by subtracting 0.5.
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

  // Stereo in three passes over short runs of frames: the detector input
  // (four frames at a time), the detector recursion (the only serial part)
  // and the gain (four frames at a time). One loop doing all three per frame
  // costs about 120 instructions a frame, this about 40.
  void ProcessStereo(float* samples, std::size_t frames) noexcept {
    // A multiple of four, so only the last run can have a scalar tail. For 1003 frames the runs
    // are 256, 256, 256 and 235, and the last one handles 232 frames in vectors and 3 singly.
    constexpr std::size_t kRun = 256;
    double y1 = y1_, yL = yL_;
    const double threshold = threshold_, slope = slope_, makeup = makeup_;
    const double aR = releaseCoeff_, aA = attackCoeff_;
    const float thresholdLinear = thresholdLinear_;
    const __m128 threshold4 = _mm_set1_ps(thresholdLinear);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // (level in dB - threshold) * slope multiplied out, so that each vector needs one
    // multiplication and one addition after the logarithm.
    const __m128 scale4 = _mm_set1_ps(static_cast<float>(kDbPerLog2 * slope));
    const __m128 offset4 = _mm_set1_ps(static_cast<float>(-threshold * slope));
    const __m128 one = _mm_set1_ps(1.0f);
    alignas(16) float reduction[kRun];  // x_L in dB
    alignas(16) float gainLog2[kRun];
    for (std::size_t start = 0; start < frames; start += kRun) {
      const std::size_t n = std::min(kRun, frames - start);
      const std::size_t n4 = n & ~std::size_t{3};
      float* f = samples + 2 * start;

      for (std::size_t i = 0; i < n4; i += 4) {
        // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3. The shuffles gather the four lefts and the
        // four rights, so the maximum is one level per frame.
        const __m128 a = _mm_and_ps(_mm_loadu_ps(f + 2 * i), magnitude);
        const __m128 b = _mm_and_ps(_mm_loadu_ps(f + 2 * i + 4), magnitude);
        const __m128 level = _mm_max_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128 above = _mm_cmpgt_ps(level, threshold4);
        if (_mm_movemask_ps(above) == 0) {
          _mm_store_ps(reduction + i, _mm_setzero_ps());
          continue;
        }
        const __m128 xL =
            _mm_add_ps(_mm_mul_ps(scale4, Log2x4(_mm_max_ps(level, threshold4))), offset4);
        // Lanes at or below the threshold went into the logarithm as the threshold itself, so that
        // silence does not reach it as zero. The mask now sets them to exactly 0.
        _mm_store_ps(reduction + i, _mm_and_ps(above, xL));
      }
      for (std::size_t i = n4; i < n; ++i) {
        const float level = std::max(std::fabs(f[2 * i]), std::fabs(f[2 * i + 1]));
        reduction[i] = level > thresholdLinear
                           ? static_cast<float>((kDbPerLog2 * FastLog2(level) - threshold) * slope)
                           : 0.0f;
      }

      bool reduces = false;
      for (std::size_t i = 0; i < n; ++i) {
        const double xL = reduction[i];
        y1 = std::max(xL, aR * y1 + (1 - aR) * xL);
        yL = aA * yL + (1 - aA) * y1;
        const double gainDb = makeup - yL;
        // Makeup gain counts here as well as reduction. The third pass is skipped only when the
        // whole run is at exactly 0 dB, and by then the detector has already advanced through it.
        reduces |= gainDb != 0;
        gainLog2[i] = static_cast<float>(gainDb * kLog2PerDb);
      }
      if (!reduces) continue;

      for (std::size_t i = 0; i < n4; i += 4) {
        const __m128 e = _mm_load_ps(gainLog2 + i);
        // No change at all where the gain is 0 dB.
        const __m128 unity = _mm_cmpeq_ps(e, _mm_setzero_ps());
        // Exp2x4 reaches 2^0 through its polynomial and can miss 1 by a rounding error, so these
        // lanes take an exact 1 instead.
        const __m128 g = _mm_or_ps(_mm_and_ps(unity, one), _mm_andnot_ps(unity, Exp2x4(e)));
        // Doubles the gains to g0 g0 g1 g1, matching L0 R0 L1 R1; the high half does the same for
        // the other two frames.
        _mm_storeu_ps(f + 2 * i, _mm_mul_ps(_mm_loadu_ps(f + 2 * i), _mm_unpacklo_ps(g, g)));
        _mm_storeu_ps(f + 2 * i + 4,
                      _mm_mul_ps(_mm_loadu_ps(f + 2 * i + 4), _mm_unpackhi_ps(g, g)));
      }
      for (std::size_t i = n4; i < n; ++i) {
        if (gainLog2[i] == 0) continue;
        const float g = FastExp2(gainLog2[i]);
        f[2 * i] *= g;
        f[2 * i + 1] *= g;
      }
    }
    y1_ = y1 < 1e-9 ? 0 : y1;
    yL_ = yL < 1e-9 ? 0 : yL;
  }
#endif

  static constexpr double kDbPerLog2 = 6.020599913279624;  // 20 log10(2)
  static constexpr double kLog2PerDb = 1 / kDbPerLog2;

  void PickUp() noexcept {
    std::lock_guard lock(mutex_);
    dirty_.store(false, std::memory_order_relaxed);
    threshold_ = pending_.fThreshold;
    // The detector compares raw sample magnitudes with this value and so needs no logarithm for
    // quiet frames. A threshold of -20 dB becomes 0.1.
    thresholdLinear_ = static_cast<float>(std::pow(10.0, threshold_ / 20));
    // The share of the overshoot that is taken away: ratio 4 gives 0.75, so a peak 12 dB above the
    // threshold is reduced by 9 dB. Ratio 1 gives 0 and hence no reduction.
    slope_ = 1 - 1 / static_cast<double>(pending_.fRatio);
    makeup_ = pending_.fGain;
    // Times are in milliseconds. An attack of 10 ms at 44100 Hz gives exp(-1000 / 441000) =
    // 0.99774, so after 441 frames about 37 % of a step is still left to go.
    attackCoeff_ = std::exp(-1000.0 / (pending_.fAttack * rate_));
    releaseCoeff_ = std::exp(-1000.0 / (pending_.fRelease * rate_));
  }

  int rate_ = 44100;
  int channels_ = 0;

  std::mutex mutex_;
  // Ratio 1 without makeup gain lets the signal through unchanged until parameters are set. dirty_
  // starts out true so that the first block derives its coefficients even from these defaults.
  BASS_BFX_COMPRESSOR2 pending_{0, 0, 1, 10, 200, BASS_BFX_CHANALL};
  std::atomic<bool> dirty_{true};

  // Processing side.
  double threshold_ = 0, slope_ = 0, makeup_ = 0, attackCoeff_ = 0, releaseCoeff_ = 0;
  float thresholdLinear_ = 1;
  // Detector state in dB of reduction, carried from block to block: y1_ after the release stage,
  // yL_ after the attack stage.
  double y1_ = 0, yL_ = 0;
};

}  // namespace

// The centre must lie strictly between 0 and half the rate, because the bandwidth form divides by
// sin(w0). PickUp leaves out bands that break the upper bound before calling this.
BiquadCoefficients PeakingCoefficients(double rate, double centre, double gainDb,
                                       double bandwidthOctaves, double q) {
  // Square root of the linear peak gain, since numerator and denominator each contribute one
  // factor of it. For 6 dB a is 1.4125 and the gain at the centre is a * a = 1.995.
  const double a = std::pow(10.0, gainDb / 40);
  const double w0 = 2 * M_PI * centre / rate;
  const double sinW0 = std::sin(w0), cosW0 = std::cos(w0);
  // Sets the width of the peak. At 48000 Hz with centre 12000 and Q = 1, w0 is pi / 2, its sine is
  // 1 and alpha is 0.5.
  const double alpha = bandwidthOctaves > 0
                           ? sinW0 * std::sinh(std::log(2.0) / 2 * bandwidthOctaves * w0 / sinW0)
                           : sinW0 / (2 * q);
  // Dividing by a0 makes the leading feedback coefficient 1, so the sample loops can leave it out.
  const double a0 = 1 + alpha / a;
  BiquadCoefficients c;
  c.b0 = (1 + alpha * a) / a0;
  c.b1 = -2 * cosW0 / a0;
  c.b2 = (1 - alpha * a) / a0;
  c.a1 = -2 * cosW0 / a0;
  c.a2 = (1 - alpha / a) / a0;
  return c;
}

std::unique_ptr<Effect> CreateEffect(DWORD type) {
  switch (type) {
    case BASS_FX_BFX_PEAKEQ:
      return std::make_unique<PeakEq>();
    case BASS_FX_BFX_VOLUME:
      return std::make_unique<Volume>();
    case BASS_FX_BFX_COMPRESSOR2:
      return std::make_unique<Compressor>();
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------

namespace {
// Longer 16-bit blocks run in pieces, so scratch_ keeps its size and processing does not allocate.
// 10000 frames go through as 4096, 4096 and 1808.
constexpr std::size_t kScratchFrames = 4096;
}

EffectChain::EffectChain(int rate, int channels) : rate_(rate), channels_(channels) {}
EffectChain::~EffectChain() = default;

void EffectChain::Add(std::shared_ptr<Effect> effect, int priority) {
  // Preparing may allocate, so it happens before the lock is taken and does not hold up a running
  // block. The effect is not in the list yet, so this chain cannot run it unprepared.
  effect->Prepare(rate_, channels_);
  std::lock_guard lock(mutex_);
  if (scratch_.empty()) scratch_.resize(kScratchFrames * static_cast<std::size_t>(channels_));
  // After every effect of higher or equal priority.
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.priority < priority; });
  // With priorities 9, 5, 5, 1 in the list, a new 5 lands just before the 1.
  entries_.insert(at, Entry{std::move(effect), priority});
}

bool EffectChain::Remove(const Effect* effect) {
  // Locals are destroyed in reverse order, so declaring this before the lock makes the effect
  // outlive it. If this was the last owner, the destructor's work does not delay a block.
  std::shared_ptr<Effect> doomed;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.effect.get() == effect; });
  if (it == entries_.end()) return false;
  doomed = std::move(it->effect);
  entries_.erase(it);
  return true;
}

void EffectChain::Process(float* samples, std::size_t frames) noexcept {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  DenormalGuard guard;
  for (auto& e : entries_) e.effect->Process(samples, frames);
}

void EffectChain::Process(std::int16_t* samples, std::size_t frames) noexcept {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  DenormalGuard guard;
  const std::size_t channels = static_cast<std::size_t>(channels_);
  while (frames > 0) {
    const std::size_t n = std::min(frames, kScratchFrames);
    const std::size_t count = n * channels;
    float* f = scratch_.data();
    // Dividing by a power of two is exact for 16-bit values, so a sample that no effect changes
    // comes back the same.
    for (std::size_t i = 0; i < count; ++i) f[i] = samples[i] * (1.0f / 32768);
    for (auto& e : entries_) e.effect->Process(f, n);
    for (std::size_t i = 0; i < count; ++i) {
      // The range is lopsided: 1.0 becomes 32768 and is clipped to 32767, while -1.0 fits as
      // -32768. Clipping must precede the cast, which could not hold larger values.
      const float v = std::clamp(f[i] * 32768.0f, -32768.0f, 32767.0f);
      samples[i] = static_cast<std::int16_t>(std::lrint(v));
    }
    samples += count;
    frames -= n;
  }
}

}  // namespace tonmeld::audio
