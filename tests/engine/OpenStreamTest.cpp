#include "engine/BassUtilUnit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/AudioEngineUnit.h"
#include "engine/StreamHandle.h"
#include "tests/support/Fixtures.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::Kind;

// Opens `path` and returns "" on success or the error text.
std::string OpenError(const fs::path& path, DWORD flags = 0) {
  try {
    const TStreamHandle h(OpenStream(path.string(), flags));
    EXPECT_NE(h.get(), 0u);
    return "";
  } catch (const EStreamError& e) {
    return e.what();
  }
}

fs::path CopyAs(const fs::path& from, std::string_view name) {
  const fs::path to = test::ScratchFile(name);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

fs::path WriteText(std::string_view name, std::string_view text) {
  const fs::path to = test::ScratchFile(name);
  std::ofstream(to, std::ios::binary) << text;
  return to;
}

// The DRM case: a real WMA whose header carries a content encryption object
// (its GUID in the published text form of the ASF format).
fs::path ProtectedWma(std::string_view name) {
  const fs::path to = test::ScratchFile(name);
  const std::uint8_t body[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  test::InsertAsfHeaderObject(Fixture(Kind::Wma), to, "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E", body,
                              test::AsfPlace::Last);
  return to;
}

class OpenStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.InitAudioEngine(kNoSoundDevice); }
  void TearDown() override {
    engine.Shutdown();
    BASS_PluginFree(0);
  }
  TAudioEngine engine;
};

TEST(LowerFileExtension, TakesTheLastDotOfTheNamePart) {
  const struct {
    const char* name;
    const char* ext;
  } cases[] = {
      {"song.MP3", ".mp3"}, {"/music/a.b/Song.WmA", ".wma"}, {"/music/a.wma/song", ""},
      {"song", ""},         {"song.wma.mp3", ".mp3"},        {"/x/.hidden", ".hidden"},
      {"trailing.", "."},   {"/dir.d/Grüße.FLAC", ".flac"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerFileExtension(c.name), c.ext) << c.name;
}

TEST_F(OpenStreamTest, EveryFormatOpensThroughTheEngine) {
  for (const auto& info : test::AllKinds()) {
    if (info.kind == Kind::OpusInOgg || info.kind == Kind::Midi) continue;
    EXPECT_EQ(OpenError(Fixture(info.kind), engine.SampleFormatFlag()), "") << info.name;
  }
}

TEST_F(OpenStreamTest, TheContentDecidesTheFormatExceptForWma) {
  const struct {
    Kind content;
    const char* name;
    const char* error;
  } cases[] = {
      // Any extension but ".wma" reaches the four openers.
      {Kind::Mp3Cbr, "mp3-named.ogg", ""},
      {Kind::Flac16, "flac-named.mp3", ""},
      {Kind::Ape, "ape-named.wav", ""},
      {Kind::Module, "module-named.flac", ""},
      {Kind::Mp3Cbr, "no-extension", ""},
      {Kind::Wma, "wma-content.wma.mp3", ""},
      // ".wma" in any case goes to the WMA opener alone.
      {Kind::Wma, "wma-content.WMA", ""},
      {Kind::Mp3Cbr, "mp3-content.wma", "Can't open file. Unsupported format.(41)"},
      {Kind::Mp3Cbr, "mp3-content.WmA", "Can't open file. Unsupported format.(41)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OpenError(CopyAs(Fixture(c.content), c.name)), c.error) << c.name;
}

TEST_F(OpenStreamTest, FailuresCarryTheirTextAndCode) {
  const struct {
    fs::path path;
    const char* error;
  } cases[] = {
      {WriteText("text.mp3", "This is not music.\r\n"), "Can't open file. Unsupported format.(41)"},
      {WriteText("empty.flac", ""), "Can't open file. Unsupported format.(41)"},
      {CopyAs(Fixture(Kind::Midi), "tune.mid"), "Can't open file. Unsupported format.(41)"},
      {test::ScratchFile("missing.mp3"), "Can't open file.(2)"},
      {ProtectedWma("protected.wma"), "Can't open wma file. This file is DRM protected.(1000)"},
      {ProtectedWma("protected.WMA"), "Can't open wma file. This file is DRM protected.(1000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenError(c.path), c.error) << c.path;
}

TEST_F(OpenStreamTest, ErrorKeepsTheLayersCode) {
  try {
    OpenStream(WriteText("code.mp3", "text").string(), 0);
    FAIL() << "opened a text file";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Code(), BASS_ERROR_FILEFORM);
  }
}

TEST_F(OpenStreamTest, PassesTheFlagsUnchanged) {
  for (const DWORD flags :
       {DWORD{0}, BASS_SAMPLE_FLOAT, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, BASS_STREAM_DECODE}) {
    const TStreamHandle h(OpenStream(Fixture(Kind::Flac16).string(), flags));
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(h.get(), &info));
    EXPECT_EQ(info.flags & (BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE), flags);
  }
}

TEST(OpenStreamWithoutEngine, ReportsTheSoundCardText) {
  EXPECT_EQ(OpenError(Fixture(Kind::Mp3Cbr)),
            "Initialization failed. Please check whether the sound card works normally.(8)");
  EXPECT_EQ(OpenError(Fixture(Kind::Wma)),
            "Initialization failed. Please check whether the sound card works normally.(8)");
}

TEST(OpenStreamOptionalPlugins, FormatsOfAbsentPluginsDoNotOpen) {
  // Only the plug-ins that must be present at start; the optional AAC, ALAC
  // and WavPack ones are missing.
  ASSERT_TRUE(BASS_Init(0, kOutputRate, 0, nullptr, nullptr));
  for (const char* name :
       {"bass_fx.dll", "bassenc.dll", "bass_ape.dll", "bassflac.dll", "basswma.dll"})
    BASS_PluginLoad(name, 0);
  for (const Kind kind : {Kind::AacM4a, Kind::AacAdts, Kind::AlacM4a, Kind::WavPack})
    EXPECT_EQ(OpenError(Fixture(kind)), "Can't open file. Unsupported format.(41)")
        << test::Describe(kind).name;
  for (const Kind kind : {Kind::Flac16, Kind::Ape, Kind::Wma, Kind::Mp3Cbr, Kind::Vorbis})
    EXPECT_EQ(OpenError(Fixture(kind)), "") << test::Describe(kind).name;
  BASS_Free();
  BASS_PluginFree(0);
}

}  // namespace
}  // namespace tonmeld
