// Which opener and which plug-in open which format, and the error codes of
// files that do not open.
#include "platform/decode/Formats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/AudioLibrary.h"
#include "tests/platform/LayerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Permissions.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;
using audio::FamilyBit;
using audio::FamilySet;
using audio::FormatFamily;

TEST(PluginFamilies, NamesAreMatchedOnTheirLastPathComponentInAnyCase) {
  const struct {
    const char* name;
    FamilySet families;
  } cases[] = {
      {"bass_aac.dll", FamilyBit(FormatFamily::Aac)},
      {"bass_alac.dll", FamilyBit(FormatFamily::Alac)},
      {"bass_ape.dll", FamilyBit(FormatFamily::Ape)},
      {"bassflac.dll", FamilyBit(FormatFamily::Flac)},
      {"basswma.dll", FamilyBit(FormatFamily::Wma)},
      {"basswv.dll", FamilyBit(FormatFamily::WavPack)},
      {"tonmeld_formats.dll", FamilyBit(FormatFamily::Opus) | FamilyBit(FormatFamily::Speex) |
                                  FamilyBit(FormatFamily::Musepack) | FamilyBit(FormatFamily::Tta) |
                                  FamilyBit(FormatFamily::Tak) | FamilyBit(FormatFamily::Shorten) |
                                  FamilyBit(FormatFamily::Dsd) | FamilyBit(FormatFamily::Caf)},
      {"BASSFLAC.DLL", FamilyBit(FormatFamily::Flac)},
      {"BassWma.Dll", FamilyBit(FormatFamily::Wma)},
      {"/opt/tonmeld/plugins/basswv.dll", FamilyBit(FormatFamily::WavPack)},
      {"C:\\Program Files\\Tonmeld\\bass_aac.dll", FamilyBit(FormatFamily::Aac)},
      {"plugins/sub\\bass_ape.dll", FamilyBit(FormatFamily::Ape)},
      // Not format plug-ins, or not plug-ins at all.
      {"bass_fx.dll", 0},
      {"bassenc.dll", 0},
      {"bass.dll", 0},
      {"bassflac", 0},
      {"bassflac.dll.bak", 0},
      {"xbassflac.dll", 0},
      {"bassflac.dll/", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::PluginFamilies(c.name), c.families) << c.name;
}

// The formats only a plug-in enables, each with the plug-in's name.
struct OptionalFormat {
  Kind kind;
  const char* plugin;
};
const OptionalFormat kOptionalFormats[] = {
    {Kind::Flac16, "bassflac.dll"},
    {Kind::Flac24, "bassflac.dll"},
    {Kind::AacM4a, "bass_aac.dll"},
    {Kind::AacAdts, "bass_aac.dll"},
    {Kind::AlacM4a, "bass_alac.dll"},
    {Kind::Ape, "bass_ape.dll"},
    {Kind::Wma, "basswma.dll"},
    {Kind::WavPack, "basswv.dll"},
    {Kind::Opus, "tonmeld_formats.dll"},
    {Kind::Speex, "tonmeld_formats.dll"},
    {Kind::Musepack, "tonmeld_formats.dll"},
    {Kind::Tta, "tonmeld_formats.dll"},
    {Kind::Caf, "tonmeld_formats.dll"},
    {Kind::Dsf, "tonmeld_formats.dll"},
};

class PluginLoading : public LayerTest {
 protected:
  // BASS_StreamCreateFile's error for the kind (BASS_OK when it opens).
  static int OpenError(Kind kind) {
    const DWORD h = Open(Opener::Stream, Fixture(kind), BASS_STREAM_DECODE);
    const int error = BASS_ErrorGetCode();
    if (h) {
      EXPECT_EQ(error, BASS_OK);
      EXPECT_TRUE(BASS_StreamFree(h));
    }
    return h ? BASS_OK : error;
  }
};

TEST_F(PluginLoading, EachPluginEnablesItsOwnFormatsOnly) {
  for (const char* plugin : {"bass_aac.dll", "bass_alac.dll", "bass_ape.dll", "bassflac.dll",
                             "basswma.dll", "basswv.dll", "tonmeld_formats.dll", "bass_fx.dll",
                             "bassenc.dll", "bass_mpc.dll", "basswv.so", "../basswv.dll.txt"}) {
    SCOPED_TRACE(plugin);
    BASS_PluginFree(0);
    const HPLUGIN handle = BASS_PluginLoad(plugin, 0);
    const bool formatPlugin = audio::PluginFamilies(plugin) != 0;
    if (formatPlugin) {
      EXPECT_NE(handle, 0u);
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    } else {
      EXPECT_EQ(handle, 0u);
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM) << ErrorName(BASS_ErrorGetCode());
    }
    for (const auto& f : kOptionalFormats) {
      const bool enabled = std::string(f.plugin) == plugin;
      // Opus and Speex come in Ogg, which opens without a plug-in: without
      // theirs the stream's codec is what is refused.
      const bool inOgg = f.kind == Kind::Opus || f.kind == Kind::Speex;
      EXPECT_EQ(OpenError(f.kind), enabled ? BASS_OK
                                   : inOgg ? BASS_ERROR_CODEC
                                           : BASS_ERROR_FILEFORM)
          << Describe(f.kind).name;
    }
  }
}

