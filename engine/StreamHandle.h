// Owners for the layer's handles, so that every path out of a scope frees
// what it opened. Sync handles need none: they go with their stream.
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
  // Frees the handle held, then holds `handle`. The old handle stays
  // readable until it is freed: freeing waits for a sync procedure of the
  // stream that is running, and such a procedure may ask for it (the
  // player's end notification compares it with the stream that ended).
  void reset(HSTREAM handle = 0) {
    if (FHandle != 0 && FHandle != handle) BASS_StreamFree(FHandle);
    FHandle = handle;
  }

 private:
  HSTREAM FHandle = 0;
};

// An encoder started on a channel, stopped when the owner goes: its program
// then sees the end of its input and the output ends valid. The handle stays
// readable after Stop (BASS_Encode_GetResult).
class TEncoderHandle {
 public:
  TEncoderHandle() = default;
  explicit TEncoderHandle(HENCODE handle) : FHandle(handle) {}
  ~TEncoderHandle() { Stop(); }
  TEncoderHandle(TEncoderHandle&& other) noexcept
      : FHandle(std::exchange(other.FHandle, 0)), FStopped(other.FStopped) {}
  TEncoderHandle& operator=(TEncoderHandle&& other) noexcept {
    if (this != &other) {
      Stop();
      FHandle = std::exchange(other.FHandle, 0);
      FStopped = other.FStopped;
    }
    return *this;
  }
  TEncoderHandle(const TEncoderHandle&) = delete;
  TEncoderHandle& operator=(const TEncoderHandle&) = delete;

  HENCODE get() const { return FHandle; }
  explicit operator bool() const { return FHandle != 0; }
  // Closes the encoder's input and waits until its output is complete.
  void Stop() {
    if (FHandle != 0 && !FStopped) BASS_Encode_Stop(FHandle);
    FStopped = true;
  }

 private:
  HENCODE FHandle = 0;
  bool FStopped = false;
};

}  // namespace tonmeld
