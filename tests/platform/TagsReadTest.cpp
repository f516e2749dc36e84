/*
 * Makes small audio files with known tags, opens each through the layer and checks the texts
 * TAGS_Read returns for its handle. Helpers build the files with lame, ffmpeg or flac, or by
 * joining bytes by hand, and a table pairs each file with its expected texts. Formats, expected
 * texts and ffmpeg keys share one order of eleven, so an index means the same text in each array.
 * The later tests cover unknown formats and handles, a freed stream, reading after a seek, and
 * calls from two threads.
 */
#include "platform/Tags.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tags/Id3Builder.h"
#include "tests/platform/LayerTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld::test {
namespace {

namespace fs = std::filesystem;
using id3b::B;
using id3b::Bytes;
using id3b::Cat;
using id3b::Frame22;
using id3b::Id3v1Block;
using id3b::Text;

constexpr const char* kFormats[11] = {"%TITL", "%ARTI", "%ALBM", "%GNRE", "%YEAR", "%CMNT",
                                      "%TRCK", "%COMP", "%COPY", "%SUBT", "%AART"};
using Texts = std::array<std::string, 11>;  // in the order of kFormats

// The track has the form number/total, so the tests also see whether the total survives.
const Texts kFull = {
    "The Title",       "The Artist", "The Album",    "Jazz",          "2001",
    "The Comment",     "3/12",       "The Composer", "The Copyright", "The Subtitle",
    "The Album Artist"};
// Matched to kFormats and kFull by index: the fifth key, date, carries 2001 and is read back with
// %YEAR.
const char* const kFfmpegKeys[11] = {"title",     "artist",   "album",       "genre",
                                     "date",      "comment",  "track",       "composer",
                                     "copyright", "subtitle", "album_artist"};

// A file that can't be opened gives empty bytes, not an error.
Bytes FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Throws when a program can't start or fails, so a test stops there instead of reading a missing
// file. The UTF-8 locale matters to flac, which converts comments from the locale's character set.
void MustRun(const std::vector<std::string>& argv) {
  const ProcessResult r = RunProgram(argv, {.capture = true, .environment = {"LC_ALL=C.UTF-8"}});
  if (!r.Ok()) throw std::runtime_error(argv[0] + " failed: " + r.startError + r.err);
}

// Made on the first call and shared by later ones, so callers must not change the file.
const fs::path& ToneWav() {
  static const fs::path wav = [] {
    const fs::path file = ScratchFile("tags-read-tone.wav");
    WriteWav(file, MakeTestSignal(11025), PcmFormat::S16);
    return file;
  }();
  return wav;
}

// MP3 data for the cases that put their own tag before or after it. If lame fails, the exception
// leaves the static unset and the next call tries again.
const Bytes& PlainMp3() {
  static const Bytes bytes = [] {
    const fs::path file = ScratchFile("tags-read-plain.mp3");
    MustRun({"lame", "--silent", ToneWav().string(), file.string()});
    return FileBytes(file);
  }();
  return bytes;
}

// The tone through ffmpeg with all eleven texts of kFull.
void FfmpegFull(const fs::path& out, std::vector<std::string> codec) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                   "error",  "-y",       "-i",           ToneWav().string()};
  for (int i = 0; i < 11; ++i) {
    argv.push_back("-metadata");
    argv.push_back(std::string(kFfmpegKeys[i]) + "=" + kFull[i]);
  }
  // ffmpeg applies options to the file named after them, so codec and metadata stand between the
  // input and the output.
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(out.string());
  MustRun(argv);
}

// A FLAC file with exactly these Vorbis comments, keys as given.
void FlacWithComments(const fs::path& out, const std::vector<std::string>& comments) {
  std::vector<std::string> argv = {"flac", "-s", "-f", "-o", out.string()};
  // Order and repeated keys are passed on as given; the test of key precedence depends on that.
  for (const auto& c : comments) {
    argv.push_back("-T");
    argv.push_back(c);
  }
  argv.push_back(ToneWav().string());
  MustRun(argv);
}