TEST_F(PluginLoading, FreeingAPluginDisablesItsFormatsAgain) {
  const HPLUGIN flac = BASS_PluginLoad("bassflac.dll", 0);
  const HPLUGIN wv = BASS_PluginLoad("basswv.dll", 0);
  ASSERT_TRUE(flac && wv);
  ASSERT_EQ(OpenError(Kind::Flac16), BASS_OK);
  ASSERT_EQ(OpenError(Kind::WavPack), BASS_OK);

  EXPECT_TRUE(BASS_PluginFree(flac));
  EXPECT_EQ(OpenError(Kind::Flac16), BASS_ERROR_FILEFORM);
  EXPECT_EQ(OpenError(Kind::WavPack), BASS_OK);
  EXPECT_FALSE(BASS_PluginFree(flac));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);

  ASSERT_NE(BASS_PluginLoad("bass_aac.dll", 0), 0u);
  EXPECT_TRUE(BASS_PluginFree(0));
  EXPECT_EQ(OpenError(Kind::WavPack), BASS_ERROR_FILEFORM);
  EXPECT_EQ(OpenError(Kind::AacM4a), BASS_ERROR_FILEFORM);
}

TEST_F(PluginLoading, StreamsOpenedThroughAPluginOutliveIt) {
  const HPLUGIN flac = BASS_PluginLoad("bassflac.dll", 0);
  ASSERT_NE(flac, 0u);
  const DWORD h = Open(Opener::Stream, Fixture(Kind::Flac16), BASS_STREAM_DECODE);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(BASS_PluginFree(flac));
  EXPECT_EQ(ReadToEnd(h).size(), kFixtureFrames * 4);
  EXPECT_TRUE(BASS_StreamFree(h));
}

TEST_F(PluginLoading, WithoutPluginsOnlyTheCoreFormatsOpen) {
  const struct {
    Kind kind;
    int error;
  } cases[] = {
      {Kind::Wav8, BASS_OK},
      {Kind::Wav16, BASS_OK},
      {Kind::Wav24, BASS_OK},
      {Kind::Wav32, BASS_OK},
      {Kind::WavFloat, BASS_OK},
      {Kind::Aiff16, BASS_OK},
      {Kind::Mp1, BASS_OK},
      {Kind::Mp2, BASS_OK},
      {Kind::Mp3Cbr, BASS_OK},
      {Kind::Mp3Vbr, BASS_OK},
      {Kind::Vorbis, BASS_OK},
      {Kind::Flac16, BASS_ERROR_FILEFORM},
      {Kind::Flac24, BASS_ERROR_FILEFORM},
      {Kind::AacM4a, BASS_ERROR_FILEFORM},
      {Kind::AacAdts, BASS_ERROR_FILEFORM},
      {Kind::AlacM4a, BASS_ERROR_FILEFORM},
      {Kind::Ape, BASS_ERROR_FILEFORM},
      {Kind::Wma, BASS_ERROR_FILEFORM},
      {Kind::WavPack, BASS_ERROR_FILEFORM},
      // Opus and Speex sit in Ogg, a core container: its codec error.
      {Kind::Opus, BASS_ERROR_CODEC},
      {Kind::Speex, BASS_ERROR_CODEC},
      {Kind::Musepack, BASS_ERROR_FILEFORM},
      {Kind::Tta, BASS_ERROR_FILEFORM},
      {Kind::Caf, BASS_ERROR_FILEFORM},
      {Kind::Dsf, BASS_ERROR_FILEFORM},
      // Modules open only through BASS_MusicLoad; MIDI nowhere.
      {Kind::Module, BASS_ERROR_FILEFORM},
      {Kind::Midi, BASS_ERROR_FILEFORM},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenError(c.kind), c.error) << Describe(c.kind).name;
}

