// Every field and picture of a source reaches MP3 and FLAC outputs. Sources
// are made by outside tools (ffmpeg, flac, metaflac, vorbiscomment, wavpack)
// and the outputs are read back by outside readers (ffprobe, ffmpeg,
// metaflac), never by the code that wrote them.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 200 characters (code points) of Latin, Japanese and Cyrillic text.
std::string LongTitle() {
  const std::string piece = "Ünïcødé 日本語の歌 Привет мир — ";
  std::vector<std::string> characters;
  for (const char c : piece) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) characters.emplace_back();
    characters.back() += c;
  }
  std::string title;
  for (std::size_t i = 0; i < 200; ++i) title += characters[i % characters.size()];
  return title;
}

const std::string kTitle = LongTitle();
const std::string kArtist = "Артист Кириллица";
const std::string kAlbum = "日本語のアルバム 中文专辑";
const std::string kAlbumArtist = "Альбом Artist";
const std::string kComposer = "作曲家 Composer";
const std::string kGenre = "Jazz";
const std::string kFrontDescription = "Front ✓ 表紙";

test::ProcessResult RunTool(const std::vector<std::string>& argv) { return test::RunProgram(argv); }

void MustRun(const std::vector<std::string>& argv) {
  const test::ProcessResult r = RunTool(argv);
  ASSERT_TRUE(r.Ok()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err
                      << r.startError;
}

// The published FLAC PICTURE block body, as METADATA_BLOCK_PICTURE holds it.
std::string PictureBlock(int type, const std::string& mime, const std::string& description,
                         const std::string& data) {
  std::string block;
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) block += static_cast<char>((v >> shift) & 0xFF);
  };
  be32(type);
  be32(static_cast<std::uint32_t>(mime.size()));
  block += mime;
  be32(static_cast<std::uint32_t>(description.size()));
  block += description;
  be32(0);
  be32(0);
  be32(0);
  be32(0);
  be32(static_cast<std::uint32_t>(data.size()));
  block += data;
  return block;
}

std::string Base64(const std::string& bytes) {
  static const char* const kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::uint32_t Syncsafe(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 7) | (static_cast<unsigned char>(bytes[at + i]) & 0x7F);
  return v;
}

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// A binary APEv2 item as the published layout has it: the value's size, the
// flags (1 in bits 1-2: binary), the key and a NUL, then the value.
std::string ApeBinaryItem(const std::string& key, const std::string& value) {
  std::string item(8, '\0');
  PutLe32(item, 0, static_cast<std::uint32_t>(value.size()));
  PutLe32(item, 4, 1u << 1);
  return item + key + '\0' + value;
}

// A picture as ffprobe shows an attached picture stream.
struct ExpectedPicture {
  std::string typeName;     // its "comment": "Cover (front)"
  std::string description;  // its "title"; empty: none
  std::string file;         // "front" or "back"
};

struct SourceCase {
  std::string name;
  std::string extension;
  bool toMp3 = true;  // MP3 sources keep their own tag copy for MP3 outputs
  // Format tags ffprobe shows on the MP3 output.
  std::map<std::string, std::string> mp3Tags;
  // Comment lines metaflac lists for the FLAC output.
  std::vector<std::string> flacComments;
  std::vector<ExpectedPicture> pictures;
};

std::ostream& operator<<(std::ostream& out, const SourceCase& c) { return out << c.name; }

