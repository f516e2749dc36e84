// Marks the code that runs under the output thread's rules on this thread:
// no allocation, no blocking, no exceptions. The sound outputs open one
// around their callback, and the effect chain around each block, which also
// runs on the data caller's thread for decode channels. Nothing enforces the
// rules here; a test or a debugging hook (an allocation counter, say) asks
// Inside() to check them.
#pragma once

namespace tonmeld::audio {

class RealTimeSection {
 public:
  RealTimeSection() noexcept;
  ~RealTimeSection();
  RealTimeSection(const RealTimeSection&) = delete;
  RealTimeSection& operator=(const RealTimeSection&) = delete;

  // Whether the calling thread is inside a section.
  static bool Inside() noexcept;
};

}  // namespace tonmeld::audio
