// Loudness on the command line: ReplayGain 2.0 values measured on what is
// written (checked against EBU Tech 3341 signals, FFmpeg's ebur128 filter and
// loudgain), written into each format's tags and read back by mutagen and
// metaflac, album values for the files of one album, the sources' own
// loudness values left out once the level changed, and normalising.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"
#include "tests/support/TestCommand.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;
using std::numbers::pi;

std::string Utf8(const fs::path& path) { return PathToUtf8(path); }

double FromDb(double db) { return std::pow(10.0, db / 20); }

// A stereo 1 kHz sine at 48 kHz: parts of (seconds, peak level in dBFS),
// both channels alike (the EBU Tech 3341 test signals).
test::Signal Sine(const std::vector<std::pair<double, double>>& parts, double hz = 1000) {
  test::Signal s;
  s.rate = 48000;
  s.channels = 2;
  std::size_t i = 0;
  for (const auto& [seconds, dbfs] : parts) {
    const auto frames = static_cast<std::size_t>(seconds * s.rate);
    for (std::size_t n = 0; n < frames; ++n, ++i) {
      const double x = FromDb(dbfs) * std::sin(2 * pi * hz * static_cast<double>(i) / s.rate);
      s.samples.push_back(x);
      s.samples.push_back(x);
    }
  }
  return s;
}

// Something like music: the fixture signal (sines under an envelope and
// noise) scaled to `gain`.
test::Signal Music(double seconds, double gain) {
  test::Signal s = test::MakeTestSignal(static_cast<std::size_t>(seconds * 44100));
  for (double& x : s.samples) x *= gain;
  return s;
}

// Every tag of a file as mutagen reads it, one "NAME=value" a line: Vorbis
// comments by their upper-case names, ID3 TXXX frames as TXXX:description,
// RVA2 frames as RVA2, MP4 items by their keys, APE items by their keys.
constexpr const char* kReadTags = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
tags = f.tags if f is not None and f.tags is not None else []
if hasattr(tags, 'getall'):
    for frame in tags.values():
        if frame.FrameID == 'TXXX':
            for t in frame.text: print('TXXX:%s=%s' % (frame.desc, t))
        elif frame.FrameID == 'RVA2':
            print('RVA2=%s' % frame.desc)
    print('ID3VERSION=2.%d' % tags.version[1])
elif isinstance(tags, list):
    for k, v in tags: print('%s=%s' % (k.upper(), v))
else:
    for k in tags.keys():
        v = tags[k]
        for t in (v if isinstance(v, list) else [v]):
            print('%s=%s' % (k, bytes(t).decode() if isinstance(t, bytes) else t))
)";

class CliLoudnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "loudgain", "metaflac", "flac", "lame"})
      if (!test::ProgramOnPath(tool)) TONMELD_FAIL_OR_SKIP(tool << " is not installed");
    if (!test::RunProgram({"/usr/bin/python3", "-c", "import mutagen"}).Ok())
      TONMELD_FAIL_OR_SKIP("/usr/bin/python3 has no mutagen");
    fs::create_directories(dir_.File("in"));
  }

  test::ProcessResult Convert(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Utf8(test::BinDir() / "tonmeld-cli"), "convert", "--settings",
                                     Utf8(dir_.File("options.ini"))};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.environment = {"XDG_CONFIG_HOME=" + Utf8(dir_.File("config"))};
    return test::RunProgram(argv, options);
  }

  // Converts into a folder of its own and gives that folder.
  fs::path ConvertAll(std::vector<std::string> args, const std::vector<fs::path>& sources,
                      std::string* out = nullptr) {
    const fs::path folder = dir_.File("out" + std::to_string(++runs_));
    args.insert(args.begin(), {"-o", Utf8(folder)});
    for (const fs::path& s : sources) args.push_back(Utf8(s));
    const test::ProcessResult r = Convert(args);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    if (out) *out = r.out;
    return folder;
  }

  fs::path Wav(const std::string& name, const test::Signal& signal,
               test::PcmFormat format = test::PcmFormat::S24) {
    const fs::path file = dir_.File("in/" + name + ".wav");
    test::WriteWav(file, signal, format);
    return file;
  }

  // A source in another format, made by ffmpeg from a WAV file, with tags
  // written by mutagen (python statements on `f`, the opened file).
  fs::path Encoded(const fs::path& wav, const std::string& name,
                   const std::vector<std::string>& codec, const std::string& tagging) {
    const fs::path file = dir_.File("in/" + name);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", Utf8(wav)};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(Utf8(file));
    const auto made = test::RunProgram(argv);
    EXPECT_TRUE(made.Ok()) << made.err;
    if (!tagging.empty()) {
      const auto tagged = test::RunProgram(
          {"/usr/bin/python3", "-c",
           "import sys, mutagen, mutagen.id3, mutagen.mp4, mutagen.apev2\n"
           "f = mutagen.File(sys.argv[1])\n"
           "if f.tags is None: f.add_tags()\n" +
               tagging + (tagging.find("f.save(") == std::string::npos ? "\nf.save()\n" : "\n"),
           Utf8(file)});
      EXPECT_TRUE(tagged.Ok()) << tagged.err;
    }
    return file;
  }

  static std::multimap<std::string, std::string> Tags(const fs::path& file) {
    const auto r = test::RunProgram({"/usr/bin/python3", "-c", kReadTags, Utf8(file)});
    EXPECT_TRUE(r.Ok()) << r.err;
    std::multimap<std::string, std::string> tags;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) tags.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return tags;
  }

  // The ReplayGain fields of a file, read by mutagen, by their plain names
  // (TXXX: and the MP4 freeform mean taken off, in upper case).
  static std::map<std::string, std::string> Gains(const fs::path& file) {
    std::map<std::string, std::string> gains;
    for (const auto& [tagName, value] : Tags(file)) {
      std::string name = tagName;
      if (name.starts_with("TXXX:")) name.erase(0, 5);
      if (name.starts_with("----:com.apple.iTunes:")) {
        name.erase(0, 22);
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      if (name.starts_with("REPLAYGAIN_") || name.starts_with("R128_") || name == "RVA2")
        gains[name] = value;
    }
    return gains;
  }

  // FFmpeg's ebur128 filter: the integrated loudness after the last frame.
  static double FfmpegLoudness(const std::vector<fs::path>& files) {
    std::vector<std::string> argv = {"ffmpeg", "-nostats", "-v", "error"};
    for (const fs::path& f : files) argv.insert(argv.end(), {"-i", Utf8(f)});
    std::string graph;
    for (std::size_t i = 0; i < files.size(); ++i) graph += "[" + std::to_string(i) + ":a]";
    graph += "concat=n=" + std::to_string(files.size()) +
             ":v=0:a=1,ebur128=metadata=1,"
             "ametadata=mode=print:key=lavfi.r128.I:file=/dev/stdout";
    argv.insert(argv.end(), {"-filter_complex", graph, "-f", "null", "-"});
    const auto r = test::RunProgram(argv);
    EXPECT_TRUE(r.Ok()) << r.err;
    const auto at = r.out.rfind("lavfi.r128.I=");
    if (at == std::string::npos) return NAN;
    return std::stod(r.out.substr(at + 13));
  }

  // The largest sample of a decoded file, by ffmpeg, as a linear value.
  static double FfmpegPeak(const fs::path& file) {
    const auto r = test::RunProgram(
        {"ffmpeg", "-v", "error", "-i", Utf8(file), "-f", "f64le", "-acodec", "pcm_f64le", "-"});
    EXPECT_TRUE(r.Ok()) << r.err;
    double peak = 0;
    for (std::size_t i = 0; i + 8 <= r.out.size(); i += 8) {
      double x;
      std::memcpy(&x, r.out.data() + i, 8);
      peak = std::max(peak, std::fabs(x));
    }
    return peak;
  }

  // loudgain's loudness and gain of each file (and with album, of the
  // album, last), from its tab-separated table; it writes nothing.
  static std::vector<std::pair<double, double>> Loudgain(const std::vector<fs::path>& files,
                                                         bool album) {
    std::vector<std::string> argv = {"loudgain", "-q", "-O", "-s", "s"};
    if (album) argv.push_back("-a");
    for (const fs::path& f : files) argv.push_back(Utf8(f));
    const auto r = test::RunProgram(argv);
    EXPECT_TRUE(r.Ok()) << r.err;
    std::vector<std::pair<double, double>> rows;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::vector<std::string> cells;
      std::istringstream row(line);
      for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(cell);
      if (cells.size() >= 9) rows.emplace_back(std::stod(cells[1]), std::stod(cells[8]));
    }
    return rows;
  }

  // "SOURCE: -x.x LUFS, gain +y.yy dB, peak z.zzzzzz" of a source.
  static bool Printed(const std::string& out, const fs::path& source, double& lufs, double& gain,
                      double& peak) {
    const std::string head = Utf8(source) + ": ";
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
      if (std::sscanf(out.c_str() + at + head.size(), "%lf LUFS, gain %lf dB, peak %lf", &lufs,
                      &gain, &peak) == 3)
        return true;
    }
    return false;
  }

  test::TempDir dir_{"tonmeld-cli-loudness"};
  int runs_ = 0;
};