class FullTagsTest : public ::testing::TestWithParam<SourceCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("tonmeld-full-tags");
    const fs::path d = dir_->Path();
    test::WriteWav(d / "tone.wav", test::MakeTestSignal(44100), test::PcmFormat::S16);
    // A 2 MB JPEG of noise and a small PNG.
    MustRun({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
             "nullsrc=s=1800x1400,geq=random(1)*255:random(2)*255:random(3)*255", "-frames:v", "1",
             "-q:v", "1", Utf8(d / "front.jpg")});
    MustRun({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=96x64", "-frames:v", "1",
             Utf8(d / "back.png")});
    front_ = ReadBytes(d / "front.jpg");
    back_ = ReadBytes(d / "back.png");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path Dir() { return dir_->Path(); }

  static std::vector<std::string> FfmpegMetadata(bool withDisc = true) {
    std::vector<std::string> args = {"-metadata", "title=" + kTitle,
                                     "-metadata", "artist=" + kArtist,
                                     "-metadata", "album=" + kAlbum,
                                     "-metadata", "album_artist=" + kAlbumArtist,
                                     "-metadata", "composer=" + kComposer,
                                     "-metadata", "genre=" + kGenre,
                                     "-metadata", "date=2021",
                                     "-metadata", "track=3/12"};
    if (withDisc) args.insert(args.end(), {"-metadata", "disc=1/2"});
    return args;
  }

  // ffmpeg arguments that attach both pictures with their types and
  // descriptions, after the audio input.
  static std::vector<std::string> FfmpegPictures() {
    return {"-i",
            Utf8(Dir() / "front.jpg"),
            "-i",
            Utf8(Dir() / "back.png"),
            "-map",
            "0:a",
            "-map",
            "1",
            "-map",
            "2",
            "-c:v",
            "copy",
            "-disposition:v",
            "attached_pic",
            "-metadata:s:v:0",
            "title=" + kFrontDescription,
            "-metadata:s:v:0",
            "comment=Cover (front)",
            "-metadata:s:v:1",
            "title=Back",
            "-metadata:s:v:1",
            "comment=Cover (back)"};
  }

  static void Ffmpeg(std::vector<std::string> middle, const fs::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", Utf8(Dir() / "tone.wav")};
    argv.insert(argv.end(), middle.begin(), middle.end());
    argv.push_back(Utf8(out));
    MustRun(argv);
  }

  static fs::path MakeSource(const std::string& name) {
    const fs::path d = Dir();
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    if (name == "FLAC") {
      const fs::path f = d / "src.flac";
      MustRun({"flac", "-s", "-f", Utf8(d / "tone.wav"), "-o", Utf8(f)});
      MustRun(
          {"metaflac", "--set-tag=TITLE=" + kTitle, "--set-tag=ARTIST=" + kArtist,
           "--set-tag=ALBUM=" + kAlbum, "--set-tag=ALBUMARTIST=" + kAlbumArtist,
           "--set-tag=COMPOSER=" + kComposer, "--set-tag=GENRE=" + kGenre, "--set-tag=DATE=2021",
           "--set-tag=TRACKNUMBER=3", "--set-tag=TRACKTOTAL=12", "--set-tag=DISCNUMBER=1",
           "--set-tag=DISCTOTAL=2", "--set-tag=MOOD=Ruhig",
           "--set-tag=REPLAYGAIN_TRACK_GAIN=-6.50 dB",
           "--import-picture-from=3|image/jpeg|" + kFrontDescription + "||" + Utf8(d / "front.jpg"),
           "--import-picture-from=4|image/png|Back||" + Utf8(d / "back.png"), Utf8(f)});
      return f;
    }
    if (name == "Ogg Vorbis") {
      const fs::path f = d / "src.ogg";
      Ffmpeg(with({"-c:a", "libvorbis"}, FfmpegMetadata()), f);
      // Pictures as METADATA_BLOCK_PICTURE comments, from a comment file:
      // a 2 MB picture is too long for one argument.
      WriteBytes(d / "ogg-pictures.txt",
                 "METADATA_BLOCK_PICTURE=" +
                     Base64(PictureBlock(3, "image/jpeg", kFrontDescription, front_)) +
                     "\nMETADATA_BLOCK_PICTURE=" +
                     Base64(PictureBlock(4, "image/png", "Back", back_)) + "\n");
      MustRun({"vorbiscomment", "-a", "-R", "-c", Utf8(d / "ogg-pictures.txt"), Utf8(f)});
      return f;
    }
    if (name == "Opus") {
      // ffmpeg reads the picture comment from a metadata file ("=" escaped
      // there), as a 2 MB picture is too long for one argument; that file
      // keeps one value per key, so one picture.
      std::string picture = Base64(PictureBlock(3, "image/jpeg", kFrontDescription, front_));
      for (std::size_t at = 0; (at = picture.find('=', at)) != std::string::npos; at += 2)
        picture.insert(at, "\\");
      WriteBytes(d / "opus-picture.txt", ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" + picture + "\n");
      const fs::path f = d / "src.opus";
      Ffmpeg(with({"-i", Utf8(d / "opus-picture.txt"), "-map", "0:a", "-map_metadata", "1", "-c:a",
                   "libopus"},
                  FfmpegMetadata()),
             f);
      return f;
    }
    if (name == "M4A") {
      const fs::path f = d / "src.m4a";
      Ffmpeg(with(with(FfmpegPictures(), {"-c:a", "aac"}), FfmpegMetadata()), f);
      return f;
    }
    if (name == "WMA") {
      const fs::path f = d / "src.wma";
      Ffmpeg(with({"-c:a", "wmav2"}, FfmpegMetadata()), f);
      return f;
    }
    if (name == "WavPack") {
      const fs::path f = d / "src.wv";
      MustRun({"wavpack",
               "--allow-huge-tags",
               "-q",
               "-y",
               "-w",
               "Title=" + kTitle,
               "-w",
               "Artist=" + kArtist,
               "-w",
               "Album=" + kAlbum,
               "-w",
               "Album Artist=" + kAlbumArtist,
               "-w",
               "Composer=" + kComposer,
               "-w",
               "Genre=" + kGenre,
               "-w",
               "Year=2021",
               "-w",
               "Track=3/12",
               "-w",
               "Disc=1/2",
               "--write-binary-tag",
               "Cover Art (Front)=@" + Utf8(d / "front.jpg"),
               "--write-binary-tag",
               "Cover Art (Back)=@" + Utf8(d / "back.png"),
               Utf8(d / "tone.wav"),
               "-o",
               Utf8(f)});
      return f;
    }
    if (name == "APE") {
      // No encoder makes Monkey's Audio here: the stored fixture, with two
      // cover items added to its APEv2 tag (a description, a NUL, the image)
      // and the tag's size and count in its header and footer raised.
      std::string ape = ReadBytes(test::StoredFixture("tagged-1s-mono.ape"));
      const std::size_t footer = ape.size() - 32;
      EXPECT_EQ(ape.substr(footer, 8), "APETAGEX");
      const std::uint32_t size = GetLe32(ape, footer + 12);
      const std::uint32_t count = GetLe32(ape, footer + 16);
      const std::size_t header = footer - size;  // the fixture's tag has a header
      EXPECT_EQ(ape.substr(header, 8), "APETAGEX");
      const std::string items =
          ApeBinaryItem("Cover Art (Front)",
                        "Cover Art (Front).jpg" + std::string(1, '\0') + front_) +
          ApeBinaryItem("Cover Art (Back)", "Cover Art (Back).png" + std::string(1, '\0') + back_);
      ape.insert(footer, items);
      for (const std::size_t at : {header, footer + items.size()}) {
        PutLe32(ape, at + 12, size + static_cast<std::uint32_t>(items.size()));
        PutLe32(ape, at + 16, count + 2);
      }
      const fs::path f = d / "src.ape";
      WriteBytes(f, ape);
      return f;
    }
    if (name == "AIFF") {
      const fs::path f = d / "src.aiff";
      Ffmpeg(with(with(FfmpegPictures(), {"-c:a", "pcm_s16be", "-write_id3v2", "1"}),
                  FfmpegMetadata()),
             f);
      return f;
    }
    if (name == "MP3 ID3v2.3") {
      const fs::path f = d / "src.mp3";
      Ffmpeg(with(with(FfmpegPictures(), {"-c:a", "libmp3lame", "-id3v2_version", "3"}),
                  FfmpegMetadata()),
             f);
      return f;
    }
    if (name == "WAV with ID3") {
      // The ID3v2 tag of an MP3 made by ffmpeg, as an "id3 " chunk of a WAV.
      const fs::path mp3 = d / "for-wav.mp3";
      Ffmpeg(with(with(FfmpegPictures(), {"-c:a", "libmp3lame"}), FfmpegMetadata()), mp3);
      const std::string mp3Bytes = ReadBytes(mp3);
      std::string tag = mp3Bytes.substr(0, 10 + Syncsafe(mp3Bytes, 6));
      std::string wav = ReadBytes(d / "tone.wav");
      std::string chunk = "id3 " + std::string(4, '\0') + tag;
      PutLe32(chunk, 4, static_cast<std::uint32_t>(tag.size()));
      if (tag.size() % 2) chunk += '\0';
      wav += chunk;
      PutLe32(wav, 4, static_cast<std::uint32_t>(wav.size() - 8));
      const fs::path f = d / "src.wav";
      WriteBytes(f, wav);
      return f;
    }
    return {};
  }

  test::ProcessResult Convert(const fs::path& source, const std::string& format,
                              const fs::path& outDir, std::vector<std::string> extra = {},
                              const fs::path& settings = Dir() / "no-settings.ini") {
    std::vector<std::string> argv = {Utf8(test::BinDir() / "tonmeld-cli"),
                                     "convert",
                                     "--settings",
                                     Utf8(settings),
                                     "--no-eq",
                                     "-f",
                                     format,
                                     "-o",
                                     Utf8(outDir)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(Utf8(source));
    test::RunOptions options;
    options.environment = {"XDG_CONFIG_HOME=" + Utf8(Dir() / "config")};
    return test::RunProgram(argv, options);
  }

  // ffprobe's format tags, by lower-cased name.
  static std::map<std::string, std::string> FormatTags(const fs::path& file) {
    const test::ProcessResult r = RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags",
                                           "-of", "default=nw=1", Utf8(file)});
    std::map<std::string, std::string> tags;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      at = end == std::string::npos ? r.out.size() : end + 1;
      if (line.rfind("TAG:", 0) != 0) continue;
      const std::size_t eq = line.find('=');
      std::string key = line.substr(4, eq - 4);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      tags[key] = line.substr(eq + 1);
    }
    return tags;
  }

  // Each attached picture: its ffprobe type and description, and its bytes
  // as ffmpeg extracts them.
  struct FoundPicture {
    std::string typeName, description, bytes;
  };
  static std::vector<FoundPicture> Pictures(const fs::path& file) {
    const test::ProcessResult r =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                 "stream=index:stream_tags=title,comment:stream_disposition=attached_pic", "-of",
                 "default=nw=1", Utf8(file)});
    std::vector<FoundPicture> pictures;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      at = end == std::string::npos ? r.out.size() : end + 1;
      if (line.rfind("index=", 0) == 0) pictures.emplace_back();
      if (pictures.empty()) continue;
      if (line.rfind("TAG:comment=", 0) == 0) pictures.back().typeName = line.substr(12);
      if (line.rfind("TAG:title=", 0) == 0) pictures.back().description = line.substr(10);
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const fs::path out = Dir() / ("picture-" + std::to_string(i) + ".bin");
      MustRun({"ffmpeg", "-v", "error", "-y", "-i", Utf8(file), "-map", "0:v:" + std::to_string(i),
               "-c", "copy", "-f", "data", Utf8(out)});
      pictures[i].bytes = ReadBytes(out);
    }
    return pictures;
  }

  void ExpectPictures(const fs::path& output, const std::vector<ExpectedPicture>& expected) {
    const std::vector<FoundPicture> found = Pictures(output);
    ASSERT_EQ(found.size(), expected.size()) << Utf8(output);
    for (std::size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      EXPECT_EQ(found[i].typeName, expected[i].typeName);
      EXPECT_EQ(found[i].description, expected[i].description);
      EXPECT_TRUE(found[i].bytes == (expected[i].file == "front" ? front_ : back_))
          << found[i].bytes.size() << " bytes";
    }
  }

  static test::TempDir* dir_;
  static std::string front_, back_;
};