TEST_F(PluginLoading, AllPluginsLeaveModulesAndMidiToOthers) {
  LoadAllFormatPlugins();
  ASSERT_NE(BASS_PluginLoad("tonmeld_formats.dll", 0), 0u);
  for (const auto& f : kOptionalFormats)
    EXPECT_EQ(OpenError(f.kind), BASS_OK) << Describe(f.kind).name;
  EXPECT_EQ(OpenError(Kind::Module), BASS_ERROR_FILEFORM);
  EXPECT_EQ(OpenError(Kind::Midi), BASS_ERROR_FILEFORM);
}

TEST_F(PluginLoading, OggWithACodecOtherThanVorbisIsACodecError) {
  if (!FfmpegHasEncoder("libopus")) GTEST_SKIP() << "ffmpeg has no Opus encoder";
  for (const bool plugins : {false, true}) {
    if (plugins) LoadAllFormatPlugins();
    EXPECT_EQ(OpenError(Kind::OpusInOgg), BASS_ERROR_CODEC) << "plug-ins loaded: " << plugins;
  }
  // The further formats' plug-in decodes Opus, whatever the file is called.
  ASSERT_NE(BASS_PluginLoad("tonmeld_formats.dll", 0), 0u);
  EXPECT_EQ(OpenError(Kind::OpusInOgg), BASS_OK);
}

// ---------------------------------------------------------------------------
// Dedicated openers

class DedicatedOpeners : public LayerTest {};

TEST_F(DedicatedOpeners, OpenTheirOwnFormatOnlyWithOrWithoutPlugins) {
  const struct {
    Opener opener;
    std::vector<Kind> own;
  } openers[] = {
      {Opener::Wma, {Kind::Wma}},
      {Opener::Ape, {Kind::Ape}},
      {Opener::Flac, {Kind::Flac16, Kind::Flac24}},
      {Opener::Music, {Kind::Module}},
  };
  const Kind kinds[] = {Kind::Wav16,   Kind::Aiff16,  Kind::Mp3Cbr, Kind::Mp2, Kind::Vorbis,
                        Kind::Flac16,  Kind::Flac24,  Kind::Ape,    Kind::Wma, Kind::AacM4a,
                        Kind::AlacM4a, Kind::WavPack, Kind::Module, Kind::Midi};
  for (const bool plugins : {false, true}) {
    if (plugins) LoadAllFormatPlugins();
    for (const auto& o : openers) {
      for (const Kind kind : kinds) {
        SCOPED_TRACE(std::string(OpenerName(o.opener)) + " " + Describe(kind).name +
                     (plugins ? " with plug-ins" : ""));
        const bool own = std::find(o.own.begin(), o.own.end(), kind) != o.own.end();
        const DWORD h = Open(o.opener, Fixture(kind), BASS_STREAM_DECODE);
        const int error = BASS_ErrorGetCode();
        if (own) {
          EXPECT_NE(h, 0u) << ErrorName(error);
          EXPECT_EQ(error, BASS_OK);
        } else {
          EXPECT_EQ(h, 0u);
          EXPECT_EQ(error, BASS_ERROR_FILEFORM) << ErrorName(error);
        }
        if (h) {
          EXPECT_TRUE(FreeChannel(o.opener, h));
        }
      }
    }
  }
}

