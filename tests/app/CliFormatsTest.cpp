// The Opus, Ogg Vorbis, AAC, ALAC, WavPack and Mp3 VBR outputs of the command
// line, read back by outside programs only: ffmpeg decodes them, mutagen
// reads their tags, pictures and quality settings, opusinfo and wvunpack
// their headers. Sources are made by flac and metaflac.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TestCommand.h"

// Drives the convert command of tonmeld-cli over a table of formats, checking samples, tags,
// pictures, encoder settings, limits, missing encoders and an interrupt. A fixture owns the
// temporary directory for sources, settings and outputs, and checks for tools before each test.
// Most tests write a source, call Convert, which waits for the program to end, and hand the output
// to helpers that return text or samples to compare. The interrupt test uses Background instead,
// since it must act while the conversion runs; that class passes environ on to its child.
extern char** environ;

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Binary mode keeps the bytes as given. The temporary stream is closed at the end of the
// statement, so the file is complete before another program opens it.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Tags, pictures and the quality a file records, as mutagen reads them: one
// "key=value" line each; values of one field joined by "|", pictures as
// "picture=TYPE|MIME|DESCRIPTION|SHA1" (M4A covers keep no type, MIME or
// description: "-||").
constexpr const char* kReadTags = R"PY(
import sys, hashlib, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
e = mutagen.File(sys.argv[1], easy=True)
kind = type(f).__name__
lines = []
for key in ('title', 'artist', 'album', 'genre', 'date', 'tracknumber'):
    v = e.tags.get(key) if e.tags is not None else None
    if v is None and kind == 'WavPack':  # APEv2's own names
        v = e.tags.get({'date': 'year', 'tracknumber': 'track'}.get(key, key))
    lines.append(key + '=' + ('|'.join(str(x) for x in list(v)) if v else ''))
pics = []
t = f.tags
if kind in ('OggOpus', 'OggVorbis'):
    for b in t.get('metadata_block_picture', []):
        p = Picture(base64.b64decode(b))
        pics.append((p.type, p.mime, p.desc, p.data))
    if kind == 'OggOpus':
        lines.append('quality=' + '|'.join(t.get('encoder_options', [])))
    else:
        lines.append('quality=%d' % f.info.bitrate)
elif kind == 'MP4':
    for c in t.get('covr', []):
        pics.append(('-', '', '', bytes(c)))
    lines.append('quality=%d' % f.info.bitrate)
elif kind == 'WavPack':
    for k, v in t.items():
        if k.lower().startswith('cover art ('):
            d, _, data = v.value.partition(b'\0')
            pics.append((k, '', d.decode('utf-8'), data))
elif kind == 'MP3':
    for fr in t.getall('APIC'):
        pics.append((int(fr.type), fr.mime, fr.desc, fr.data))
    lines.append('quality=%s' % f.info.encoder_settings)
for p in pics:
    lines.append('picture=%s|%s|%s|%s' % (p[0], p[1], p[2], hashlib.sha1(p[3]).hexdigest()))
print('\n'.join(lines))
)PY";

// Hashes a whole file into the same hexadecimal form that kReadTags prints for embedded picture
// data, so the two can be compared as text.
constexpr const char* kSha1 = R"PY(
import sys, hashlib
print(hashlib.sha1(open(sys.argv[1], 'rb').read()).hexdigest())
)PY";

// One row serves both the decoding test and the interrupt test. An empty qualityReadBack or a
// bitRate of 0 turns that check off, so a new row needs at least one of them, or a check of its
// own, for its quality option to be verified.
struct FormatCase {
  const char* name;       // -f
  const char* extension;  // of the output
  bool lossless;
  std::vector<std::string> quality;  // the quality option and its value
  const char* qualityReadBack;       // what mutagen reads back: exact text, or a bit rate
  double bitRate;                    // > 0: the read-back bit rate within 10 %
  std::size_t padding;               // decoded frames beyond the source's, at most
  int outputRate;                    // of the decoded output
};

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its rows.
const std::vector<FormatCase>& Cases() {
  static const std::vector<FormatCase> cases = {
      // opusenc records its options in the stream.
      {"opus", "opus", false, {"--opus-bitrate", "96"}, "--serial 1 --bitrate 96", 0, 0, 48000},
      // Vorbis quality 2 is a nominal 96 kbit/s (libvorbis's table).
      {"vorbis", "ogg", false, {"--vorbis-quality", "2"}, "", 96000, 0, 44100},
      // One frame of priming and the rest of the last frame.
      {"aac", "m4a", false, {"--aac-bitrate", "128"}, "", 128000, 2048, 44100},
      {"alac", "m4a", true, {}, "", 0, 0, 44100},
      {"wavpack", "wv", true, {"--wavpack-level", "4"}, "", 0, 0, 44100},
      // lame stores its settings in the LAME header.
      {"mp3vbr", "mp3", false, {"--mp3-vbr-quality", "4"}, "-V 4", 0, 1152, 44100},
  };
  return cases;
}

class CliFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"flac", "metaflac", "ffmpeg", "opusenc", "oggenc", "wavpack", "lame",
                             "opusinfo", "wvunpack"})
      if (!test::ProgramOnPath(tool)) TONMELD_FAIL_OR_SKIP(tool << " is not installed");
    // Names the interpreter by full path because the helpers run this same one; another python3 on
    // PATH could have different modules installed.
    if (!test::RunProgram({"/usr/bin/python3", "-c", "import mutagen"}).Ok())
      TONMELD_FAIL_OR_SKIP("/usr/bin/python3 has no mutagen");
  }

  // Settings file and configuration directory both point into dir_, which keeps the user's own
  // options out of the result. The caller's arguments follow the fixed ones, and its environment
  // entries, such as a replaced PATH, are kept beside XDG_CONFIG_HOME.
  test::ProcessResult Convert(const std::vector<std::string>& args,
                              std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                                     Utf8(dir_.File("options.ini"))};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    environment.push_back("XDG_CONFIG_HOME=" + Utf8(dir_.File("config")));
    options.environment = environment;
    return test::RunProgram(argv, options);
  }

  // For programs that have to succeed. A failure is recorded with EXPECT, so the caller carries on
  // with whatever was printed; startError covers a program that could not be started.
  std::string Run(const std::vector<std::string>& argv) {
    const test::ProcessResult r = test::RunProgram(argv);
    EXPECT_TRUE(r.Ok()) << argv[0] << ": " << r.err << r.startError;
    return r.out;
  }

  // Frames ffmpeg decodes from `file`, as 32-bit samples of its own rate.
  std::string Decoded(const fs::path& file, int channels) {
    // Samples are widened to 32 bits whatever the file's depth, so lossless outputs can be
    // compared byte by byte. A frame takes 4 bytes per channel, 8 in stereo. The channel count
    // should be the file's own, as -ac would otherwise mix the channels.
    const test::ProcessResult r =
        test::RunProgram({"ffmpeg", "-v", "error", "-i", Utf8(file), "-ac",
                          std::to_string(channels), "-f", "s32le", "-"});
    EXPECT_TRUE(r.Ok()) << Utf8(file) << ": " << r.err;
    return r.out;
  }

  std::string Sha1(const fs::path& file) {
    // Python's print ends with a newline, which has to go before the hash can be set into an
    // expected line.
    std::string out = Run({"/usr/bin/python3", "-c", kSha1, Utf8(file)});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // A FLAC source with tags in several scripts, two artists and two
  // pictures, made by flac and metaflac.
  fs::path TaggedSource(const test::Signal& signal, test::PcmFormat format) {
    const fs::path wav = dir_.File("in/source.wav");
    fs::create_directories(wav.parent_path());
    test::WriteWav(wav, signal, format);
    const fs::path flac = dir_.File("in/source.flac");
    Run({"flac", "-s", "-f", "-o", Utf8(flac), Utf8(wav)});
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    std::string png = "\x89PNG\r\n\x1A\n";
    // The cast keeps the low eight bits. As 7 and 13 are odd, any 256 steps in a row visit every
    // byte value, zero and newline included, so a picture that is cut at such a byte or altered on
    // the way gets another hash.
    for (int i = 0; i < 3000; ++i) {
      jpeg += static_cast<char>(i * 7 + 1);
      png += static_cast<char>(i * 13 + 5);
    }
    WriteBytes(dir_.File("front.jpg"), jpeg);
    WriteBytes(dir_.File("back.png"), png);
    // The repeated ARTIST adds a second field and does not replace the first. Size and depth are
    // spelled out as 1x1x24 because the made-up pictures hold no real image header for metaflac to
    // read them from. Types 3 and 4 are the front and back cover.
    Run({"metaflac", "--set-tag=TITLE=" + kTitle, "--set-tag=ARTIST=Первый",
         "--set-tag=ARTIST=二番目", "--set-tag=ALBUM=Album Ωμέγα", "--set-tag=GENRE=Jazz",
         "--set-tag=DATE=2021", "--set-tag=TRACKNUMBER=3", "--set-tag=TRACKTOTAL=12",
         "--import-picture-from=3|image/jpeg|" + kFront + "|1x1x24|" + Utf8(dir_.File("front.jpg")),
         "--import-picture-from=4|image/png|Back|1x1x24|" + Utf8(dir_.File("back.png")),
         Utf8(flac)});
    fs::remove(wav);
    return flac;
  }

  const std::string kTitle = "Grüße 日本語の歌 Привет";
  const std::string kFront = "Front ✓ 表紙";
  test::TempDir dir_{"tonmeld-cli-formats"};
};