test::TempDir* FullTagsTest::dir_ = nullptr;
std::string FullTagsTest::front_;
std::string FullTagsTest::back_;

TEST_P(FullTagsTest, EveryFieldAndPictureReachesMp3AndFlacOutputs) {
  const SourceCase& c = GetParam();
  const fs::path source = MakeSource(c.name);
  ASSERT_TRUE(fs::exists(source));
  ASSERT_GT(front_.size(), 1'500'000u);

  if (c.toMp3) {
    const fs::path outDir = Dir() / (c.extension + "-mp3");
    const test::ProcessResult r = Convert(source, "mp3", outDir);
    ASSERT_TRUE(r.Ok()) << r.err;
    EXPECT_FALSE(Contains(r.err, "warning")) << r.err;
    const fs::path output = outDir / (source.stem().string() + ".mp3");
    const std::string bytes = ReadBytes(output);
    // An ID3v2.4 tag at the start, the ID3v1 block still at the end.
    ASSERT_GT(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("ID3\x04", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    const auto tags = FormatTags(output);
    for (const auto& [key, value] : c.mp3Tags) {
      const auto it = tags.find(key);
      if (it == tags.end()) {
        ADD_FAILURE() << "MP3 output lacks " << key;
        continue;
      }
      EXPECT_EQ(it->second, value) << key;
    }
    ExpectPictures(output, c.pictures);
  }

  const fs::path outDir = Dir() / (c.extension + "-flac");
  const test::ProcessResult r = Convert(source, "flac", outDir);
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_FALSE(Contains(r.err, "warning")) << r.err;
  const fs::path output = outDir / (source.stem().string() + ".flac");
  const test::ProcessResult comments = RunTool({"metaflac", "--export-tags-to=-", Utf8(output)});
  ASSERT_TRUE(comments.Ok()) << comments.err;
  for (const std::string& line : c.flacComments)
    EXPECT_TRUE(Contains("\n" + comments.out, "\n" + line + "\n")) << "missing " << line << " in\n"
                                                                   << comments.out;
  ExpectPictures(output, c.pictures);
  if (!c.pictures.empty()) {
    // metaflac's own reading of the first PICTURE block.
    const fs::path exported = Dir() / (c.extension + "-exported.bin");
    MustRun({"metaflac", "--export-picture-to=" + Utf8(exported), Utf8(output)});
    EXPECT_TRUE(ReadBytes(exported) == (c.pictures[0].file == "front" ? front_ : back_));
  }
}

// What the MP3 output shows through ffprobe for the usual fields.
std::map<std::string, std::string> CommonMp3Tags() {
  return {{"title", kTitle},       {"artist", kArtist},
          {"album", kAlbum},       {"album_artist", kAlbumArtist},
          {"composer", kComposer}, {"genre", kGenre},
          {"date", "2021"},        {"track", "3/12"},
          {"disc", "1/2"}};
}

std::vector<std::string> CommonFlacComments() {
  return {"TITLE=" + kTitle,       "ARTIST=" + kArtist,
          "ALBUM=" + kAlbum,       "ALBUMARTIST=" + kAlbumArtist,
          "COMPOSER=" + kComposer, "GENRE=" + kGenre,
          "TRACKNUMBER=3",         "TRACKTOTAL=12",
          "DISCNUMBER=1",          "DISCTOTAL=2"};
}

const std::vector<ExpectedPicture> kTwoPictures = {{"Cover (front)", kFrontDescription, "front"},
                                                   {"Cover (back)", "Back", "back"}};

std::vector<SourceCase> Cases() {
  std::vector<SourceCase> cases;
  {
    SourceCase c{"FLAC", "flac", true, CommonMp3Tags(), CommonFlacComments(), kTwoPictures};
    c.mp3Tags["tmoo"] = "Ruhig";
    c.mp3Tags["replaygain_track_gain"] = "-6.50 dB";
    c.flacComments.insert(c.flacComments.end(),
                          {"MOOD=Ruhig", "REPLAYGAIN_TRACK_GAIN=-6.50 dB", "DATE=2021"});
    cases.push_back(c);
  }
  cases.push_back({"Ogg Vorbis", "ogg", true, CommonMp3Tags(), CommonFlacComments(), kTwoPictures});
  cases.push_back({"Opus",
                   "opus",
                   true,
                   CommonMp3Tags(),
                   CommonFlacComments(),
                   {{"Cover (front)", kFrontDescription, "front"}}});
  // MP4 covers have neither a type nor a description: they are front covers.
  cases.push_back({"M4A",
                   "m4a",
                   true,
                   CommonMp3Tags(),
                   CommonFlacComments(),
                   {{"Cover (front)", "", "front"}, {"Cover (front)", "", "back"}}});
  // wavpack stores "Cover Art (Front).jpg" as the description; APEv2 items
  // come in the order of their names.
  cases.push_back({"WavPack",
                   "wv",
                   true,
                   CommonMp3Tags(),
                   CommonFlacComments(),
                   {{"Cover (back)", "Cover Art (Back).png", "back"},
                    {"Cover (front)", "Cover Art (Front).jpg", "front"}}});
  // The stored Monkey's Audio file's own fields, as ffprobe reads them there.
  cases.push_back({"APE",
                   "ape",
                   true,
                   {{"title", "full"},
                    {"artist", "the artist"},
                    {"album", "the album"},
                    {"composer", "the composer"},
                    {"genre", "the genre"},
                    {"date", "2001"},
                    {"track", "2/3"},
                    {"disc", "4/5"}},
                   {"TITLE=full", "ARTIST=the artist", "ALBUM=the album", "COMPOSER=the composer",
                    "GENRE=the genre", "LYRICS=the lyrics",
                    "MUSICBRAINZ_TRACKID=8b882575-08a5-4452-a7a7-cbb8a1531f9e"},
                   {{"Cover (back)", "Cover Art (Back).png", "back"},
                    {"Cover (front)", "Cover Art (Front).jpg", "front"}}});
  cases.push_back({"AIFF", "aiff", true, CommonMp3Tags(), CommonFlacComments(), kTwoPictures});
  cases.push_back(
      {"WAV with ID3", "wav", true, CommonMp3Tags(), CommonFlacComments(), kTwoPictures});
  // MP3 outputs of MP3 sources keep the byte copy of their own tag.
  cases.push_back(
      {"MP3 ID3v2.3", "mp3", false, CommonMp3Tags(), CommonFlacComments(), kTwoPictures});
  {
    // ffmpeg writes no pictures into WMA files.
    SourceCase c{"WMA", "wma", true, CommonMp3Tags(), CommonFlacComments(), {}};
    cases.push_back(c);
  }
  return cases;
}

// A source is read and never opened for writing: a watcher of the library's
// folders (an indexer, a sync tool) takes a file closed after writing as
// changed. Every reader of its tags runs: full tags, names from tags and the
// album's loudness.
TEST_P(FullTagsTest, TheSourceIsNeverOpenedForWriting) {
  const fs::path source = MakeSource(GetParam().name);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, source.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB), 0);
  const test::ProcessResult r =
      Convert(source, "flac", Dir() / "watched",
              {"--replaygain", "album", "--path-pattern", "%albumartist%/%album%/%title%"});
  alignas(inotify_event) char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  const int error = errno;
  close(watch);
  EXPECT_TRUE(r.Ok()) << r.err;
  EXPECT_EQ(got, -1) << "the source was opened for writing or changed";
  if (got == -1) {
    EXPECT_EQ(error, EAGAIN);
  }
}