TEST_F(DedicatedOpeners, TheContentDecidesNotTheName) {
  const struct {
    Kind kind;
    const char* name;
    Opener opener;
    DWORD ctype;
  } cases[] = {
      {Kind::Wav16, "wave.mp3", Opener::Stream, BASS_CTYPE_STREAM_WAV},
      {Kind::Mp3Cbr, "mpeg.ogg", Opener::Stream, BASS_CTYPE_STREAM_MP3},
      {Kind::Mp2, "layer2.mp3", Opener::Stream, BASS_CTYPE_STREAM_MP2},
      {Kind::Vorbis, "vorbis.wav", Opener::Stream, BASS_CTYPE_STREAM_VORBIS},
      {Kind::Aiff16, "aiff.flac", Opener::Stream, BASS_CTYPE_STREAM_AIFF},
      {Kind::Mp3Vbr, "no-extension", Opener::Stream, BASS_CTYPE_STREAM_MP3},
      {Kind::Flac16, "flac.ape", Opener::Flac, BASS_CTYPE_STREAM_FLAC},
      {Kind::Ape, "ape.flac", Opener::Ape, BASS_CTYPE_STREAM_APE},
      {Kind::Wma, "wma.mp3", Opener::Wma, BASS_CTYPE_STREAM_WMA},
      {Kind::Module, "module.wav", Opener::Music, BASS_CTYPE_MUSIC_MOD},
      {Kind::Module, "module.xm", Opener::Music, BASS_CTYPE_MUSIC_MOD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = ScratchFile(c.name);
    fs::copy_file(Fixture(c.kind), copy);
    const DWORD h = Open(c.opener, copy, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
    BASS_CHANNELINFO info{};
    ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
    EXPECT_EQ(info.ctype, c.ctype);
    EXPECT_TRUE(FreeChannel(c.opener, h));
  }
}

// ---------------------------------------------------------------------------
// Files that open nowhere

class OpenErrors : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    LoadAllFormatPlugins();
  }

  // Expects every opener to refuse `file` with `error`.
  static void ExpectEveryOpenerFails(const fs::path& file, int error) {
    for (const Opener opener : kAllOpeners) {
      const DWORD h = Open(opener, file, BASS_STREAM_DECODE);
      EXPECT_EQ(h, 0u) << OpenerName(opener);
      EXPECT_EQ(BASS_ErrorGetCode(), error)
          << OpenerName(opener) << ": " << ErrorName(BASS_ErrorGetCode());
      if (h) FreeChannel(opener, h);
    }
  }

  static fs::path WriteFile(std::string_view name, std::string_view content) {
    const fs::path path = ScratchFile(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(OpenErrors, ContentOfNoFormatIsRefused) {
  std::string truncatedFlac(4096, '\0');
  {
    std::ifstream in(Fixture(Kind::Flac16), std::ios::binary);
    in.read(truncatedFlac.data(), 4);  // just the "fLaC" marker, then zeros
  }
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"text.mp3", "This is not music, only a text file.\r\n"},
      {"empty.wav", ""},
      {"one-byte.ogg", "x"},
      {"zeros.flac", std::string(10000, '\0')},
      {"flac-marker.flac", truncatedFlac},
      {"riff-nothing.wav", std::string("RIFF\x04\0\0\0WAVE", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEveryOpenerFails(WriteFile(c.name, c.content), BASS_ERROR_FILEFORM);
  }
}

TEST_F(OpenErrors, MidiOpensNowhere) {
  ExpectEveryOpenerFails(Fixture(Kind::Midi), BASS_ERROR_FILEFORM);
  const fs::path renamed = ScratchFile("tune.mod");
  fs::copy_file(Fixture(Kind::Midi), renamed);
  ExpectEveryOpenerFails(renamed, BASS_ERROR_FILEFORM);
}

TEST_F(OpenErrors, FilesThatCannotBeReadAreFileOpenErrors) {
  const fs::path folder = ScratchFile("folder.mp3");
  fs::create_directory(folder);
  const fs::path paths[] = {ScratchFile("missing.mp3"), ScratchFile("missing"),
                            fs::path("/nonexistent-dir/x.wav"), folder};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.string());
    ExpectEveryOpenerFails(p, BASS_ERROR_FILEOPEN);
  }
}

TEST_F(OpenErrors, AFileWithoutReadPermissionIsAFileOpenError) {
  const fs::path copy = ScratchFile("locked.wav");
  fs::copy_file(Fixture(Kind::Wav16), copy);
  fs::permissions(copy, fs::perms::none);
  {
    const test::PermissionBitsApply asUser;
    if (std::ifstream(copy)) GTEST_SKIP() << "permission bits do not bind here";
    ExpectEveryOpenerFails(copy, BASS_ERROR_FILEOPEN);
  }
  fs::permissions(copy, fs::perms::owner_all);
}

// ---------------------------------------------------------------------------
// Protected Windows Media files

// The objects' GUIDs in the published text form of the ASF format.
constexpr const char* kContentEncryption = "2211B3FB-BD23-11D2-B4B7-00A0C955FC6E";
constexpr const char* kExtendedContentEncryption = "298AE614-2622-4C17-B935-DAE07EE9289C";
constexpr const char* kDigitalSignature = "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E";
constexpr const char* kPadding = "1806D474-CADF-4509-A4BA-9AABCB96AAE8";

TEST(AsfGuidText, GivesTheBytesAsAsfFilesHoldThem) {
  // The header object's GUID is the first thing in every ASF file, and its
  // bytes are the well-known start of .wma and .wmv files.
  const std::array<std::uint8_t, 16> headerBytes = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  EXPECT_EQ(AsfGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C"), headerBytes);
  const std::string file = ReadFile(Fixture(Kind::Wma));
  ASSERT_GE(file.size(), 16u);
  EXPECT_TRUE(std::equal(headerBytes.begin(), headerBytes.end(),
                         reinterpret_cast<const std::uint8_t*>(file.data())));
}

// A Content Encryption Object body: secret data, protection type, key id and
// licence URL, each a 32-bit length and the bytes.
std::vector<std::uint8_t> ContentEncryptionBody() {
  std::vector<std::uint8_t> body;
  auto field = [&](std::string_view bytes) {
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    body.insert(body.end(), bytes.begin(), bytes.end());
  };
  field("\x01\x02\x03\x04\x05\x06\x07\x08");
  field(std::string_view("DRM", 4));
  field(std::string_view("key-0001", 9));
  field(std::string_view("http://licence.invalid/", 24));
  return body;
}

struct AsfCase {
  const char* label;
  const char* guid;
  std::vector<std::uint8_t> body;
  AsfPlace place;
  bool protectedFile;
};

void PrintTo(const AsfCase& c, std::ostream* os) { *os << c.label; }

class ProtectedWma : public LayerTest, public ::testing::WithParamInterface<AsfCase> {};

TEST_P(ProtectedWma, IsRecognisedByItsHeaderObjects) {
  const AsfCase& c = GetParam();
  const fs::path file = ScratchFile(std::string(c.label) + ".wma");
  InsertAsfHeaderObject(Fixture(Kind::Wma), file, c.guid, c.body, c.place);
  for (const bool viaPlugin : {false, true}) {
    SCOPED_TRACE(viaPlugin ? "StreamCreateFile with basswma.dll" : "WMA_StreamCreateFile");
    if (viaPlugin) {
      ASSERT_TRUE(LoadPlugin("basswma.dll"));
    }
    const DWORD h = Open(viaPlugin ? Opener::Stream : Opener::Wma, file, BASS_STREAM_DECODE);
    if (c.protectedFile) {
      EXPECT_EQ(h, 0u);
      EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_WMA_DRM) << ErrorName(BASS_ErrorGetCode());
    } else {
      EXPECT_NE(h, 0u) << ErrorName(BASS_ErrorGetCode());
      // The modified header still leads to the same audio.
      EXPECT_NEAR(static_cast<double>(ReadToEnd(h).size()) / 4, kFixtureFrames, 4096);
    }
    if (h) BASS_StreamFree(h);
  }
}

std::vector<std::uint8_t> PaddingWith(std::string_view guid) {
  const auto bytes = AsfGuid(guid);
  std::vector<std::uint8_t> body(8, 0);
  body.insert(body.end(), bytes.begin(), bytes.end());
  body.resize(body.size() + 16, 0);
  return body;
}

INSTANTIATE_TEST_SUITE_P(
    HeaderObjects, ProtectedWma,
    ::testing::Values(
        AsfCase{"ContentEncryptionLast", kContentEncryption, ContentEncryptionBody(),
                AsfPlace::Last, true},
        AsfCase{"ContentEncryptionFirst", kContentEncryption, ContentEncryptionBody(),
                AsfPlace::First, true},
        AsfCase{"ExtendedContentEncryptionLast", kExtendedContentEncryption,
                std::vector<std::uint8_t>{4, 0, 0, 0, '<', 'x', '/', '>'}, AsfPlace::Last, true},
        AsfCase{"ExtendedContentEncryptionFirst", kExtendedContentEncryption,
                std::vector<std::uint8_t>{0, 0, 0, 0}, AsfPlace::First, true},
        // Controls: an ordinary extra object, a signature object whose GUID
        // differs from the content encryption one in a single byte, and the
        // protection GUIDs as mere bytes inside another object, are no
        // protection.
        AsfCase{"PaddingOnly", kPadding, std::vector<std::uint8_t>(64, 0), AsfPlace::First, false},
        AsfCase{"DigitalSignature", kDigitalSignature, std::vector<std::uint8_t>(40, 0),
                AsfPlace::First, false},
        AsfCase{"GuidInsidePadding", kPadding, PaddingWith(kContentEncryption), AsfPlace::Last,
                false},
        AsfCase{"ExtendedGuidInsidePadding", kPadding, PaddingWith(kExtendedContentEncryption),
                AsfPlace::First, false}),
    [](const ::testing::TestParamInfo<AsfCase>& p) { return std::string(p.param.label); });

TEST_F(OpenErrors, OnlyTheWmaOpenersLookForProtection) {
  // Without basswma.dll the general opener does not take WMA at all.
  BASS_PluginFree(0);
  const fs::path file = ScratchFile("protected.wma");
  InsertAsfHeaderObject(Fixture(Kind::Wma), file, kContentEncryption, ContentEncryptionBody(),
                        AsfPlace::Last);
  EXPECT_EQ(Open(Opener::Stream, file, BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM) << ErrorName(BASS_ErrorGetCode());
}

}  // namespace
}  // namespace tonmeld::test
