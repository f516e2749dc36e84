// Starting and ending the audio library for the whole program: the window and
// the command-line front end both go through this class.
#pragma once

#include <array>

#include "platform/AudioLibrary.h"

namespace tonmeld {

// Passed to BASS_PluginLoad by bare file name, in this order. The last one
// adds the further input formats (Opus, Speex, Musepack, TTA, TAK, Shorten,
// DSD and CAF) after the classic ones.
inline constexpr std::array<const char*, 9> PluginList = {
    "bass_fx.dll",  "bassenc.dll", "bass_aac.dll", "bass_alac.dll",       "bass_ape.dll",
    "bassflac.dll", "basswma.dll", "basswv.dll",   "tonmeld_formats.dll",
};

inline constexpr int kDefaultOutputDevice = -1;
inline constexpr int kNoSoundDevice = 0;
inline constexpr DWORD kOutputRate = 44100;

class TAudioEngine {
 public:
  // Starts the library on `device` (-1 the default output, 0 no sound), turns
  // on float effects, decides the sample format and loads the plug-ins.
  // Returns whether the library started on that device; when it did not,
  // every stream fails to open with error 8, and a caller that can do
  // without sound calls it again with kNoSoundDevice.
  bool InitAudioEngine(int device = kDefaultOutputDevice, void* window = nullptr);
  // Sets FSampleFormatFlag to BASS_SAMPLE_FLOAT when float streams work.
  void DetectFloatSupport();
  // Frees the library and every channel still open.
  void Shutdown();

  DWORD SampleFormatFlag() const { return FSampleFormatFlag; }
  // Whether playable streams can be heard (the library runs on an output).
  bool HasSoundOutput() const { return FSoundOutput; }

 private:
  DWORD FSampleFormatFlag = 0;
  bool FSoundOutput = false;
};

}  // namespace tonmeld