// With full tags off (by option or by setting) the outputs are those of the
// basic tag copy: the MP3 output is the full one without its ID3v2 tag, the
// FLAC output holds the encoder's eleven comments only, in their own letter
// case, and no picture.
using FullTagsOffTest = FullTagsTest;

TEST_F(FullTagsOffTest, TurnedOffTheOutputsAreThoseOfTheBasicTagCopy) {
  const fs::path source = MakeSource("FLAC");
  WriteBytes(Dir() / "off.ini", "[Options]\r\nFullTags=FALSE\r\n");
  for (const std::string format : {"mp3", "flac"}) {
    SCOPED_TRACE(format);
    const fs::path on = Dir() / ("on-" + format), off = Dir() / ("off-" + format),
                   stored = Dir() / ("stored-" + format);
    ASSERT_TRUE(Convert(source, format, on).Ok());
    ASSERT_TRUE(Convert(source, format, off, {"--no-full-tags"}).Ok());
    ASSERT_TRUE(Convert(source, format, stored, {}, Dir() / "off.ini").Ok());
    const std::string name = "src." + format;
    const std::string full = ReadBytes(on / name), basic = ReadBytes(off / name);
    EXPECT_TRUE(ReadBytes(stored / name) == basic);
    if (format == "mp3") {
      ASSERT_EQ(full.substr(0, 4), std::string("ID3\x04", 4));
      EXPECT_TRUE(full.substr(10 + Syncsafe(full, 6)) == basic);
      EXPECT_NE(basic.substr(0, 3), "ID3");
      EXPECT_EQ(basic.substr(basic.size() - 128, 3), "TAG");
    } else {
      const test::ProcessResult pictures =
          RunTool({"metaflac", "--list", "--block-type=PICTURE", Utf8(off / name)});
      EXPECT_TRUE(pictures.Ok());
      EXPECT_EQ(pictures.out, "");
      const test::ProcessResult comments =
          RunTool({"metaflac", "--export-tags-to=-", Utf8(off / name)});
      EXPECT_TRUE(Contains(comments.out, "Title=" + kTitle + "\n")) << comments.out;
      EXPECT_TRUE(Contains(comments.out, "AlbumArtist=" + kAlbumArtist + "\n"));
      EXPECT_FALSE(Contains(comments.out, "MOOD=")) << comments.out;
    }
  }
}