double Number(const std::string& text) { return std::stod(text); }

// The extension of a `-f` format's outputs.
std::string ExtensionOf(const std::string& format) {
  if (format == "vorbis") return "ogg";
  if (format == "aac" || format == "alac") return "m4a";
  if (format == "wavpack") return "wv";
  return format;
}

// EBU Tech 3341 cases 1, 2 and 5: a sine of one level, and one of three
// levels whose quiet parts the relative gate leaves out.
TEST_F(CliLoudnessTest, Tech3341SignalsMeasureTheirPublishedLoudness) {
  const struct {
    const char* name;
    std::vector<std::pair<double, double>> parts;
    double lufs;
  } cases[] = {
      {"case1", {{20, -23}}, -23},
      {"case2", {{20, -33}}, -33},
      {"case5", {{20.1, -26}, {20.1, -20}, {20.1, -26}}, -23},
  };
  std::vector<fs::path> sources;
  for (const auto& c : cases) sources.push_back(Wav(c.name, Sine(c.parts)));
  std::string out;
  const fs::path folder =
      ConvertAll({"--no-eq", "--replaygain", "track", "-f", "flac"}, sources, &out);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    double lufs = 0, gain = 0, peak = 0;
    ASSERT_TRUE(Printed(out, sources[i], lufs, gain, peak)) << out;
    EXPECT_NEAR(lufs, cases[i].lufs, 0.1);
    EXPECT_NEAR(gain, -18 - cases[i].lufs, 0.1);
    const fs::path output = folder / (std::string(cases[i].name) + ".flac");
    const auto gains = Gains(output);
    ASSERT_TRUE(gains.contains("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_NEAR(Number(gains.at("REPLAYGAIN_TRACK_GAIN")), -18 - cases[i].lufs, 0.1);
    EXPECT_NEAR(FfmpegLoudness({output}), cases[i].lufs, 0.1);
  }
}

// Music-like sources shaped by a strong equalizer setting: the values in the
// tags are those of the outputs as FFmpeg and loudgain measure them, not of
// the sources. The values are those of the samples the encoder receives: a
// lossy encoder at a low bit rate changes the loudness itself (lame at 128
// kbit/s takes about 1 LU off these signals), so MP3 is checked at 320.
TEST_F(CliLoudnessTest, TrackValuesAreThoseOfTheWrittenOutputAsFfmpegAndLoudgainMeasureThem) {
  const fs::path eq = dir_.File("boost.eqc");
  test::WriteFile(eq,
                  "[eq]\nf30=9\nf50=9\nf75=8\nf120=6\nf190=3\nf3000=4\nf4800=6\nf7600=6\n"
                  "Preamp=5\n[misc]\nname=Boost\n");
  const fs::path quiet = Wav("quiet", Music(6, 0.3), test::PcmFormat::S16);
  const fs::path loud = Wav("loud", Music(6, 1.0), test::PcmFormat::S16);
  for (const char* format : {"flac", "mp3"}) {
    SCOPED_TRACE(format);
    std::string out;
    const fs::path folder =
        ConvertAll({"--eq", Utf8(eq), "--replaygain", "track", "-f", format, "-b", "320"},
                   {quiet, loud}, &out);
    for (const fs::path& source : {quiet, loud}) {
      SCOPED_TRACE(Utf8(source));
      const fs::path output = folder / (source.stem().string() + "." + format);
      double lufs = 0, gain = 0, peak = 0;
      ASSERT_TRUE(Printed(out, source, lufs, gain, peak)) << out;
      const auto gains = Gains(output);
      ASSERT_TRUE(gains.contains("REPLAYGAIN_TRACK_GAIN") &&
                  gains.contains("REPLAYGAIN_TRACK_PEAK"));
      const double tagGain = Number(gains.at("REPLAYGAIN_TRACK_GAIN"));
      EXPECT_NEAR(tagGain, gain, 0.006);
      EXPECT_NEAR(FfmpegLoudness({output}), lufs, 0.1);
      const auto loudgain = Loudgain({output}, false);
      ASSERT_EQ(loudgain.size(), 1u);
      EXPECT_NEAR(loudgain[0].first, lufs, 0.1);
      EXPECT_NEAR(loudgain[0].second, tagGain, 0.1);
      // A lossless output holds exactly the samples measured.
      if (std::string(format) == "flac") {
        EXPECT_NEAR(Number(gains.at("REPLAYGAIN_TRACK_PEAK")), FfmpegPeak(output), 2e-6);
      }
    }
  }
}

// A run of two albums (one by its album artist, one by its artist) and a
// loose file, one file after the other and several at once: each album's
// files share the album's values, which are those of its outputs taken
// together; the loose file has none.
TEST_F(CliLoudnessTest, AlbumValuesCoverEachAlbumsOutputsAndNothingElse) {
  const fs::path wavA1 = Wav("a1", Music(5, 0.2), test::PcmFormat::S16);
  const fs::path wavA2 = Wav("a2", Music(5, 0.9), test::PcmFormat::S16);
  const fs::path wavB1 = Wav("b1", Sine({{5, -20}}, 440), test::PcmFormat::S16);
  const fs::path wavB2 = Wav("b2", Sine({{5, -30}}, 880), test::PcmFormat::S16);
  const std::vector<std::string> flac = {"-c:a", "flac"};
  const std::vector<fs::path> sources = {
      Encoded(wavA1, "a1.flac", flac, "f['ALBUM']='One'; f['ALBUMARTIST']='Band'; f['ARTIST']='X'"),
      Encoded(wavB1, "b1.flac", flac, "f['ALBUM']='Two'; f['ARTIST']='Solo'"),
      Encoded(wavA2, "a2.flac", flac, "f['ALBUM']='One'; f['ALBUMARTIST']='Band'; f['ARTIST']='Y'"),
      Encoded(Wav("loose", Music(3, 0.5)), "loose.flac", flac, "f['TITLE']='Loose'"),
      Encoded(wavB2, "b2.flac", flac, "f['ALBUM']='Two'; f['ARTIST']='Solo'"),
  };
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    const fs::path folder =
        ConvertAll({"-j", jobs, "--replaygain", "album", "-f", "flac"}, sources);
    const auto out = [&](const char* name) { return folder / name; };
    for (const auto& album : {std::vector<const char*>{"a1.flac", "a2.flac"},
                              std::vector<const char*>{"b1.flac", "b2.flac"}}) {
      const auto first = Gains(out(album[0])), second = Gains(out(album[1]));
      ASSERT_TRUE(first.contains("REPLAYGAIN_ALBUM_GAIN") &&
                  second.contains("REPLAYGAIN_ALBUM_GAIN"))
          << album[0];
      EXPECT_EQ(first.at("REPLAYGAIN_ALBUM_GAIN"), second.at("REPLAYGAIN_ALBUM_GAIN"));
      EXPECT_EQ(first.at("REPLAYGAIN_ALBUM_PEAK"), second.at("REPLAYGAIN_ALBUM_PEAK"));
      EXPECT_NE(first.at("REPLAYGAIN_TRACK_GAIN"), second.at("REPLAYGAIN_TRACK_GAIN"));
      const double albumGain = Number(first.at("REPLAYGAIN_ALBUM_GAIN"));
      EXPECT_NEAR(-18 - FfmpegLoudness({out(album[0]), out(album[1])}), albumGain, 0.1);
      const auto loudgain = Loudgain({out(album[0]), out(album[1])}, true);
      ASSERT_EQ(loudgain.size(), 3u);  // two tracks, then the album
      EXPECT_NEAR(loudgain[2].second, albumGain, 0.1);
      EXPECT_EQ(Number(first.at("REPLAYGAIN_ALBUM_PEAK")),
                std::max(Number(first.at("REPLAYGAIN_TRACK_PEAK")),
                         Number(second.at("REPLAYGAIN_TRACK_PEAK"))));
    }
    const auto loose = Gains(out("loose.flac"));
    EXPECT_TRUE(loose.contains("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_FALSE(loose.contains("REPLAYGAIN_ALBUM_GAIN"));
    // metaflac, a second reader, sees the same fields.
    const auto meta = test::RunProgram({"metaflac", "--show-tag=REPLAYGAIN_ALBUM_GAIN",
                                        "--show-tag=REPLAYGAIN_TRACK_PEAK", Utf8(out("a1.flac"))});
    EXPECT_NE(meta.out.find("REPLAYGAIN_ALBUM_GAIN="), std::string::npos) << meta.out;
    EXPECT_NE(meta.out.find("REPLAYGAIN_TRACK_PEAK="), std::string::npos) << meta.out;
  }
}

// The formats written in a container of their own carry the measured values
// in its form: Vorbis comments (Ogg Vorbis), R128 gains in Q7.8 relative to
// -23 LUFS with the header's output gain at 0 (Opus, as RFC 7845 gives
// them), MP4 freeform items (AAC, ALAC), APEv2 items (WavPack). A run of one
// album of two files and a loose file, two at once, through a strong
// equalizer setting, from sources whose own values no longer fit: only the
// measured values are there, those of the outputs as FFmpeg measures them
// (a lossy codec moves the loudness a little), and the album's only in the
// album's files.
TEST_F(CliLoudnessTest, EachContainerFormatCarriesTheMeasuredValuesInItsForm) {
  for (const char* tool : {"opusenc", "oggenc", "wavpack", "opusinfo"})
    if (!test::ProgramOnPath(tool)) TONMELD_FAIL_OR_SKIP(tool << " is not installed");
  const fs::path eq = dir_.File("boost.eqc");
  test::WriteFile(eq, "[eq]\nf75=8\nf120=6\nf3000=4\nf4800=6\nPreamp=4\n[misc]\nname=Boost\n");
  const std::string stale =
      "f['REPLAYGAIN_TRACK_GAIN']='-7.00 dB'; f['REPLAYGAIN_TRACK_PEAK']='0.900000'; "
      "f['REPLAYGAIN_ALBUM_GAIN']='-7.50 dB'; f['REPLAYGAIN_ALBUM_PEAK']='0.950000'; "
      "f['R128_TRACK_GAIN']='-1792'; f['R128_ALBUM_GAIN']='-1920'; ";
  const std::vector<std::string> flac = {"-c:a", "flac"};
  const fs::path a1 = Encoded(Wav("a1", Music(4, 0.25), test::PcmFormat::S16), "a1.flac", flac,
                              stale + "f['ALBUM']='One'; f['ARTIST']='X'");
  const fs::path a2 = Encoded(Wav("a2", Music(4, 0.45), test::PcmFormat::S16), "a2.flac", flac,
                              stale + "f['ALBUM']='One'; f['ARTIST']='X'");
  const fs::path loose = Encoded(Wav("loose", Sine({{4, -24}}, 440), test::PcmFormat::S16),
                                 "loose.flac", flac, stale + "f['TITLE']='Loose'");
  const struct {
    const char* format;
    bool lossless;
  } cases[] = {
      {"opus", false}, {"vorbis", false}, {"aac", false}, {"alac", true}, {"wavpack", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const bool opus = std::string(c.format) == "opus";
    // Lossy outputs decode a little away from what the encoder received.
    const double within = c.lossless ? 0.1 : 0.3;
    std::string out;
    const fs::path folder =
        ConvertAll({"-j", "2", "--eq", Utf8(eq), "--replaygain", "album", "-f", c.format},
                   {a1, a2, loose}, &out);
    const auto output = [&](const fs::path& source) {
      return folder / (source.stem().string() + "." + ExtensionOf(c.format));
    };
    std::map<std::string, std::map<std::string, std::string>> gains;
    for (const fs::path& source : {a1, a2, loose}) {
      SCOPED_TRACE(source.filename().string());
      double lufs = 0, gain = 0, peak = 0;
      ASSERT_TRUE(Printed(out, source, lufs, gain, peak)) << out;
      // The equalizer moved the level well away from the source's.
      EXPECT_GT(std::fabs(FfmpegLoudness({source}) - lufs), 2);
      const auto tags = Tags(output(source));
      const auto& g = gains[source.stem().string()] = Gains(output(source));
      std::vector<std::string> expected;
      if (opus)
        expected = {"R128_TRACK_GAIN"};
      else
        expected = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK"};
      if (source != loose) {
        if (opus)
          expected.push_back("R128_ALBUM_GAIN");
        else
          expected.insert(expected.end(), {"REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"});
      }
      std::vector<std::string> names;
      for (const auto& [name, value] : g) names.push_back(name);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
      std::size_t loudnessEntries = 0;
      for (const auto& [name, value] : tags) {
        std::string upper = name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper.find("REPLAYGAIN_") != std::string::npos ||
            upper.find("R128_") != std::string::npos)
          ++loudnessEntries;
      }
      EXPECT_EQ(loudnessEntries, expected.size());  // each once

      const double decoded = FfmpegLoudness({output(source)});
      if (opus) {
        ASSERT_TRUE(g.contains("R128_TRACK_GAIN"));
        const double q78 = Number(g.at("R128_TRACK_GAIN"));
        EXPECT_EQ(q78, std::round(q78));
        EXPECT_NEAR(q78 / 256, -23 - lufs, 0.06);
        EXPECT_NEAR(q78 / 256, -23 - decoded, within);
        const auto info = test::RunProgram({"opusinfo", Utf8(output(source))});
        EXPECT_NE(info.out.find("Playback gain: 0 dB"), std::string::npos) << info.out;
      } else {
        ASSERT_TRUE(g.contains("REPLAYGAIN_TRACK_GAIN") && g.contains("REPLAYGAIN_TRACK_PEAK"));
        EXPECT_NEAR(Number(g.at("REPLAYGAIN_TRACK_GAIN")), gain, 0.006);
        EXPECT_NEAR(Number(g.at("REPLAYGAIN_TRACK_GAIN")), -18 - decoded, within);
        EXPECT_NEAR(Number(g.at("REPLAYGAIN_TRACK_PEAK")), peak, 1e-6);
        if (c.lossless) {
          EXPECT_NEAR(Number(g.at("REPLAYGAIN_TRACK_PEAK")), FfmpegPeak(output(source)), 2e-6);
        }
      }
    }
    // The album's values are those of its two outputs taken together.
    const auto& first = gains["a1"];
    const auto& second = gains["a2"];
    const double album = FfmpegLoudness({output(a1), output(a2)});
    if (opus) {
      ASSERT_TRUE(first.contains("R128_ALBUM_GAIN") && second.contains("R128_ALBUM_GAIN"));
      EXPECT_EQ(first.at("R128_ALBUM_GAIN"), second.at("R128_ALBUM_GAIN"));
      EXPECT_NEAR(Number(first.at("R128_ALBUM_GAIN")) / 256, -23 - album, within);
      EXPECT_NE(first.at("R128_TRACK_GAIN"), second.at("R128_TRACK_GAIN"));
    } else {
      ASSERT_TRUE(first.contains("REPLAYGAIN_ALBUM_GAIN") &&
                  second.contains("REPLAYGAIN_ALBUM_GAIN"));
      EXPECT_EQ(first.at("REPLAYGAIN_ALBUM_GAIN"), second.at("REPLAYGAIN_ALBUM_GAIN"));
      EXPECT_EQ(first.at("REPLAYGAIN_ALBUM_PEAK"), second.at("REPLAYGAIN_ALBUM_PEAK"));
      EXPECT_NEAR(Number(first.at("REPLAYGAIN_ALBUM_GAIN")), -18 - album, within);
      EXPECT_EQ(Number(first.at("REPLAYGAIN_ALBUM_PEAK")),
                std::max(Number(first.at("REPLAYGAIN_TRACK_PEAK")),
                         Number(second.at("REPLAYGAIN_TRACK_PEAK"))));
    }
  }
}

// Sources that carry loudness values of their own, in each family's form:
// the values reach an output only when nothing changed its level (the
// equalizer off); measured values then replace them.
TEST_F(CliLoudnessTest, SourceLoudnessValuesReachOutputsOnlyWithTheEqualizerOff) {
  const fs::path wav = Wav("plain", Music(2, 0.5), test::PcmFormat::S16);
  const std::string vorbis =
      "f['REPLAYGAIN_TRACK_GAIN']='-7.00 dB'; f['REPLAYGAIN_TRACK_PEAK']='0.900000'; "
      "f['R128_TRACK_GAIN']='-1792'";
  const std::vector<fs::path> sources = {
      Encoded(wav, "vorbis.flac", {"-c:a", "flac"}, vorbis),
      Encoded(wav, "vorbis.ogg", {"-c:a", "libvorbis"}, vorbis),
      Encoded(wav, "id3.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"},
              "f.tags.add(mutagen.id3.TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', "
              "text=['-7.00 dB'])); f.tags.add(mutagen.id3.TXXX(encoding=3, "
              "desc='replaygain_album_gain', text=['-7.50 dB'])); "
              "f.tags.add(mutagen.id3.RVA2(desc='track', channel=1, gain=-7, peak=0.9)); "
              "f.tags.add(mutagen.id3.TIT2(encoding=1, text=['Kept'])); f.save(v2_version=3)"),
      Encoded(wav, "mp4.m4a", {"-c:a", "aac"},
              "f['----:com.apple.iTunes:replaygain_track_gain'] = "
              "[mutagen.mp4.MP4FreeForm(b'-7.00 dB')]"),
      Encoded(wav, "ape.wv", {"-c:a", "wavpack"}, "f['REPLAYGAIN_TRACK_GAIN'] = '-7.00 dB'"),
  };
  const struct {
    const char* format;
    bool eq;
    const char* replaygain;
    bool sourceValues;  // the sources' -7.00 dB reaches the outputs
  } cases[] = {
      {"flac", false, "off", true}, {"flac", true, "off", false}, {"flac", false, "track", false},
      {"mp3", false, "off", true},  {"mp3", true, "off", false},  {"mp3", false, "track", false},
      {"wav", true, "off", false},  {"opus", true, "off", false}, {"vorbis", true, "off", false},
      {"aac", true, "off", false},  {"alac", true, "off", false}, {"wavpack", true, "off", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.eq ? " eq on" : " eq off") + " replaygain " +
                 c.replaygain);
    std::vector<std::string> args = {"-f", c.format, "--replaygain", c.replaygain};
    if (!c.eq) args.push_back("--no-eq");
    const fs::path folder = ConvertAll(args, sources);
    for (const fs::path& source : sources) {
      SCOPED_TRACE(source.filename().string());
      const fs::path output = folder / (source.stem().string() + "." + ExtensionOf(c.format));
      const auto gains = Gains(output);
      const auto track = gains.find("REPLAYGAIN_TRACK_GAIN");
      const bool sourceValue = track != gains.end() && track->second == "-7.00 dB";
      // mutagen reads no MP4 freeform item as a field of the ID3 or Vorbis
      // families, and TagLib (which copies the fields) has no name for it:
      // that form never travels.
      const bool carried = c.sourceValues && source.extension() != ".m4a";
      EXPECT_EQ(sourceValue, carried) << (track == gains.end() ? "none" : track->second);
      if (!carried) {
        for (const auto& [name, value] : gains) {
          const bool measured =
              std::string(c.replaygain) == "track" &&
              (name == "REPLAYGAIN_TRACK_GAIN" || name == "REPLAYGAIN_TRACK_PEAK");
          EXPECT_TRUE(measured) << name << "=" << value;
        }
      }
      if (std::string(c.replaygain) == "track" && std::string(c.format) != "wav") {
        const auto tags = Tags(output);
        EXPECT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN") + tags.count("TXXX:REPLAYGAIN_TRACK_GAIN"),
                  1u);
      }
      if (source.extension() == ".mp3" && std::string(c.format) == "mp3") {
        // The rest of the copied tag stays, in its version.
        const auto tags = Tags(output);
        EXPECT_TRUE(tags.contains("ID3VERSION") && tags.find("ID3VERSION")->second == "2.3");
      }
    }
  }
}

