#include "sources/Probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/AudioEngineUnit.h"
#include "engine/BassUtilUnit.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

using test::Fixture;
using test::Kind;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.InitAudioEngine(kNoSoundDevice); }
  void TearDown() override {
    engine.Shutdown();
    BASS_PluginFree(0);
  }
  static std::filesystem::path WriteText(std::string_view name, std::string_view text) {
    const std::filesystem::path to = test::ScratchFile(name);
    std::ofstream(to, std::ios::binary) << text;
    return to;
  }
  TAudioEngine engine;
};

// Many files probed at once give, in their order, what probing them one by
// one gives: lengths for the files that open, the opener's text for the rest.
TEST_F(ProbeTest, ManyAtOnceGiveWhatProbingEachGives) {
  const std::vector<std::string> files = {
      Fixture(Kind::Wav16).string(),
      Fixture(Kind::Flac24).string(),
      "/nonexistent/tonmeld/a.mp3",
      Fixture(Kind::Mp3Cbr).string(),
      WriteText("many.mp3", "no audio").string(),
      Fixture(Kind::Vorbis).string(),
      Fixture(Kind::Wav16).string(),
      Fixture(Kind::Module).string(),
  };
  for (const unsigned jobs : {1u, 2u, 3u, 8u, 0u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const std::vector<TProbeOutcome> outcomes = ProbeFiles(files, engine.SampleFormatFlag(), jobs);
    ASSERT_EQ(outcomes.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      try {
        const TFileProbe one = ProbeFile(files[i], engine.SampleFormatFlag());
        ASSERT_TRUE(outcomes[i].Probe.has_value()) << outcomes[i].Error;
        EXPECT_EQ(outcomes[i].Probe->Bytes, one.Bytes);
        EXPECT_EQ(outcomes[i].Probe->Seconds, one.Seconds);
        EXPECT_EQ(outcomes[i].Probe->Bits, one.Bits);
      } catch (const EStreamError& e) {
        EXPECT_FALSE(outcomes[i].Probe.has_value());
        EXPECT_EQ(outcomes[i].Error, e.what());
      }
    }
  }
  EXPECT_TRUE(ProbeFiles({}, engine.SampleFormatFlag()).empty());
}

}  // namespace
}  // namespace tonmeld