// A source with nothing beyond the basic tags gives the same bytes either
// way, and without tag copying full tags add nothing.
TEST_F(FullTagsOffTest, NothingIsAddedWhenThereIsNothingMoreOrTagsAreOff) {
  const fs::path flac = MakeSource("FLAC");
  for (const std::string format : {"mp3", "flac"}) {
    SCOPED_TRACE(format);
    const fs::path on = Dir() / ("plain-on-" + format), off = Dir() / ("plain-off-" + format);
    ASSERT_TRUE(Convert(Dir() / "tone.wav", format, on).Ok());
    ASSERT_TRUE(Convert(Dir() / "tone.wav", format, off, {"--no-full-tags"}).Ok());
    EXPECT_TRUE(ReadBytes(on / ("tone." + format)) == ReadBytes(off / ("tone." + format)));

    const fs::path none = Dir() / ("none-" + format), noneOff = Dir() / ("none-off-" + format);
    ASSERT_TRUE(Convert(flac, format, none, {"--no-tags"}).Ok());
    ASSERT_TRUE(Convert(flac, format, noneOff, {"--no-tags", "--no-full-tags"}).Ok());
    EXPECT_TRUE(ReadBytes(none / ("src." + format)) == ReadBytes(noneOff / ("src." + format)));
    EXPECT_TRUE(Pictures(none / ("src." + format)).empty());
  }
}

// FLAC metadata blocks: (offset of the body, length) of the first block of a
// type, from the published layout.
std::pair<std::size_t, std::size_t> FlacBlock(const std::string& bytes, int type) {
  std::size_t at = 4;  // "fLaC"
  while (at + 4 <= bytes.size()) {
    const int header = static_cast<unsigned char>(bytes[at]);
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
        (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
        static_cast<unsigned char>(bytes[at + 3]);
    if ((header & 0x7F) == type) return {at + 4, length};
    if (header & 0x80) break;
    at += 4 + length;
  }
  return {0, 0};
}

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void PutBe32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

std::string SyncsafeBytes(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (21 - 7 * i)) & 0x7F);
  return out;
}