// A first pass measures, then every output is brought to the target; a
// file whose peaks would pass -1 dBFS at the target gets less gain, and the
// command line says so.
TEST_F(CliLoudnessTest, NormalisingReachesTheTargetOrStopsAtThePeakCeiling) {
  const fs::path quiet = Wav("quiet", Music(6, 0.1));
  // A quiet sine with a click every 100 ms: its loudness is low, its peak
  // high.
  test::Signal spiky = Sine({{6, -40}}, 500);
  for (std::size_t i = 2400; i < spiky.Frames(); i += 4800)
    spiky.samples[2 * i] = spiky.samples[2 * i + 1] = 0.8;
  const fs::path peaky = Wav("peaky", spiky);
  for (const char* format : {"flac", "mp3"}) {
    SCOPED_TRACE(format);
    std::string out;
    const fs::path folder = ConvertAll(
        {"--no-eq", "--normalize", "-16", "--replaygain", "track", "-f", format, "-b", "320"},
        {quiet, peaky}, &out);
    const fs::path quietOut = folder / (std::string("quiet.") + format);
    const fs::path peakyOut = folder / (std::string("peaky.") + format);
    EXPECT_NEAR(FfmpegLoudness({quietOut}), -16, 0.1);
    double lufs = 0, gain = 0, peak = 0;
    ASSERT_TRUE(Printed(out, quiet, lufs, gain, peak)) << out;
    EXPECT_NEAR(lufs, -16, 0.1);
    // The written values are those of the normalised output.
    EXPECT_NEAR(Number(Gains(quietOut).at("REPLAYGAIN_TRACK_GAIN")), -2, 0.1);

    EXPECT_NE(out.find(Utf8(peaky) + ": normalising gain lowered to"), std::string::npos) << out;
    EXPECT_EQ(out.find(Utf8(quiet) + ": normalising gain lowered"), std::string::npos) << out;
    ASSERT_TRUE(Printed(out, peaky, lufs, gain, peak)) << out;
    EXPECT_LT(lufs, -16.5);
    EXPECT_LE(peak, FromDb(-1) + 5e-7);  // as printed, to six decimals
    EXPECT_GT(peak, FromDb(-1.1));
    if (std::string(format) == "flac") {
      EXPECT_LE(FfmpegPeak(peakyOut), FromDb(-1));
    }
  }
}