// An AIFF file with an AUTH (author) chunk before its sound data.
void AiffWithAuthor(const fs::path& out, const std::string& author) {
  const fs::path plain = out.string() + ".plain.aiff";
  MustRun({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
           ToneWav().string(), "-metadata", "title=Aiff title", plain.string()});
  const Bytes in = FileBytes(plain);
  fs::remove(plain);
  // An AIFF chunk is a four-letter name, a big-endian size and the data. An odd length gets a
  // padding byte that the size leaves out: "Aiff author" has size 11 but takes 8 + 11 + 1 = 20
  // bytes.
  Bytes chunk =
      Cat({B("AUTH"), id3b::BigEndian(static_cast<std::uint32_t>(author.size()), 4), B(author)});
  if (author.size() % 2) chunk.push_back(0);
  // The first chunk follows the 12 bytes of FORM, its size and the form type.
  std::size_t pos = 12;
  while (pos + 8 <= in.size() && std::memcmp(in.data() + pos, "SSND", 4) != 0) {
    const std::uint32_t size =
        (in[pos + 4] << 24) | (in[pos + 5] << 16) | (in[pos + 6] << 8) | in[pos + 7];
    pos += 8 + size + (size % 2);
  }
  // The loop ends here only when no room is left for another chunk header, so SSND was not found.
  if (pos + 8 > in.size()) throw std::runtime_error("no SSND chunk");
  Bytes result(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
  result.insert(result.end(), chunk.begin(), chunk.end());
  result.insert(result.end(), in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
  // The FORM size counts what follows its own 8-byte header, so it must grow by the inserted
  // chunk.
  const auto formSize = id3b::BigEndian(static_cast<std::uint32_t>(result.size() - 8), 4);
  std::copy(formSize.begin(), formSize.end(), result.begin() + 4);
  WriteBytes(out, result);
}

class TagsRead : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    LoadAllFormatPlugins();
  }

  // Copies each text before asking for the next, so no later call can alter it. A null answer is
  // recorded as a failure and replaced, because a std::string can't be built from null.
  Texts ReadAll(DWORD handle) {
    Texts texts;
    for (int i = 0; i < 11; ++i) {
      const char* text = TAGS_Read(handle, kFormats[i]);
      EXPECT_NE(text, nullptr);
      texts[i] = text ? text : "(null)";
    }
    return texts;
  }

  TempDir dir_{"tonmeld-tags-read"};
};

// The brackets make empty texts and stray blanks visible in a failure message.
std::string Show(const Texts& texts) {
  std::string out;
  for (int i = 0; i < 11; ++i) out += std::string(kFormats[i]) + "=[" + texts[i] + "] ";
  return out;
}

TEST_F(TagsRead, AnswersTheElevenTextsOfEachFormat) {
  // Body of a comment frame: encoding byte 0 for Latin-1, the language, an empty description
  // closed by its zero, then the text.
  const Bytes comm = Cat({Bytes{0}, B("eng"), Bytes{0}, B("Comment 2.2")});
  const struct {
    const char* name;
    const char* fileName;
    std::function<void(const fs::path&)> make;
    Texts expected;
  } cases[] = {
      {"mp3 id3v2.3", "a.mp3",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "libmp3lame", "-id3v2_version", "3"});
       },
       kFull},
      {"mp3 id3v2.4", "a.mp3",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "libmp3lame", "-id3v2_version", "4"});
       },
       kFull},
      {"mp3 id3v2.2",
       "a.mp3",
       [&](const fs::path& f) {
         // Version 2.2 has three-letter frame names. The genre is given as the reference (17) and
         // must come back as Rock.
         const Bytes tag = id3b::Tag(
             2, 0,
             Cat({Frame22("TT2", Text("Title 2.2")), Frame22("TP1", Text("Artist 2.2")),
                  Frame22("TAL", Text("Album 2.2")), Frame22("TCO", Text("(17)")),
                  Frame22("TYE", Text("1999")), Frame22("COM", comm), Frame22("TRK", Text("4/9")),
                  Frame22("TCM", Text("Composer 2.2")), Frame22("TCR", Text("Copyright 2.2")),
                  Frame22("TT3", Text("Subtitle 2.2")), Frame22("TP2", Text("Band 2.2"))}),
             16);
         WriteBytes(f, Cat({tag, PlainMp3()}));
       },
       {"Title 2.2", "Artist 2.2", "Album 2.2", "Rock", "1999", "Comment 2.2", "4/9",
        "Composer 2.2", "Copyright 2.2", "Subtitle 2.2", "Band 2.2"}},
      {"mp3 id3v1 only, latin1",
       "a.mp3",
       [](const fs::path& f) {
         // ID3v1 sits behind the audio. The literal is split before "e" because a hex escape would
         // take that letter as another digit. The Latin-1 bytes must come back as UTF-8, and the
         // texts ID3v1 has no field for stay empty.
         WriteBytes(f,
                    Cat({PlainMp3(), Id3v1Block("Gr\xFC\xDF"
                                                "e",
                                                "\xC9mile", "Album", "1987", "Comment", 4, 17)}));
       },
       {"Grüße", "Émile", "Album", "Rock", "1987", "Comment", "4", "", "", "", ""}},
      {"flac", "a.flac",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "flac"});
       },
       kFull},
      {"flac, keys in any case and fallback keys",
       "a.flac",
       [](const fs::path& f) {
         // AUTHOR, YEAR, TCM and the like stand in for the usual keys, in any case. Album, comment
         // and track are not given and must be empty.
         FlacWithComments(
             f, {"tItLe=Mixed case", "author=Author", "YEAR=1999", "WM/SubTitle=Windows subtitle",
                 "ALBUM ARTIST=Spaced", "TCM=Composer", "tcr=Copyright", "GENRE=Grüße 日本"});
       },
       {"Mixed case", "Author", "", "Grüße 日本", "1999", "", "", "Composer", "Copyright",
        "Windows subtitle", "Spaced"}},
      {"flac, first key wins, empty values skipped",
       "a.flac",
       [](const fs::path& f) {
         // Precedence goes by key, not by place in the file: ARTIST beats the earlier AUTHOR. The
         // empty DATE does not block YEAR, so the year is 1999.
         FlacWithComments(f, {"AUTHOR=Second", "ARTIST=First", "DATE=", "YEAR=1999", "TIT3=Second",
                              "SUBTITLE=First", "ALBUM ARTIST=Second", "ALBUMARTIST=First"});
       },
       {"", "First", "", "", "1999", "", "", "", "", "First", "First"}},
      {"ogg vorbis", "a.ogg",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "libvorbis"});
       },
       kFull},
      {"m4a",
       "a.m4a",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "aac", "-b:a", "64k"});
       },
       {"The Title", "The Artist", "The Album", "Jazz", "2001", "The Comment", "3/12",
        "The Composer", "The Copyright", "", "The Album Artist"}},
      {"wma", "a.wma",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "wmav2", "-b:a", "64k"});
       },
       kFull},
      {"wav with INFO",
       "a.wav",
       [](const fs::path& f) {
         FfmpegFull(f, {"-c:a", "pcm_s16le"});
       },
       {"The Title", "The Artist", "The Album", "Jazz", "2001", "The Comment", "3/12", "",
        "The Copyright", "", ""}},
      {"wav without tags", "a.wav", [](const fs::path& f) { fs::copy_file(ToneWav(), f); }, {}},
      {"aiff author",
       "a.aiff",
       [](const fs::path& f) { AiffWithAuthor(f, "Aiff author"); },
       {"Aiff title", "Aiff author", "", "", "", "", "", "", "", "", ""}},
      {"ape",
       "a.ape",
       [](const fs::path& f) {
         // The copy takes over the fixture's permissions, so a read-only fixture would leave a
         // read-only copy.
         fs::copy_file(StoredFixture("tagged-1s-mono.ape"), f);
         fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);
       },
       {"full", "the artist", "the album", "the genre", "2001", "the comments", "2", "the composer",
        "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.File(c.fileName);
    // Cases share file names, and fs::copy_file refuses an existing target: the untagged WAV would
    // fail on the a.wav of the case before it.
    fs::remove(file);
    c.make(file);
    const DWORD handle = Open(Opener::Stream, file, BASS_STREAM_DECODE);
    ASSERT_NE(handle, 0u) << ErrorName(BASS_ErrorGetCode());
    // Must come before the stream is freed, since a freed handle answers with empty texts.
    const Texts texts = ReadAll(handle);
    EXPECT_EQ(texts, c.expected) << Show(texts);
    EXPECT_TRUE(BASS_StreamFree(handle));
  }
}

