#include "platform/dsp/RealTime.h"

namespace tonmeld::audio {

namespace {
// Sections nest: the output callback runs the effect chain.
thread_local int t_depth = 0;
}  // namespace

RealTimeSection::RealTimeSection() noexcept { ++t_depth; }
RealTimeSection::~RealTimeSection() { --t_depth; }
bool RealTimeSection::Inside() noexcept { return t_depth > 0; }

}  // namespace tonmeld::audio