// Normalising alone (no values to write) still prints each output's
// loudness and peak: those FFmpeg reads from the output.
TEST_F(CliLoudnessTest, NormalisingAlonePrintsTheLoudnessAndPeakOfTheOutput) {
  const fs::path quiet = Wav("quiet", Music(6, 0.1));
  test::Signal spiky = Sine({{6, -40}}, 500);
  for (std::size_t i = 2400; i < spiky.Frames(); i += 4800)
    spiky.samples[2 * i] = spiky.samples[2 * i + 1] = 0.8;
  const fs::path peaky = Wav("peaky", spiky);
  std::string out;
  const fs::path folder =
      ConvertAll({"--no-eq", "--normalize", "-16", "-f", "flac"}, {quiet, peaky}, &out);
  for (const fs::path& source : {quiet, peaky}) {
    SCOPED_TRACE(source.filename().string());
    const fs::path output = folder / (source.stem().string() + ".flac");
    double lufs = 0, gain = 0, peak = 0;
    ASSERT_TRUE(Printed(out, source, lufs, gain, peak)) << out;
    EXPECT_NEAR(lufs, FfmpegLoudness({output}), 0.1);
    EXPECT_NEAR(peak, FfmpegPeak(output), 5e-7);
    EXPECT_TRUE(Gains(output).empty());
  }
  EXPECT_NE(out.find(Utf8(peaky) + ": normalising gain lowered to"), std::string::npos) << out;
}