TEST_F(TagsRead, AnythingElseGivesEmptyText) {
  const fs::path file = dir_.File("a.flac");
  FfmpegFull(file, {"-c:a", "flac"});
  const DWORD handle = Open(Opener::Stream, file, BASS_STREAM_DECODE);
  ASSERT_NE(handle, 0u);
  // Shows that this handle does have a title, so the empty answers below come from the format or
  // handle asked for.
  ASSERT_STREQ(TAGS_Read(handle, "%TITL"), "The Title");
  // The format must match exactly: lower case, a missing percent sign, an extra letter or a blank
  // at either end finds nothing.
  for (const char* fmt : {"%titl", "%TITLE", "TITL", "%", "", "%XXXX", "%TITL ", " %TITL"})
    EXPECT_STREQ(TAGS_Read(handle, fmt), "") << fmt;
  EXPECT_STREQ(TAGS_Read(handle, nullptr), "");
  for (const DWORD unknown : {DWORD{0}, handle + 1, DWORD{0xFFFFFFFF}})
    EXPECT_STREQ(TAGS_Read(unknown, "%TITL"), "") << unknown;
  ASSERT_TRUE(BASS_StreamFree(handle));
  // The handle that gave a title above gives empty text once its stream is freed.
  EXPECT_STREQ(TAGS_Read(handle, "%TITL"), "");
}

TEST_F(TagsRead, TagsStayAfterSeekingAndTextsArePerThread) {
  const fs::path file = dir_.File("a.flac");
  FfmpegFull(file, {"-c:a", "flac"});
  const DWORD handle = Open(Opener::Stream, file, BASS_STREAM_DECODE);
  ASSERT_NE(handle, 0u);
  // Seeking and then decoding moves the stream away from its start before the tags are asked for.
  ASSERT_TRUE(BASS_ChannelSetPosition(handle, 4000, BASS_POS_BYTE));
  ReadBytes(handle, 1000);
  // The pointer is kept, not copied, so the last check looks at the same memory after the other
  // thread's call.
  const char* title = TAGS_Read(handle, "%TITL");
  ASSERT_STREQ(title, "The Title");
  std::string other;
  // The text is copied into a string while its thread still runs, and join makes that copy
  // complete before it is compared.
  std::thread([&] { other = TAGS_Read(handle, "%ARTI"); }).join();
  EXPECT_EQ(other, "The Artist");
  EXPECT_STREQ(title, "The Title");  // another thread's call leaves this one's text alone
}

}  // namespace
}  // namespace tonmeld::test