TEST_F(CliFormatsTest, EachFormatDecodesToTheSourceWithItsQualityTagsAndPictures) {
  constexpr int kRate = 44100;
  // 132423 frames, which is no multiple of 1024 or 1152, so the AAC and MP3 encoders must deal
  // with an incomplete last frame.
  const test::Signal signal = test::MakeTestSignal(3 * kRate + 123, kRate, 2);
  const fs::path source = TaggedSource(signal, test::PcmFormat::S16);
  // The reference goes through the same ffmpeg conversion as the outputs, so any difference comes
  // from the file and not from the way it was decoded.
  const std::string sourceSamples = Decoded(source, 2);
  const std::string frontSha = Sha1(dir_.File("front.jpg"));
  const std::string backSha = Sha1(dir_.File("back.png"));

  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case needs its own directory: aac and alac would both write source.m4a.
    const fs::path out = dir_.File(std::string("out-") + c.name);
    std::vector<std::string> args = {"--no-eq", "-f", c.name, "-o", Utf8(out)};
    args.insert(args.end(), c.quality.begin(), c.quality.end());
    args.push_back(Utf8(source));
    const test::ProcessResult r = Convert(args);
    // ASSERT leaves the whole test, so the formats after a failed one are not tried.
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const fs::path output = out / (std::string("source.") + c.extension);
    ASSERT_TRUE(fs::exists(output)) << r.out;

    // Length: the source's, at the output's rate, within the codec's padding.
    const std::string decoded = Decoded(output, 2);
    // Two channels of 4 bytes each make 8 bytes a frame.
    const std::size_t frames = decoded.size() / 8;
    // Adding 0.5 before the cast rounds to the nearest frame. For Opus, 132423 * 48000 / 44100 is
    // about 144133.88, which gives 144134; at 44100 the count stays 132423.
    const auto expected =
        static_cast<std::size_t>(static_cast<double>(signal.Frames()) * c.outputRate / kRate + 0.5);
    EXPECT_GE(frames, expected);
    EXPECT_LE(frames, expected + c.padding);
    if (c.lossless) {
      EXPECT_TRUE(decoded == sourceSamples) << "not the source's samples";
    }

    const std::string tags = Run({"/usr/bin/python3", "-c", kReadTags, Utf8(output)});
    // The newline in the expected text makes the value match to its end, so a title with something
    // appended would fail.
    EXPECT_TRUE(Contains(tags, "title=" + kTitle + "\n")) << tags;
    EXPECT_TRUE(Contains(tags, "artist=Первый|二番目\n")) << tags;
    EXPECT_TRUE(Contains(tags, "album=Album Ωμέγα\n")) << tags;
    EXPECT_TRUE(Contains(tags, "genre=Jazz\n")) << tags;
    EXPECT_TRUE(Contains(tags, "date=2021\n")) << tags;
    // No newline here, because a format that keeps number and total together can read back as
    // 3/12.
    EXPECT_TRUE(Contains(tags, "tracknumber=3")) << tags;
    const std::string ext = c.extension;
    if (ext == "m4a") {
      // With type, MIME and description gone, the hash alone tells the front picture from the back
      // one.
      EXPECT_TRUE(Contains(tags, "picture=-|||" + frontSha)) << tags;
      EXPECT_TRUE(Contains(tags, "picture=-|||" + backSha)) << tags;
    } else if (ext == "wv") {
      // The item's key names the side and its value begins with the description, so only the MIME
      // field is empty.
      EXPECT_TRUE(Contains(tags, "picture=Cover Art (Front)||" + kFront + "|" + frontSha)) << tags;
      EXPECT_TRUE(Contains(tags, "picture=Cover Art (Back)||Back|" + backSha)) << tags;
    } else {
      EXPECT_TRUE(Contains(tags, "picture=3|image/jpeg|" + kFront + "|" + frontSha)) << tags;
      EXPECT_TRUE(Contains(tags, "picture=4|image/png|Back|" + backSha)) << tags;
    }

    // The quality setting reached the encoder.
    if (*c.qualityReadBack) {
      EXPECT_TRUE(Contains(tags, std::string("quality=") + c.qualityReadBack + "\n")) << tags;
    }
    if (c.bitRate > 0) {
      const std::size_t at = tags.find("quality=");
      ASSERT_NE(at, std::string::npos) << tags;
      // Skips the 8 characters of "quality="; atof then stops at the end of the line. The 10 %
      // tolerance accepts 86400 to 105600 for Vorbis and 115200 to 140800 for AAC.
      const double rate = std::atof(tags.c_str() + at + 8);
      EXPECT_NEAR(rate, c.bitRate, c.bitRate * 0.1) << tags;
    }
    if (ext == "opus") {
      // The header's output gain stays 0. (opusinfo also warns that the
      // made-up pictures are no images it can parse.)
      const test::ProcessResult info = test::RunProgram({"opusinfo", Utf8(output)});
      EXPECT_TRUE(Contains(info.out, "Playback gain: 0 dB")) << info.out;
    }
    if (ext == "wv") {
      // This is the quality check for WavPack, whose row leaves qualityReadBack empty: "very high"
      // is the mode expected for the level 4 it passes.
      EXPECT_TRUE(Contains(Run({"wvunpack", "-s", Utf8(output)}), "lossless, very high"));
    }
  }
}