// With album gain on, normalising gives an album one gain: its files keep
// their difference in loudness, and the album as a whole reaches the target.
TEST_F(CliLoudnessTest, NormalisingAnAlbumGivesItOneGain) {
  const std::vector<std::string> flac = {"-c:a", "flac"};
  const fs::path soft = Encoded(Wav("soft", Music(5, 0.15), test::PcmFormat::S16), "soft.flac",
                                flac, "f['ALBUM']='Album'; f['ARTIST']='A'");
  const fs::path loud = Encoded(Wav("loud", Music(5, 0.3), test::PcmFormat::S16), "loud.flac", flac,
                                "f['ALBUM']='Album'; f['ARTIST']='A'");
  const double before = FfmpegLoudness({loud}) - FfmpegLoudness({soft});
  const fs::path folder = ConvertAll(
      {"-j", "2", "--no-eq", "--normalize", "-20", "--replaygain", "album", "-f", "flac"},
      {soft, loud});
  const fs::path softOut = folder / "soft.flac", loudOut = folder / "loud.flac";
  EXPECT_NEAR(FfmpegLoudness({loudOut}) - FfmpegLoudness({softOut}), before, 0.1);
  EXPECT_NEAR(FfmpegLoudness({softOut, loudOut}), -20, 0.1);
  const auto loudgain = Loudgain({softOut, loudOut}, true);
  ASSERT_EQ(loudgain.size(), 3u);
  EXPECT_NEAR(loudgain[2].first, -20, 0.1);
  EXPECT_NEAR(Number(Gains(softOut).at("REPLAYGAIN_ALBUM_GAIN")), 2, 0.1);
}

TEST_F(CliLoudnessTest, BadLoudnessOptionsAreRefused) {
  const fs::path source = Wav("any", Music(1, 0.5));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--replaygain", "loud"},
                                               {"--normalize", "-31"},
                                               {"--normalize", "-4"},
                                               {"--normalize", "loud"},
                                               {"--normalize"}}) {
    std::vector<std::string> argv = args;
    argv.push_back(Utf8(source));
    const test::ProcessResult r = Convert(argv);
    EXPECT_EQ(r.exitStatus, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
}  // namespace tonmeld