// Damaged or oversized tags never fail a conversion: the output is made and
// decodes, and at most one warning line names the source.
TEST_F(FullTagsOffTest, DamagedTagsNeverFailTheConversion) {
  const fs::path flac = MakeSource("FLAC");
  const fs::path mp3 = MakeSource("MP3 ID3v2.3");
  const std::string flacBytes = ReadBytes(flac);
  const std::string mp3Bytes = ReadBytes(mp3);
  const std::size_t tagEnd = 10 + Syncsafe(mp3Bytes, 6);

  const struct {
    const char* name;
    std::string extension;
    std::function<std::string()> make;
    bool warns;  // the damage is one the program can see
    // A size is claimed that the file does not hold. (Not the 4,000 frames:
    // their objects take memory in proportion to the count, many times more
    // than their few bytes under the address sanitizer's redzones.)
    bool claimsSize = true;
  } cases[] = {
      {"a FLAC picture claiming 100 MB", "flac",
       [&] {
         std::string b = flacBytes;
         const auto [body, length] = FlacBlock(b, 6);
         std::size_t at = body + 4;
         at += 4 + Be32(b, at);  // MIME type
         at += 4 + Be32(b, at);  // description
         PutBe32(b, at + 16, 100u << 20);
         return b;
       },
       false},
      {"a Vorbis comment claiming 2 GB", "flac",
       [&] {
         std::string b = flacBytes;
         const auto [body, length] = FlacBlock(b, 4);
         const std::uint32_t vendor =
             static_cast<unsigned char>(b[body]) | (static_cast<unsigned char>(b[body + 1]) << 8);
         PutLe32(b, body + 4 + vendor + 4, 0x7FFFFFFF);
         return b;
       },
       false},
      {"an ID3v2 frame running past its tag", "mp3",
       [&] {
         std::string b = mp3Bytes;
         PutBe32(b, 10 + 4, 0x0FFFFFFF);  // the first frame's size (2.3: plain)
         return b;
       },
       true},
      // 4,000, just under the count past which a file is refused before its
      // tags are read (HostileTags): FFmpeg's own ID3 reading, which opens
      // every source, adds each frame to a list it searches whole.
      {"an ID3v2.4 tag of 4,000 frames", "mp3",
       [&] {
         std::string frames;
         for (int i = 0; i < 4000; ++i) {
           const std::string body = std::string(1, '\3') + "F" + std::to_string(i) + '\0' + "v";
           frames += "TXXX" + SyncsafeBytes(static_cast<std::uint32_t>(body.size())) +
                     std::string(2, '\0') + body;
         }
         return std::string("ID3\4\0\0", 6) +
                SyncsafeBytes(static_cast<std::uint32_t>(frames.size())) + frames +
                mp3Bytes.substr(tagEnd);
       },
       false, false},
      {"broken UTF-8 in an ID3v2.4 frame", "mp3",
       [&] {
         const std::string body = std::string("\3\xFF\xFE\xC3(\xE2\x82", 7);
         const std::string frames = "TIT2" +
                                    SyncsafeBytes(static_cast<std::uint32_t>(body.size())) +
                                    std::string(2, '\0') + body;
         return std::string("ID3\4\0\0", 6) +
                SyncsafeBytes(static_cast<std::uint32_t>(frames.size())) + frames +
                mp3Bytes.substr(tagEnd);
       },
       false},
  };
  // Memory for tags stays within what the tag really holds: a run whose
  // source claims a size it does not have peaks within a fixed margin of the
  // intact source's run, far below what the claimed size would take.
  std::map<std::string, long> intactPeakKiB;
  for (const auto& [source, extension] : {std::pair{flac, "flac"}, std::pair{mp3, "mp3"}}) {
    for (const std::string format : {"mp3", "flac"}) {
      if (std::string(extension) == "mp3" && format == "mp3") continue;
      const test::ProcessResult r = Convert(source, format, Dir() / ("intact-out-" + format));
      ASSERT_TRUE(r.Ok()) << r.err;
      intactPeakKiB[extension + std::string(" to ") + format] = r.peakKiB;
    }
  }
  constexpr long kMarginKiB = 32 << 10;

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = Dir() / ("damaged-" + std::to_string(n++) + "." + c.extension);
    WriteBytes(source, c.make());
    for (const std::string format : {"mp3", "flac"}) {
      if (c.extension == "mp3" && format == "mp3") continue;  // the byte copy
      SCOPED_TRACE(format);
      const fs::path outDir = Dir() / ("damaged-out-" + format);
      const test::ProcessResult r = Convert(source, format, outDir);
      EXPECT_TRUE(r.Ok()) << r.err;
      EXPECT_TRUE(Contains(r.err, "1 converted, 0 failed")) << r.err;
      if (c.claimsSize) {
        EXPECT_LT(r.peakKiB, intactPeakKiB.at(c.extension + " to " + format) + kMarginKiB);
      }
      int warnings = 0;
      for (std::size_t at = r.err.find("warning"); at != std::string::npos;
           at = r.err.find("warning", at + 1))
        ++warnings;
      EXPECT_LE(warnings, 1) << r.err;
      if (c.warns) {
        EXPECT_EQ(warnings, 1) << r.err;
      }
      if (warnings) {
        EXPECT_TRUE(Contains(r.err, "warning: " + Utf8(source) + ": ")) << r.err;
      }
      const fs::path output = outDir / (source.stem().string() + "." + format);
      const test::ProcessResult decoded =
          RunTool({"ffmpeg", "-v", "error", "-i", Utf8(output), "-f", "null", "-"});
      EXPECT_TRUE(decoded.Ok()) << decoded.err;
    }
  }
}