TEST_F(CliFormatsTest, LosslessOutputsHoldExactlyWhatTheChainProduced) {
  // 24-bit source with the chain on: ALAC and WavPack decode to the very
  // samples our WAV output of the same run settings holds.
  const test::Signal signal = test::MakeTestSignal(2 * 48000, 48000, 2);
  const fs::path source = dir_.File("in/chain.wav");
  fs::create_directories(source.parent_path());
  test::WriteWav(source, signal, test::PcmFormat::S24);
  const fs::path eq = dir_.File("loud.eqc");
  // Gains in both directions and a preamp change make sure the chain has something to do to the
  // samples.
  WriteBytes(eq, "[eq]\nf120=9\nf3000=-7\nf12000=5\nPreamp=6\n");
  std::string reference;
  // The order matters: wav has to come first, as its samples become the reference for the other
  // two.
  for (const char* format : {"wav", "alac", "wavpack"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir_.File(std::string("chain-") + format);
    const test::ProcessResult r =
        Convert({"--eq", Utf8(eq), "-f", format, "-o", Utf8(out), Utf8(source)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    fs::path output;
    // The run has one source and a fresh directory, so the single entry is the output. Taking it
    // from the listing avoids mapping format names to extensions, such as alac to m4a.
    for (const auto& entry : fs::directory_iterator(out)) output = entry.path();
    const std::string decoded = Decoded(output, 2);
    if (reference.empty()) {
      reference = decoded;
      // Without this check the test would also pass with the chain switched off, because all three
      // outputs would then agree on the unchanged source.
      EXPECT_NE(decoded, Decoded(source, 2)) << "the chain changed nothing";
    } else {
      EXPECT_TRUE(decoded == reference) << "differs from the chain's samples";
    }
  }
}

TEST_F(CliFormatsTest, RatesChannelsAndDepthsWithinEachFormatsLimits) {
  // 6 channels of 24 bits at 96 kHz, and stereo 32-bit at 192 kHz.
  const fs::path surround = dir_.File("in/surround.wav");
  const fs::path high = dir_.File("in/high.wav");
  fs::create_directories(surround.parent_path());
  test::WriteWav(surround, test::MakeTestSignal(96000, 96000, 6), test::PcmFormat::S24);
  // 96000 frames at 192 kHz are half a second; the surround source above lasts one second.
  test::WriteWav(high, test::MakeTestSignal(192000 / 2, 192000, 2), test::PcmFormat::S32);
  const struct {
    const char* format;
    const fs::path* source;
    const char* expected;  // ffprobe: codec, rate, channels, bits
  } cases[] = {
      {"opus", &surround, "opus|48000|6|"},  // opusenc resamples to 48 kHz itself
      {"vorbis", &surround, "vorbis|96000|6|"},
      {"aac", &surround, "aac|96000|6|"},
      {"alac", &surround, "alac|96000|6|24"},
      {"wavpack", &surround, "wavpack|96000|6|24"},
      {"mp3vbr", &surround, "mp3|48000|2|"},  // lame: two channels, 48 kHz at most
      {"aac", &high, "aac|96000|2|"},         // the nearest rate the encoder takes
      {"alac", &high, "alac|192000|2|24"},    // 24 bits at most
      {"wavpack", &high, "wavpack|192000|2|32"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.source->filename().string());
    // Numbered because aac, alac and wavpack occur twice, and the listing below relies on a
    // directory with a single file.
    const fs::path out = dir_.File("limits" + std::to_string(++run));
    const test::ProcessResult r =
        Convert({"--no-eq", "-f", c.format, "-o", Utf8(out), Utf8(*c.source)});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    fs::path output;
    for (const auto& entry : fs::directory_iterator(out)) output = entry.path();
    std::string probe = Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                             "stream=codec_name,sample_rate,channels,bits_per_raw_sample", "-of",
                             "default=noprint_wrappers=1:nokey=1", Utf8(output)});
    std::string joined;
    // ffprobe prints one value per line, so ALAC's surround output turns into "alac|96000|6|24|".
    // The last newline also becomes a bar, which is why one is added to the expected text. For a
    // lossy codec, "opus|48000|6|N/A|" loses its N/A and ends in two bars.
    for (char ch : probe) joined += ch == '\n' ? '|' : ch;
    // ffprobe prints N/A where a lossy codec has no depth.
    const std::size_t na = joined.find("N/A");
    if (na != std::string::npos) joined.erase(na, 3);
    EXPECT_EQ(joined, std::string(c.expected) + "|");
  }
}

TEST_F(CliFormatsTest, AMissingEncoderIsNamedWithWhereItBelongs) {
  const fs::path source = dir_.File("in/short.wav");
  fs::create_directories(source.parent_path());
  test::WriteWav(source, test::MakeTestSignal(4410), test::PcmFormat::S16);
  // The directory exists but stays empty, so a search along PATH finds no encoder. tonmeld-cli
  // itself still starts, because Convert gives its path.
  const fs::path emptyPath = dir_.File("no-programs");
  fs::create_directories(emptyPath);
  const struct {
    const char* format;
    const char* message;
  } cases[] = {
      {"opus", "Opus encoder(opusenc) not found. It should be placed at:"},
      {"vorbis", "Ogg Vorbis encoder(oggenc) not found. It should be placed at:"},
      {"wavpack", "WavPack encoder(wavpack) not found. It should be placed at:"},
      {"mp3vbr", "Mp3 encoder(lame) not found. It should be placed at:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const fs::path out = dir_.File(std::string("missing-") + c.format);
    const test::ProcessResult r =
        Convert({"-f", c.format, "-o", Utf8(out), Utf8(source)}, {"PATH=" + Utf8(emptyPath)});
    EXPECT_NE(r.exitStatus, 0);
    // The match ends at "placed at:", leaving out the location that follows, which depends on the
    // installation.
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    // An output directory may have been created before the encoder was missed, but no partial file
    // may remain in it.
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
  }
  // The in-process writers need no program.
  const test::ProcessResult aac =
      Convert({"-f", "aac", "-o", Utf8(dir_.File("missing-aac")), Utf8(source)},
              {"PATH=" + Utf8(emptyPath)});
  EXPECT_EQ(aac.exitStatus, 0) << aac.err;
}

// The command line started in the background, stopped with Ctrl-C.
class Background {
 public:
  // posix_spawn wants pointers to writable characters, hence the copy of argv. The pointers refer
  // into args, which must not change once they are collected, and a null pointer has to end the
  // list. The first argument must be a path, as this call does not search PATH.
  Background(const std::vector<std::string>& argv, const fs::path& errFile) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output is discarded and errors go to a file, so the child cannot stall on a full
    // pipe that nobody reads.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A failed ASSERT leaves the test while the child is still converting. It is killed and waited
  // for here, so neither a running process nor a zombie is left behind.
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // With WNOHANG, waitpid returns 0 at once while the child runs and its pid when it has ended. An
  // answer of true leaves the exit status uncollected, so Interrupt can still fetch it.
  bool Running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  // Needs a child that is still running. It blocks until the child has ended, so the output and
  // error files can be read afterwards, and returns the raw wait status, which the caller takes
  // apart with WIFEXITED and WEXITSTATUS.
  int Interrupt() {
    int status = 0;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, &status, 0);
    // The child has been waited for and its pid may be reused, so the destructor must not signal
    // it.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(CliFormatsTest, CtrlCEndsEachFormatWithAValidShorterFile) {
  // 300 seconds give 13,230,000 frames, long enough for the conversion to be still at work when
  // the output passes the size awaited below.
  constexpr int kSeconds = 300;
  const fs::path source = dir_.File("in/long.wav");
  fs::create_directories(source.parent_path());
  test::WriteWav(source, test::MakeTestSignal(std::size_t{kSeconds} * 44100), test::PcmFormat::S16);
  for (const FormatCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_.File(std::string("stopped-") + c.name);
    const fs::path output = out / (std::string("long.") + c.extension);
    const fs::path errFile = dir_.File(std::string("stopped-") + c.name + ".txt");
    // Started directly, since Convert returns only after the program has ended. The arguments
    // repeat its settings file, so the user's options stay out here too.
    Background run({Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                    Utf8(dir_.File("options.ini")), "-j", "1", "--no-eq", "-f", c.name, "-o",
                    Utf8(out), Utf8(source)},
                   errFile);
    // Stopped once the output holds some of the audio (an M4A file only
    // grows once its first second or so was encoded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      // The output does not exist at first. With an error code, file_size reports that without
      // throwing, and the loop simply tries again.
      std::error_code ec;
      const auto size = fs::file_size(output, ec);
      if (!ec && size > 64 * 1024) break;
      // Ends the wait early if the program stops by itself; otherwise the loop would run on to the
      // deadline.
      ASSERT_TRUE(run.Running()) << "ended before the interrupt";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output never grew";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int status = run.Interrupt();
    // True only if the program exited by itself. Death by the signal would mean that it had no
    // chance to finish the file.
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::ifstream err(errFile);
    const std::string text((std::istreambuf_iterator<char>(err)), {});
    // A stopped file counts as converted and not as failed, because what was encoded so far is
    // kept as a complete file.
    EXPECT_TRUE(Contains(text, "1 converted, 0 failed, 0 skipped, stopped")) << text;
    // ffmpeg decodes it whole and without a complaint, and it is shorter.
    const test::ProcessResult decode =
        test::RunProgram({"ffmpeg", "-v", "error", "-i", Utf8(output), "-f", "s16le", "-"});
    EXPECT_TRUE(decode.Ok()) << decode.err;
    EXPECT_TRUE(decode.err.empty()) << decode.err;
    // 16-bit stereo takes 4 bytes a frame, so 1,920,000 bytes of Opus output at 48000 are 10
    // seconds. The lower bound rules out an almost empty file, the upper one a conversion that ran
    // to its end.
    const double seconds = static_cast<double>(decode.out.size()) / (4.0 * c.outputRate);
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, kSeconds - 1);
  }
}

}  // namespace
}  // namespace tonmeld
