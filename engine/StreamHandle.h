// Owners for the layer's handles, so that every path out of a scope frees
// what it opened.
#pragma once

#include <utility>

#include "platform/AudioLibrary.h"

namespace tonmeld {

// A stream (or music) handle, freed with BASS_StreamFree.
class TStreamHandle {
 public:
  TStreamHandle() = default;
  explicit TStreamHandle(HSTREAM handle) : FHandle(handle) {}
  ~TStreamHandle() { reset(); }
  TStreamHandle(TStreamHandle&& other) noexcept : FHandle(other.release()) {}
  TStreamHandle& operator=(TStreamHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  TStreamHandle(const TStreamHandle&) = delete;
  TStreamHandle& operator=(const TStreamHandle&) = delete;

  HSTREAM get() const { return FHandle; }
  explicit operator bool() const { return FHandle != 0; }
  // Gives the handle up without freeing it.
  HSTREAM release() { return std::exchange(FHandle, 0); }
  void reset(HSTREAM handle = 0) {
    const HSTREAM old = std::exchange(FHandle, handle);
    if (old != 0) BASS_StreamFree(old);
  }

 private:
  HSTREAM FHandle = 0;
};

}  // namespace tonmeld
