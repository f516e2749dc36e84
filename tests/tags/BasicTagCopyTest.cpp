#include "tags/BasicTagCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/CommandLine.h"
#include "common/Paths.h"
#include "engine/StreamHandle.h"
#include "platform/AudioLibrary.h"
#include "platform/Tags.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Permissions.h"
#include "tests/support/Process.h"
#include "tests/tags/Id3Builder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using test::id3b::B;
using test::id3b::Bytes;
using test::id3b::Cat;
using test::id3b::Frame22;
using test::id3b::Frame23;
using test::id3b::Frame24;
using test::id3b::Id3v1Block;
using test::id3b::ReadBytes;
using test::id3b::Tag;
using test::id3b::Text;
using test::id3b::WriteBytes;
using Metadata = std::vector<std::pair<std::string, std::string>>;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

void MustRun(const std::vector<std::string>& argv, const test::RunOptions& options = {}) {
  const test::ProcessResult r = test::RunProgram(argv, options);
  ASSERT_TRUE(r.Ok()) << argv[0] << " failed (" << r.exitStatus << "): " << r.startError << r.err;
}

// A quarter second of the test signal, made once per process.
const fs::path& ToneWav() {
  static const fs::path wav = [] {
    const fs::path file = test::ScratchFile("tag-tone.wav");
    test::WriteWav(file, test::MakeTestSignal(11025), test::PcmFormat::S16);
    return file;
  }();
  return wav;
}

// What lame writes for the tone: MPEG frames and no tag of any kind.
const Bytes& PlainMp3() {
  static const Bytes bytes = [] {
    const fs::path file = test::ScratchFile("tag-plain.mp3");
    const auto r = test::RunProgram({"lame", "--silent", Utf8(ToneWav()), Utf8(file)});
    if (!r.Ok()) throw std::runtime_error("lame failed: " + r.err);
    return ReadBytes(file);
  }();
  return bytes;
}

// The tone encoded by ffmpeg with these tags.
void EncodeTagged(const fs::path& out, const Metadata& tags, std::vector<std::string> codecArgs) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                   "error",  "-y",       "-i",           Utf8(ToneWav())};
  for (const auto& [key, value] : tags) {
    argv.push_back("-metadata");
    argv.push_back(key + "=" + value);
  }
  argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
  argv.push_back(Utf8(out));
  MustRun(argv);
}

std::vector<std::string> FlacCodec() { return {"-c:a", "flac"}; }

class BasicTagCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BASS_PluginFree(0);
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    for (const char* plugin : {"bass_aac.dll", "bass_ape.dll", "bassflac.dll", "basswma.dll"})
      ASSERT_TRUE(BASS_PluginLoad(plugin, 0)) << plugin;
  }
  void TearDown() override {
    BASS_Free();
    BASS_PluginFree(0);
  }

  TStreamHandle OpenChannel(const fs::path& file) {
    const std::string name = Utf8(file);
    TStreamHandle handle(BASS_StreamCreateFile(FALSE, name.c_str(), 0, 0, BASS_STREAM_DECODE));
    EXPECT_NE(handle.get(), 0u) << name << ": error " << BASS_ErrorGetCode();
    return handle;
  }

  // A fresh MP3 output as the encoder leaves it.
  fs::path NewOutput(const char* name = "out.mp3") {
    const fs::path out = dir_.File(name);
    WriteBytes(out, PlainMp3());
    return out;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.Path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_{"tonmeld-tags"};
};

// ---------------------------------------------------------------------------
// Texts