// A tag library nobody here wrote (mutagen) writes fields of two values into
// sources and reads the outputs back; metaflac reads the FLAC outputs too.
constexpr const char* kMutagen = R"(
import sys
from collections import OrderedDict
mode, path = sys.argv[1], sys.argv[2]
if mode == 'write':
    fields = OrderedDict()
    for item in sys.argv[3:]:
        key, value = item.split('=', 1)
        fields.setdefault(key, []).append(value)
    ext = path.rsplit('.', 1)[1]
    if ext in ('flac', 'ogg', 'opus'):
        import mutagen
        f = mutagen.File(path)
        for key, values in fields.items(): f[key] = values
        f.save()
    elif ext == 'm4a':
        from mutagen.mp4 import MP4
        f = MP4(path)
        for key, values in fields.items(): f[{'ARTIST': '\xa9ART', 'GENRE': '\xa9gen'}[key]] = values
        f.save()
    elif ext == 'wv':
        from mutagen.apev2 import APEv2
        t = APEv2()
        for key, values in fields.items(): t[key.capitalize()] = values
        t.save(path)
    elif ext == 'wma':
        # Two 'Author' attributes: the first in the content description, the
        # second in the metadata library.
        from mutagen.asf import ASF, ASFUnicodeAttribute
        f = ASF(path)
        for key, values in fields.items():
            f[{'ARTIST': 'Author', 'GENRE': 'WM/Genre'}[key]] = [ASFUnicodeAttribute(v) for v in values]
        f.save()
    elif ext == 'mp3':
        from mutagen.id3 import ID3, TPE1, TCON
        t = ID3()
        t.add(TPE1(encoding=3, text=fields['ARTIST']))
        t.add(TCON(encoding=3, text=fields['GENRE']))
        t.save(path, v2_version=4)
elif mode == 'attach':
    # Byte arrays made elsewhere, each stored as one WM/Picture attribute.
    from mutagen.asf import ASF, ASFByteArrayAttribute
    f = ASF(path)
    f['WM/Picture'] = [ASFByteArrayAttribute(open(p, 'rb').read()) for p in sys.argv[3:]]
    f.save()
elif mode == 'pictures':
    # Each picture of a FLAC or MP3 file: its type, MIME type, description,
    # the text encoding byte of its frame (MP3), and which of the named
    # files its bytes are.
    files = dict(item.split('=', 1) for item in sys.argv[3:])
    def which(data):
        for name, p in files.items():
            if open(p, 'rb').read() == data: return name
        return 'unknown'
    if path.endswith('.flac'):
        from mutagen.flac import FLAC
        found = [(p.type, p.mime, p.desc, '-', which(p.data)) for p in FLAC(path).pictures]
    else:
        from mutagen.id3 import ID3
        found = [(int(p.type), p.mime, p.desc, int(p.encoding), which(p.data))
                 for p in ID3(path).getall('APIC')]
    for picture in sorted(found): print('|'.join(str(x) for x in picture))
else:
    if path.endswith('.flac'):
        from mutagen.flac import FLAC
        f = FLAC(path)
        for key in ('ARTIST', 'GENRE'):
            for value in f.tags.get(key, []): print(key + '=' + value)
    else:
        from mutagen.id3 import ID3
        t = ID3(path)
        print('version=%d.%d' % t.version[:2])
        for key, frame in (('ARTIST', 'TPE1'), ('GENRE', 'TCON')):
            for found in t.getall(frame):
                print('encoding ' + key + '=%d' % found.encoding)
                for value in found.text: print(key + '=' + value)
)";

