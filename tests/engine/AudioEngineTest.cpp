#include "engine/AudioEngineUnit.h"

#include <gtest/gtest.h>

#include "engine/BassUtilUnit.h"
#include "engine/StreamHandle.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

TEST(AudioEngine, StartsWithFloatSamplesAndEndsWithEveryChannelFreed) {
  TAudioEngine engine;
  engine.InitAudioEngine(kNoSoundDevice);
  EXPECT_EQ(engine.SampleFormatFlag(), BASS_SAMPLE_FLOAT);
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_FLOATDSP), 1u);

  const HSTREAM stream = OpenStream(test::Fixture(test::Kind::Wav16).string(), 0);
  engine.Shutdown();
  EXPECT_FALSE(BASS_ChannelGetInfo(stream, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  BASS_PluginFree(0);
}

TEST(AudioEngine, WithoutAUsableDeviceTheFloatTestFailsAndFilesDoNotOpen) {
  TAudioEngine engine;
  engine.InitAudioEngine(7);  // no such device
  EXPECT_EQ(engine.SampleFormatFlag(), 0u);
  try {
    OpenStream(test::Fixture(test::Kind::Wav16).string(), engine.SampleFormatFlag());
    FAIL() << "opened without an engine";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Code(), BASS_ERROR_INIT);
  }
  engine.Shutdown();
  BASS_PluginFree(0);
}

TEST(AudioEngine, LoadsEveryFormatPluginOfTheList) {
  TAudioEngine engine;
  engine.InitAudioEngine(kNoSoundDevice);
  for (const test::Kind kind : {test::Kind::AacM4a, test::Kind::AlacM4a, test::Kind::WavPack,
                                test::Kind::Flac16, test::Kind::Ape, test::Kind::Wma}) {
    const TStreamHandle h(BASS_StreamCreateFile(FALSE, test::Fixture(kind).c_str(), 0, 0, 0));
    EXPECT_NE(h.get(), 0u) << test::Describe(kind).name << " error " << BASS_ErrorGetCode();
  }
  engine.Shutdown();
  BASS_PluginFree(0);
}

}  // namespace
}  // namespace tonmeld