TEST(ParseTrackNumber, TakesTheNumberBeforeTheSlashWithinZeroTo255) {
  const struct {
    const char* text;
    int track;
  } cases[] = {
      {"3/12", 3}, {"3", 3},  {"07", 7},  {"255", 255}, {"256", 0},         {"300", 0},
      {"0", 0},    {"-1", 0}, {"", 0},    {"abc", 0},   {"12abc", 0},       {"/5", 0},
      {"3/", 3},   {"+4", 4}, {" 9 ", 9}, {"1.5", 0},   {"99999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TTagManager::ParseTrackNumber(c.text), c.track) << c.text;
}

TEST(TextBeforeSlash, CutsAtTheFirstSlash) {
  const struct {
    const char* text;
    const char* before;
  } cases[] = {
      {"Rock/Pop", "Rock"}, {"Rock", "Rock"}, {"", ""}, {"/x", ""}, {"a/b/c", "a"}, {"a/", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TTagManager::TextBeforeSlash(c.text), c.before) << c.text;
}

TEST(QuoteArgumentText, EscapesQuotesAndTheBackslashesBeforeThem) {
  const struct {
    std::string value;
    std::string quoted;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"\"", "\\\""},
      {"ends\\", "ends\\\\"},
      {"ends\\\\", "ends\\\\\\\\"},
      {"a\\b", "a\\b"},
      {"C:\\Music\\x", "C:\\Music\\x"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"\\\\\"", "\\\\\\\\\\\""},
      {"$(x) `y` %z% ;|&<>", "$(x) `y` %z% ;|&<>"},
      {"Grüße", "Grüße"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTagManager::QuoteArgumentText(c.value), c.quoted) << c.value;
    // Between quotes in a command, the value comes back as one argument.
    const auto argv =
        process::SplitCommandLine("p \"" + TTagManager::QuoteArgumentText(c.value) + "\" next");
    EXPECT_EQ(argv, (std::vector<std::string>{"p", c.value, "next"})) << c.value;
  }
}

// ---------------------------------------------------------------------------
// -T arguments

TEST_F(BasicTagCopyTest, FlacArgumentsHoldAllElevenEvenWithoutTags) {
  const TStreamHandle channel = OpenChannel(ToneWav());
  EXPECT_EQ(TTagManager::GetFlacTagArguments(channel.get()),
            "  -T \"Title=\"  -T \"Artist=\"  -T \"Album=\"  -T \"Genre=\"  -T \"Year=\"  "
            "-T \"Comment=\"  -T \"Track=\"  -T \"Composer=\"  -T \"Copyright=\"  "
            "-T \"Subtitle=\"  -T \"AlbumArtist=\" ");
  // An unknown handle reads as a source without tags.
  EXPECT_EQ(TTagManager::GetFlacTagArguments(0), TTagManager::GetFlacTagArguments(channel.get()));
}

TEST_F(BasicTagCopyTest, FlacArgumentsCarryTheValuesWholeAndEscaped) {
  const fs::path source = dir_.File("source.flac");
  EncodeTagged(source,
               {{"title", "say \"hi\""},
                {"artist", "A"},
                {"album", "back\\"},
                {"genre", "Rock/Pop"},
                {"date", "2001"},
                {"comment", "c"},
                {"track", "3/12"},
                {"composer", "Co"},
                {"copyright", "Cr"},
                {"subtitle", "Su"},
                {"album_artist", "AA"}},
               FlacCodec());
  const TStreamHandle channel = OpenChannel(source);
  EXPECT_EQ(TTagManager::GetFlacTagArguments(channel.get()),
            "  -T \"Title=say \\\"hi\\\"\"  -T \"Artist=A\"  -T \"Album=back\\\\\"  "
            "-T \"Genre=Rock/Pop\"  -T \"Year=2001\"  -T \"Comment=c\"  -T \"Track=3/12\"  "
            "-T \"Composer=Co\"  -T \"Copyright=Cr\"  -T \"Subtitle=Su\"  -T \"AlbumArtist=AA\" ");
  const TVorbisTag tags = TTagManager::ReadChannelTags(channel.get());
  EXPECT_EQ(tags.Title, "say \"hi\"");
  EXPECT_EQ(tags.Album, "back\\");
  EXPECT_EQ(tags.Genre, "Rock/Pop");
  EXPECT_EQ(tags.Track, "3/12");
  EXPECT_EQ(tags.AlbumArtist, "AA");
}

// The argument text as the FLAC command builder uses it, split into an
// argument vector and given to the real flac: the tags land exactly, and
// nothing in a value is ever run.
TEST_F(BasicTagCopyTest, FlacArgumentsReachFlacUnchanged) {
  if (!test::ProgramOnPath("flac") || !test::ProgramOnPath("metaflac"))
    GTEST_SKIP() << "flac not installed";
  const std::string trap1 = Utf8(dir_.File("ran-dollar"));
  const std::string trap2 = Utf8(dir_.File("ran-backtick"));
  const std::vector<std::string> awkward = {
      "He said \"hi\" and \\\"bye\\\"",
      "$(touch " + trap1 + ")",
      "ends in a backslash\\",
      "`touch " + trap2 + "`",
      "2001",
      "Grüße, 日本; a|b & c > d < e",
      "3/12",
      "C:\\Music\\\\",
      "'single' %PATH% !x ^y",
      "\"",
      "\\\"",
  };
  const char* names[] = {"Title", "Artist",   "Album",     "Genre",    "Year",       "Comment",
                         "Track", "Composer", "Copyright", "Subtitle", "AlbumArtist"};
  const char* keys[] = {"title", "artist",   "album",     "genre",    "date",        "comment",
                        "track", "composer", "copyright", "subtitle", "album_artist"};
  const struct {
    const char* name;
    bool tagged;
  } cases[] = {{"awkward values", true}, {"no tags", false}};

  for (const auto& c : cases) {
    fs::path source = ToneWav();
    if (c.tagged) {
      Metadata tags;
      for (std::size_t i = 0; i < 11; ++i) tags.emplace_back(keys[i], awkward[i]);
      source = dir_.File("awkward.flac");
      EncodeTagged(source, tags, FlacCodec());
    }
    const TStreamHandle channel = OpenChannel(source);
    const fs::path out = dir_.File(std::string("out ") + c.name + ".flac");

    const std::string command = "\"flac\" -5 -s -o \"" + TTagManager::QuoteArgumentText(Utf8(out)) +
                                "\" " + " " + TTagManager::GetFlacTagArguments(channel.get()) +
                                " - ";
    std::vector<std::string> argv = process::SplitCommandLine(command);

    std::vector<std::string> expected = {"flac", "-5", "-s", "-o", Utf8(out)};
    std::string exported;
    for (std::size_t i = 0; i < 11; ++i) {
      const std::string value = c.tagged ? awkward[i] : "";
      expected.push_back("-T");
      expected.push_back(std::string(names[i]) + "=" + value);
      // flac stores no tag for an empty value.
      if (!value.empty()) exported += std::string(names[i]) + "=" + value + "\n";
    }
    expected.push_back("-");
    ASSERT_EQ(argv, expected) << c.name;

    argv.back() = Utf8(ToneWav());
    MustRun(argv, {.capture = true, .environment = {"LC_ALL=C.UTF-8"}});
    const auto tags = test::RunProgram({"metaflac", "--export-tags-to=-", Utf8(out)});
    ASSERT_TRUE(tags.Ok()) << tags.err;
    EXPECT_EQ(tags.out, exported) << c.name;
  }
  EXPECT_FALSE(fs::exists(trap1));
  EXPECT_FALSE(fs::exists(trap2));
}

// ---------------------------------------------------------------------------
// MP3 sources

// The source's ID3v2 tag lands in front of the output's audio byte for byte,
// its ID3v1 block at the end with the genre kept only inside the list.
TEST_F(BasicTagCopyTest, Mp3SourcesGiveCopiesOfTheirTags) {
  const Bytes comm = Cat({Bytes{0}, B("eng"), Bytes{0}, B("a comment")});
  const Bytes v22 = Tag(2, 0,
                        Cat({Frame22("TT2", Text("Title 2.2")), Frame22("TP1", Text("Artist")),
                             Frame22("TAL", Text("Album")), Frame22("TCO", Text("(17)")),
                             Frame22("COM", comm), Frame22("TCM", Text("Composer"))}),
                        32);
  const Bytes v23 =
      Tag(3, 0,
          Cat({Frame23("TIT2", Text("Title 2.3")), Frame23("TPE1", Text("Artist")),
               Frame23("TYER", Text("1999")), Frame23("TRCK", Text("3/12")), Frame23("COMM", comm),
               Frame23("TXXX", Cat({Bytes{0}, B("mine"), Bytes{0}, B("x")}))}),
          100);
  // 0xFF bytes in a frame: the unsynchronised tag differs from the plain one.
  // Frame sizes count the bytes before the scheme was applied ...
  const Bytes v23Unsync = Tag(3, 0x80,
                              Cat({Frame23("TIT2", Text("Unsynchronised")),
                                   Frame23("APIC", Cat({Bytes{0}, B("image/jpeg"), Bytes{0, 3, 0},
                                                        Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0xFF}}))}),
                              16);
  // ... or, as some writers (and FFmpeg's reader) have it, the bytes after.
  const Bytes afterScheme = Frame23("TIT2", test::id3b::Unsynchronise(Text("\xFF\xFF\xFF title")));
  const Bytes v23UnsyncAfter =
      Cat({B("ID3"), Bytes{3, 0, 0x80},
           test::id3b::Syncsafe(static_cast<std::uint32_t>(afterScheme.size())), afterScheme});
  const Bytes v23Extended = Tag(
      3, 0x40, Cat({Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, Frame23("TIT2", Text("Extended"))}), 20);
  const Bytes v24 = Tag(4, 0,
                        Cat({Frame24("TIT2", Text("Grüße 日本", 3)), Frame24("TDRC", Text("2004")),
                             Frame24("TCON", Text("Jazz"))}),
                        64);
  const Bytes v24Footer = Tag(4, 0x10, Frame24("TIT2", Text("With footer", 3)));
  const Bytes v24Unsync =
      Tag(4, 0x80,
          Cat({Frame24("TIT2", test::id3b::Unsynchronise(Text("\xFF\xFF title")), 0x0002),
               Frame24("TPE1", Text("Artist"))}),
          8);
  const Bytes paddingOnly = Tag(3, 0, {}, 200);
  const Bytes damaged = Tag(3, 0, Cat({B("tit2"), Bytes(6, 0), Text("x")}));

  const Bytes v1 = Id3v1Block("V1 title", "V1 artist", "V1 album", "2001", "v1 comment", 5, 17);
  const Bytes v1Genre200 = Id3v1Block("T", "A", "", "", "", 1, 200);
  const Bytes v1Genre200Out = Id3v1Block("T", "A", "", "", "", 1, 255);
  const Bytes v1Long = Id3v1Block("", "", "", "", std::string(30, 'c'), std::nullopt, 147);
  const Bytes v1Latin1 = Id3v1Block(
      "Gr\xFC\xDF"
      "e",
      "\xE9t\xE9", "", "1987", "", 0, 0);

  const struct {
    const char* name;
    const char* sourceName;
    Bytes v2;           // the source's ID3v2 tag
    Bytes v1;           // the source's ID3v1 block
    Bytes v2Out;        // what the output must begin with
    Bytes v1Out;        // what the output must end with
    const char* title;  // what the output's tags read as
  } cases[] = {
      {"2.2 and v1.1", "song.mp3", v22, v1, v22, v1, "Title 2.2"},
      {"2.3, genre outside the list", "song.mp3", v23, v1Genre200, v23, v1Genre200Out, "Title 2.3"},
      {"2.3 unsynchronised, v1.0", "song.mp3", v23Unsync, v1Long, v23Unsync, v1Long,
       "Unsynchronised"},
      {"2.3 unsynchronised, sizes after the scheme",
       "song.mp3",
       v23UnsyncAfter,
       {},
       v23UnsyncAfter,
       {},
       "ÿÿÿ title"},
      {"2.3 extended header, latin1 v1", "song.mp3", v23Extended, v1Latin1, v23Extended, v1Latin1,
       "Extended"},
      {"2.4", "song.mp3", v24, v1, v24, v1, "Grüße 日本"},
      {"2.4 footer, no v1", "song.mp3", v24Footer, {}, v24Footer, {}, "With footer"},
      {"2.4 unsynchronised frame", "song.mp3", v24Unsync, v1, v24Unsync, v1, "ÿÿ title"},
      {"v1 only", "song.mp3", {}, v1, {}, v1, "V1 title"},
      {"no tags", "song.mp3", {}, {}, {}, {}, ""},
      {"v2 of padding only", "song.mp3", paddingOnly, {}, {}, {}, ""},
      {"v2 of padding only and v1", "song.mp3", paddingOnly, v1, {}, v1, "V1 title"},
      {"damaged v2 and v1", "song.mp3", damaged, v1, {}, v1, "V1 title"},
      {"capital MP3", "SONG.MP3", v23, v1, v23, v1, "Title 2.3"},
      {"mixed case Mp3", "song.Mp3", v22, {}, v22, {}, "Title 2.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_.File(c.sourceName);
    WriteBytes(source, Cat({c.v2, PlainMp3(), c.v1}));
    const fs::path output = NewOutput();
    const TStreamHandle channel = OpenChannel(source);

    CopyTagsToOutput(channel.get(), Utf8(source), Utf8(output));
    EXPECT_EQ(ReadBytes(output), Cat({c.v2Out, PlainMp3(), c.v1Out}));

    // The result is still an MP3 whose tags read back.
    const TStreamHandle check = OpenChannel(output);
    EXPECT_STREQ(TAGS_Read(check.get(), "%TITL"), c.title);
    fs::remove(source);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.mp3"});
  }
}

TEST_F(BasicTagCopyTest, CopyOperationsReportSuccessAndFailure) {
  const Bytes v2 = Tag(3, 0, Frame23("TIT2", Text("T")), 10);
  const Bytes v1 = Id3v1Block("T", "", "", "", "", 1, 1);
  const Bytes cutV2 = Bytes(v2.begin(), v2.begin() + 12);  // claims more than the file holds
  const Bytes damagedV2 = Tag(3, 0,
                              Cat({B("TI\x01"
                                     "2"),
                                   Bytes(6, 0)}));
  const struct {
    const char* name;
    Bytes source;  // empty: no source file
    bool outputExists;
    bool v1Result, v2Result;
    bool outputUntouched;
  } cases[] = {
      {"both tags", Cat({v2, PlainMp3(), v1}), true, true, true, false},
      {"no tags", PlainMp3(), true, true, true, true},
      {"padding only", Cat({Tag(4, 0, {}, 50), PlainMp3()}), true, true, true, true},
      {"source missing", {}, true, false, false, true},
      {"output missing", Cat({v2, PlainMp3(), v1}), false, false, false, true},
      {"v2 runs past the end", cutV2, true, true, false, true},
      {"v2 damaged", Cat({damagedV2, PlainMp3()}), true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_.File("in.mp3");
    fs::remove(source);
    if (!c.source.empty()) WriteBytes(source, c.source);
    const fs::path output = dir_.File("out.mp3");
    fs::remove(output);
    if (c.outputExists) WriteBytes(output, PlainMp3());

    EXPECT_EQ(TTagManager::CopyID3v1(Utf8(source), Utf8(output)), c.v1Result);
    EXPECT_EQ(TTagManager::CopyID3v2(Utf8(source), Utf8(output)), c.v2Result);
    EXPECT_EQ(fs::exists(output), c.outputExists);
    if (c.outputExists && c.outputUntouched) {
      EXPECT_EQ(ReadBytes(output), PlainMp3());
    }
    for (const auto& name : Names()) EXPECT_TRUE(name == "in.mp3" || name == "out.mp3") << name;
  }
}

TEST_F(BasicTagCopyTest, TagsAlreadyInTheOutputAreReplaced) {
  const Bytes sourceV2 = Tag(4, 0, Frame24("TIT2", Text("new")), 10);
  const Bytes sourceV1 = Id3v1Block("new", "", "", "", "", 2, 2);
  const Bytes oldV2 = Tag(3, 0, Frame23("TIT2", Text("an old, longer title")), 500);
  const Bytes oldV1 = Id3v1Block("old", "old", "old", "1900", "old", 9, 9);
  const fs::path source = dir_.File("in.mp3");
  WriteBytes(source, Cat({sourceV2, PlainMp3(), sourceV1}));
  const fs::path output = dir_.File("out.mp3");
  WriteBytes(output, Cat({oldV2, oldV2, PlainMp3(), oldV1}));

  ASSERT_TRUE(TTagManager::CopyID3v1(Utf8(source), Utf8(output)));
  EXPECT_EQ(ReadBytes(output), Cat({oldV2, oldV2, PlainMp3(), sourceV1}));
  ASSERT_TRUE(TTagManager::CopyID3v2(Utf8(source), Utf8(output)));
  EXPECT_EQ(ReadBytes(output), Cat({sourceV2, PlainMp3(), sourceV1}));

  // From a channel: the block is overwritten, the length stays.
  const auto before = fs::file_size(output);
  ASSERT_TRUE(TTagManager::WriteID3v1FromChannel(OpenChannel(ToneWav()).get(), Utf8(output)));
  EXPECT_EQ(fs::file_size(output), before);
  EXPECT_EQ(ReadBytes(output), Cat({sourceV2, PlainMp3(), Id3v1Block("", "", "", "", "", 0, 255)}));
}

// Names up to the file system's limit of 255 bytes for one name: the copies
// must not need a longer name of their own along the way.
TEST_F(BasicTagCopyTest, OutputsWithNamesNearTheLengthLimitGetBothTags) {
  std::string cjk;
  for (int i = 0; i < 80; ++i) cjk += "\xE9\x9F\xB3";  // U+97F3, three bytes in UTF-8
  const struct {
    std::string name;
    std::size_t bytes;
  } cases[] = {
      {std::string(239, 'n') + ".mp3", 243},
      {std::string(245, 'n') + ".mp3", 249},
      {std::string(251, 'n') + ".mp3", 255},
      {cjk + ".mp3", 244},
  };
  const Bytes v2 = Tag(3, 0, Frame23("TIT2", Text("Long")), 16);
  const Bytes v1 = Id3v1Block("Long", "Artist", "", "2001", "", 7, 17);
  const fs::path source = dir_.File("in.mp3");
  WriteBytes(source, Cat({v2, PlainMp3(), v1}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_EQ(c.name.size(), c.bytes);
    const fs::path output = dir_.File(c.name);
    WriteBytes(output, PlainMp3());
    EXPECT_TRUE(TTagManager::CopyID3v1(Utf8(source), Utf8(output)));
    EXPECT_TRUE(TTagManager::CopyID3v2(Utf8(source), Utf8(output)));
    EXPECT_EQ(ReadBytes(output), Cat({v2, PlainMp3(), v1}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"in.mp3", c.name}));
    fs::remove(output);
  }
}

// ---------------------------------------------------------------------------
// Other sources

TEST_F(BasicTagCopyTest, OtherSourcesGiveAnId3v1BlockOnly) {
  const Metadata full = {{"title", "Title"},    {"artist", "Artist"},     {"album", "Album"},
                         {"genre", "Rock/Pop"}, {"date", "2001-05-06"},   {"comment", "Comment"},
                         {"track", "3/12"},     {"composer", "Composer"}, {"copyright", "Cr"},
                         {"album_artist", "AA"}};
  const Bytes fullBlock = Id3v1Block("Title", "Artist", "Album", "2001", "Comment", 3, 17);
  const struct {
    const char* name;
    const char* fileName;
    Metadata tags;
    std::vector<std::string> codec;  // empty: the tone WAV as it is
    Bytes block;
  } cases[] = {
      {"flac", "in.flac", full, FlacCodec(), fullBlock},
      {"ogg vorbis", "in.ogg", full, {"-c:a", "libvorbis"}, fullBlock},
      {"m4a", "in.m4a", full, {"-c:a", "aac", "-b:a", "64k"}, fullBlock},
      {"wma", "in.wma", full, {"-c:a", "wmav2", "-b:a", "64k"}, fullBlock},
      {"wav with INFO", "in.wav", full, {"-c:a", "pcm_s16le"}, fullBlock},
      {"wav without tags", "in.wav", {}, {}, Id3v1Block("", "", "", "", "", 0, 255)},
      {"named like mp3 but not at the end",
       "in.mp3.flac",
       {{"title", "Grüße 日本 and a title longer than thirty"}, {"genre", "synthpop"}},
       FlacCodec(),
       Id3v1Block("Gr\xFC\xDF"
                  "e ?? and a title longer th",
                  "", "", "", "", 0, 147)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_.File(c.fileName);
    if (c.codec.empty())
      fs::copy_file(ToneWav(), source, fs::copy_options::overwrite_existing);
    else
      EncodeTagged(source, c.tags, c.codec);
    const fs::path output = NewOutput();
    const TStreamHandle channel = OpenChannel(source);
    CopyTagsToOutput(channel.get(), Utf8(source), Utf8(output));
    EXPECT_EQ(ReadBytes(output), Cat({PlainMp3(), c.block}));
    fs::remove(source);
  }

  // The APE fixture's APEv2 tag.
  const fs::path ape = dir_.File("tagged.ape");
  fs::copy_file(test::StoredFixture("tagged-1s-mono.ape"), ape);
  fs::permissions(ape, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  const fs::path output = NewOutput();
  CopyTagsToOutput(OpenChannel(ape).get(), Utf8(ape), Utf8(output));
  EXPECT_EQ(ReadBytes(output), Cat({PlainMp3(), Id3v1Block("full", "the artist", "the album",
                                                           "2001", "the comments", 2, 255)}));
}

TEST_F(BasicTagCopyTest, GenreTrackAndCommentFollowTheId3v1Rules) {
  const std::string c28(28, 'x');
  const std::string c29(29, 'x');
  const std::string c30(30, 'x');
  const struct {
    const char* genre;
    const char* track;
    std::string comment;
    std::uint8_t genreByte;
    std::optional<std::uint8_t> trackByte;  // nullopt: an ID3v1.0 block
    std::string commentBytes;
  } cases[] = {
      {"Rock/Pop", "3/12", "", 17, 3, ""},
      {"rock", "3", "", 17, 3, ""},
      {"Pop/Funk", "255", "", 13, 255, ""},
      {"SynthPop", "300", "", 147, 0, ""},
      {"A Cappella", "abc", "", 123, 0, ""},
      {"Unknown", "-2", "", 255, 0, ""},
      {"", "", c28, 255, 0, c28},
      {"Blues", "7", c28, 0, 7, c28},
      {"Blues", "7", c29, 0, std::nullopt, c29},
      {"Blues", "7", c30, 0, std::nullopt, c30},
      {"Blues", "7", c30 + "yz", 0, std::nullopt, c30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.genre) + " | " + c.track + " | " + c.comment);
    Metadata tags;
    if (*c.genre) tags.emplace_back("genre", c.genre);
    if (*c.track) tags.emplace_back("track", c.track);
    if (!c.comment.empty()) tags.emplace_back("comment", c.comment);
    const fs::path source = dir_.File("in.flac");
    EncodeTagged(source, tags, FlacCodec());
    const fs::path output = NewOutput();
    const TStreamHandle channel = OpenChannel(source);
    ASSERT_TRUE(TTagManager::WriteID3v1FromChannel(channel.get(), Utf8(output)));
    EXPECT_EQ(
        ReadBytes(output),
        Cat({PlainMp3(), Id3v1Block("", "", "", "", c.commentBytes, c.trackByte, c.genreByte)}));
  }
}

TEST_F(BasicTagCopyTest, WritingFromAChannelFailsQuietlyWithoutAnOutput) {
  const TStreamHandle channel = OpenChannel(ToneWav());
  const fs::path missing = dir_.File("missing.mp3");
  EXPECT_FALSE(TTagManager::WriteID3v1FromChannel(channel.get(), Utf8(missing)));
  EXPECT_FALSE(fs::exists(missing));
  fs::create_directory(dir_.File("folder.mp3"));
  EXPECT_FALSE(TTagManager::WriteID3v1FromChannel(channel.get(), Utf8(dir_.File("folder.mp3"))));
  CopyTagsToOutput(channel.get(), Utf8(ToneWav()), Utf8(missing));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(Names(), std::vector<std::string>{"folder.mp3"});
}

#ifndef _WIN32
TEST_F(BasicTagCopyTest, AnUnwritableFolderLeavesTheOutputAsItWas) {
  const fs::path folder = dir_.File("locked");
  fs::create_directory(folder);
  const fs::path output = folder / "out.mp3";
  WriteBytes(output, PlainMp3());
  const fs::path source = dir_.File("in.mp3");
  WriteBytes(source, Cat({Tag(3, 0, Frame23("TIT2", Text("T"))), PlainMp3(),
                          Id3v1Block("T", "", "", "", "", 1, 1)}));
  fs::permissions(folder, fs::perms(0555));
  {
    const test::PermissionBitsApply asUser;
    if (std::ofstream(folder / "probe")) {
      fs::permissions(folder, fs::perms(0755));
      fs::remove(folder / "probe");
      GTEST_SKIP() << "permission bits do not bind here";
    }
    EXPECT_FALSE(TTagManager::CopyID3v1(Utf8(source), Utf8(output)));
    EXPECT_FALSE(TTagManager::CopyID3v2(Utf8(source), Utf8(output)));
    EXPECT_FALSE(TTagManager::WriteID3v1FromChannel(OpenChannel(ToneWav()).get(), Utf8(output)));
  }
  fs::permissions(folder, fs::perms(0755));
  EXPECT_EQ(ReadBytes(output), PlainMp3());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}
#endif

TEST_F(BasicTagCopyTest, LameWritesNoTagOfItsOwn) {
  const Bytes& mp3 = PlainMp3();
  ASSERT_GT(mp3.size(), 256u);
  EXPECT_NE(Bytes(mp3.begin(), mp3.begin() + 3), B("ID3"));
  EXPECT_NE(Bytes(mp3.end() - 128, mp3.end() - 125), B("TAG"));
}

}  // namespace
}  // namespace tonmeld
