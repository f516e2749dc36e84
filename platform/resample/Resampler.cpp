#include "platform/resample/Resampler.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

namespace tonmeld::audio {

struct Resampler::State {
  soxr_t soxr = nullptr;
  ~State() {
    if (soxr) soxr_delete(soxr);
  }
};

Resampler::Resampler(int inRate, int outRate, int channels) : state_(std::make_unique<State>()) {
  if (inRate <= 0 || outRate <= 0 || channels <= 0)
    throw std::runtime_error("Unable to resample " + std::to_string(inRate) + " Hz to " +
                             std::to_string(outRate) + " Hz");
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  // One thread: files convert side by side on the other cores, and the
  // results must not depend on the machine.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  state_->soxr = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &error, &io,
                             &quality, &runtime);
  if (error || !state_->soxr)
    throw std::runtime_error("Unable to resample " + std::to_string(inRate) + " Hz to " +
                             std::to_string(outRate) + " Hz: " + (error ? error : "no resampler"));
}

Resampler::~Resampler() = default;

Resampler::Done Resampler::Process(const float* in, std::size_t inFrames, float* out,
                                   std::size_t outCapacity) {
  Done done;
  // A null input would mean the end of the input to soxr.
  if (inFrames == 0) return done;
  soxr_process(state_->soxr, in, inFrames, &done.consumed, out, outCapacity, &done.produced);
  return done;
}

std::size_t Resampler::Flush(float* out, std::size_t outCapacity) {
  std::size_t produced = 0;
  soxr_process(state_->soxr, nullptr, 0, nullptr, out, outCapacity, &produced);
  return produced;
}

}  // namespace tonmeld::audio
