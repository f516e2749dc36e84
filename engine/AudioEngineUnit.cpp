#include "engine/AudioEngineUnit.h"

#include "engine/StreamHandle.h"

namespace tonmeld {

bool TAudioEngine::InitAudioEngine(int device, void* window) {
  const bool started = BASS_Init(device, kOutputRate, 0, window, nullptr) != FALSE;
  FSoundOutput = started && device != kNoSoundDevice;
  BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1);
  DetectFloatSupport();
  BASS_FX_GetVersion();
  for (const char* name : PluginList) BASS_PluginLoad(name, 0);
  return started;
}

void TAudioEngine::DetectFloatSupport() {
  FSampleFormatFlag = 0;
  const TStreamHandle probe(
      BASS_StreamCreate(kOutputRate, 2, BASS_SAMPLE_FLOAT, STREAMPROC_DUMMY, nullptr));
  if (probe) FSampleFormatFlag = BASS_SAMPLE_FLOAT;
}

void TAudioEngine::Shutdown() {
  BASS_Free();
  FSoundOutput = false;
}

}  // namespace tonmeld