test::ProcessResult Mutagen(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", kMutagen};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunTool(argv);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

using MultiValueTest = FullTagsTest;

// Every value of a field that holds two reaches FLAC outputs as a Vorbis
// comment of its own (not FFmpeg's "A;B", not only the first) and MP3
// outputs as one ID3v2.4 frame of two UTF-8 values, from every source format.
TEST_F(MultiValueTest, EveryValueOfAFieldReachesEachOutput) {
  const std::vector<std::string> artists = {"Ärtist Eins", "アーティスト Zwei"};
  const std::vector<std::string> genres = {"Jazz", "Fusion ✓"};
  const fs::path d = Dir() / "multi";
  fs::create_directories(d);
  const std::string wav = Utf8(Dir() / "tone.wav");
  const struct {
    std::string name, extension;
    std::vector<std::string> encode;  // makes the untagged source from the tone
    bool ordered = true;  // ASF keeps the second values in another object: order is not kept
  } sources[] = {
      {"FLAC", "flac", {"flac", "-s", "-f", wav, "-o"}},
      {"Ogg Vorbis", "ogg", {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libvorbis"}},
      {"Opus", "opus", {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libopus"}},
      {"M4A", "m4a", {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac"}},
      {"WavPack", "wv", {"wavpack", "-q", "-y", wav, "-o"}},
      {"WMA", "wma", {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "wmav2"}, false},
      {"MP3", "mp3", {"lame", "--silent", wav}},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    const fs::path file = d / ("two-values." + source.extension);
    std::vector<std::string> encode = source.encode;
    encode.push_back(Utf8(file));
    MustRun(encode);
    std::vector<std::string> write = {"write", Utf8(file)};
    for (const std::string& a : artists) write.push_back("ARTIST=" + a);
    for (const std::string& g : genres) write.push_back("GENRE=" + g);
    const test::ProcessResult written = Mutagen(write);
    ASSERT_TRUE(written.Ok()) << written.err;

    for (const std::string format : {"flac", "mp3"}) {
      SCOPED_TRACE(format);
      const fs::path outDir = d / (source.extension + "-" + format);
      const test::ProcessResult r = Convert(file, format, outDir);
      ASSERT_TRUE(r.Ok()) << r.err;
      const fs::path output = outDir / ("two-values." + format);
      const test::ProcessResult read = Mutagen({"read", Utf8(output)});
      ASSERT_TRUE(read.Ok()) << read.err;
      std::vector<std::string> values, expected;
      for (const std::string& line : Lines(read.out)) {
        if (line.rfind("version=", 0) == 0) {
          EXPECT_EQ(line, "version=2.4");
        } else if (line.rfind("encoding ", 0) == 0) {
          // MP3 sources keep their own tag byte for byte; the tags written
          // here are UTF-8 throughout.
          EXPECT_TRUE(line.substr(line.size() - 2) == "=3") << line;
        } else {
          values.push_back(line);
        }
      }
      for (const std::string& a : artists) expected.push_back("ARTIST=" + a);
      for (const std::string& g : genres) expected.push_back("GENRE=" + g);
      if (!source.ordered) {
        std::sort(values.begin(), values.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(values, expected) << read.out;

      if (format == "flac") {
        // metaflac's reading: each value a comment of its own, none joined.
        const test::ProcessResult comments =
            RunTool({"metaflac", "--export-tags-to=-", Utf8(output)});
        ASSERT_TRUE(comments.Ok()) << comments.err;
        for (const std::string& line : expected)
          EXPECT_TRUE(Contains("\n" + comments.out, "\n" + line + "\n")) << line << " in\n"
                                                                         << comments.out;
        EXPECT_FALSE(Contains(comments.out, ";")) << comments.out;
      }
    }
  }
}

// UTF-16LE, as Windows Media strings are stored.
std::string Utf16Le(const std::string& utf8) {
  std::string out;
  const auto unit = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// A WM/Picture value by its published layout: the picture type (one byte),
// the data length (32-bit little-endian), the MIME type and the description
// (UTF-16LE, each ending in a zero character), then the data.
std::string WmPicture(int type, const std::string& mime, const std::string& description,
                      const std::string& data) {
  std::string value(5, '\0');
  value[0] = static_cast<char>(type);
  PutLe32(value, 1, static_cast<std::uint32_t>(data.size()));
  return value + Utf16Le(mime) + std::string(2, '\0') + Utf16Le(description) +
         std::string(2, '\0') + data;
}

using PictureTest = FullTagsTest;

// Pictures keep their types, MIME types, descriptions and bytes, from a
// Windows Media source (WM/Picture) as from a FLAC one, and every MP3
// picture frame is written in UTF-8: its encoding byte, read by mutagen from
// the file, is 3 (ffprobe shows a UTF-16 description just the same).
TEST_F(PictureTest, PicturesKeepTheirTypesAndUtf8Descriptions) {
  const fs::path d = Dir() / "pictures";
  fs::create_directories(d);
  const std::string wav = Utf8(Dir() / "tone.wav");
  const std::string front = Utf8(Dir() / "front.jpg"), back = Utf8(Dir() / "back.png");
  // Types other than a front cover (3) and "other" (0): a lost type shows.
  const std::string backDescription = "Rückseite ✓";
  const std::string illustration = "Illustration 日本";

  const fs::path wma = d / "pictures.wma";
  MustRun({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "wmav2", Utf8(wma)});
  WriteBytes(d / "back.wmpicture", WmPicture(4, "image/png", backDescription, back_));
  WriteBytes(d / "front.wmpicture", WmPicture(18, "image/jpeg", illustration, front_));
  const test::ProcessResult attached =
      Mutagen({"attach", Utf8(wma), Utf8(d / "back.wmpicture"), Utf8(d / "front.wmpicture")});
  ASSERT_TRUE(attached.Ok()) << attached.err;

  const fs::path flac = d / "pictures.flac";
  MustRun({"flac", "-s", "-f", wav, "-o", Utf8(flac)});
  MustRun({"metaflac", "--import-picture-from=4|image/png|" + backDescription + "||" + back,
           "--import-picture-from=18|image/jpeg|" + illustration + "||" + front, Utf8(flac)});

  for (const fs::path& source : {wma, flac}) {
    SCOPED_TRACE(Utf8(source.filename()));
    for (const std::string format : {"mp3", "flac"}) {
      SCOPED_TRACE(format);
      const fs::path outDir = d / (source.extension().string().substr(1) + "-" + format);
      const test::ProcessResult r = Convert(source, format, outDir);
      ASSERT_TRUE(r.Ok()) << r.err;
      EXPECT_FALSE(Contains(r.err, "warning")) << r.err;
      const test::ProcessResult found = Mutagen(
          {"pictures", Utf8(outDir / ("pictures." + format)), "front=" + front, "back=" + back});
      ASSERT_TRUE(found.Ok()) << found.err;
      const std::string encoding = format == "mp3" ? "3" : "-";
      EXPECT_EQ(found.out, "4|image/png|" + backDescription + "|" + encoding + "|back\n" +
                               "18|image/jpeg|" + illustration + "|" + encoding + "|front\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, FullTagsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SourceCase>& param) {
                           std::string name;
                           for (const char c : param.param.name)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace tonmeld
