// A library mirror of 20,000 tagged files: planning every output from tags
// ("%albumartist%/%album%/%track% %title%", each source's tags read) next to
// planning flat names from file names alone, and a second `tonmeld-cli
// convert` over the unchanged library after a full first run, with
// "--existing skip" and "--existing update", next to the first run (what a
// repeated run cost before outputs could be skipped: every file converted
// again, under a numbered name).
//
// The library is generated here: tiny FLAC files (a tenth of a second) with
// their own tags, 400 artists of 5 albums of 10 tracks, kept with the first
// run's outputs in the benchmark cache folder ($TONMELD_BENCH_CACHE, else
// $TMPDIR/tonmeld-bench) and reused. Times are wall seconds, medians of
// three; the planning is measured in this process, the runs as whole
// commands, process start included.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "conversion/OutputPlan.h"

namespace {

namespace fs = std::filesystem;
using namespace tonmeld::bench;

constexpr int kArtists = 400;
constexpr int kAlbums = 5;
constexpr int kTracks = 10;
constexpr int kFiles = kArtists * kAlbums * kTracks;
constexpr int kRepetitions = 3;
constexpr const char* kPattern = "%albumartist%/%album%/%track% %title%";
// Bump when the library changes, so that a stale cache is not reused.
constexpr const char* kVersion = "mirror-v1";

constexpr double kGoalPlanSeconds = 5.0;
constexpr double kGoalSecondRunSeconds = 10.0;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutLe32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A FLAC file's STREAMINFO and audio frames, its other metadata blocks left
// out: the parts every generated file shares.
struct FlacParts {
  std::string streamInfo;  // the block's 34 bytes
  std::string frames;
};

FlacParts SplitFlac(const std::string& bytes) {
  if (bytes.compare(0, 4, "fLaC") != 0) throw std::runtime_error("not a FLAC file");
  FlacParts parts;
  std::size_t at = 4;
  for (bool last = false; !last;) {
    if (at + 4 > bytes.size()) throw std::runtime_error("cut FLAC metadata");
    const auto header = static_cast<unsigned char>(bytes[at]);
    last = (header & 0x80) != 0;
    const std::size_t length = (static_cast<unsigned char>(bytes[at + 1]) << 16) |
                               (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                               static_cast<unsigned char>(bytes[at + 3]);
    if ((header & 0x7F) == 0) parts.streamInfo = bytes.substr(at + 4, length);
    at += 4 + length;
  }
  parts.frames = bytes.substr(at);
  return parts;
}

// STREAMINFO, then a Vorbis comment block (the last) with the comments.
std::string FlacWithComments(const FlacParts& parts, const std::vector<std::string>& comments) {
  std::string block;
  const std::string vendor = "bench";
  PutLe32(block, static_cast<std::uint32_t>(vendor.size()));
  block += vendor;
  PutLe32(block, static_cast<std::uint32_t>(comments.size()));
  for (const std::string& c : comments) {
    PutLe32(block, static_cast<std::uint32_t>(c.size()));
    block += c;
  }
  std::string out = "fLaC";
  out += '\0';  // STREAMINFO, not last
  out += '\0';
  out += '\0';
  out += static_cast<char>(parts.streamInfo.size());
  out += parts.streamInfo;
  out += static_cast<char>(0x84);  // VORBIS_COMMENT, last
  out += static_cast<char>((block.size() >> 16) & 0xFF);
  out += static_cast<char>((block.size() >> 8) & 0xFF);
  out += static_cast<char>(block.size() & 0xFF);
  out += block;
  out += parts.frames;
  return out;
}

std::string Two(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// The library's files in the order a folder search finds them.
std::vector<std::string> MakeLibrary(const fs::path& root) {
  const fs::path done = root / "complete";
  std::vector<std::string> files;
  files.reserve(kFiles);
  for (int a = 0; a < kArtists; ++a)
    for (int b = 0; b < kAlbums; ++b)
      for (int t = 1; t <= kTracks; ++t)
        files.push_back((root / ("Artist " + std::to_string(1000 + a)) /
                         ("Album " + std::to_string(b + 1)) / (Two(t) + ".flac"))
                            .string());
  if (fs::exists(done)) return files;

  std::printf("generating %d tagged files in %s ...\n", kFiles, root.c_str());
  std::fflush(stdout);
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path tone = root / "tone.flac";
  RunChecked({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.1", "-ac", "2",
              "-ar", "44100", "-map_metadata", "-1", "-fflags", "+bitexact", tone.string()});
  const FlacParts parts = SplitFlac(ReadBytes(tone));
  fs::remove(tone);
  std::size_t i = 0;
  for (int a = 0; a < kArtists; ++a)
    for (int b = 0; b < kAlbums; ++b)
      for (int t = 1; t <= kTracks; ++t) {
        const fs::path file = files[i++];
        fs::create_directories(file.parent_path());
        const std::string artist = "Artist " + std::to_string(1000 + a);
        std::ofstream(file, std::ios::binary) << FlacWithComments(
            parts, {"ARTIST=" + artist, "ALBUMARTIST=" + artist,
                    "ALBUM=Album " + std::to_string(b + 1), "TITLE=Song " + std::to_string(t),
                    "TRACKNUMBER=" + std::to_string(t) + "/" + std::to_string(kTracks),
                    "DATE=" + std::to_string(1960 + a % 60)});
      }
  std::ofstream(done) << "ok\n";
  return files;
}

template <class F>
double Median(F&& run) {
  std::vector<double> seconds;
  for (int i = 0; i < kRepetitions; ++i) {
    WaitForQuiet();
    const auto start = Clock::now();
    run();
    seconds.push_back(Seconds(Clock::now() - start));
  }
  return ComputeStats(seconds).median;
}

}  // namespace

int main() {
  try {
    const fs::path work = CacheDir() / kVersion;
    const fs::path library = work / "lib";
    const std::vector<std::string> sources = MakeLibrary(library);
    for (const std::string& s : sources) WarmPageCache(s);

    tonmeld::TOutputConfig config;
    config.ToSourceFolder = false;
    config.OutputFolder = (work / "planned").string();
    config.NamePattern = "%f";
    config.FileExt = "mp3";
    const double flat = Median([&] { tonmeld::TOutputPlan plan(sources, config); });
    config.PathPattern = kPattern;
    const double tagged = Median([&] { tonmeld::TOutputPlan plan(sources, {}, config); });
    {
      const tonmeld::TOutputPlan plan(sources, {}, config);
      std::printf("e.g. %s -> %s\n", sources[123].c_str(), plan.Outputs()[123].c_str());
    }

    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path cli = self.parent_path() / "tonmeld-cli";
    if (ec || !fs::is_regular_file(cli))
      throw std::runtime_error("tonmeld-cli is not beside this program");
    const fs::path settings = work / "options.ini";
    std::ofstream(settings) << "[Options]\r\n";
    const fs::path out = work / "out";
    const fs::path errors = work / "errors.txt";
    const auto command = [&](const char* existing) {
      return std::vector<std::string>{
          cli.string(), "convert", "--settings",    settings.string(), "-f",
          "wav",        "-o",      out.string(),    "--path-pattern",  kPattern,
          "--existing", existing,  library.string()};
    };
    ChildIo io;
    io.errorFile = errors.string();

    // The first run, once per cache: it makes every output.
    const fs::path firstDone = work / "first-run-seconds";
    double first = 0;
    if (!fs::exists(firstDone)) {
      fs::remove_all(out);
      std::printf("first run over %d files ...\n", kFiles);
      std::fflush(stdout);
      const TimedExit run = RunTimed(command("skip"), io);
      if (run.code != 0) throw std::runtime_error("first run failed: " + ReadTextFile(errors));
      first = run.wallSeconds;
      std::ofstream(firstDone) << first << "\n";
    } else {
      std::ifstream(firstDone) >> first;
    }

    std::string told;
    const auto second = [&](const char* existing) {
      return Median([&] {
        const TimedExit run = RunTimed(command(existing), io);
        told = ReadTextFile(errors);
        if (run.code != 0 || told.find("0 converted, 0 failed") == std::string::npos ||
            told.find(std::to_string(kFiles) + " file(s) skipped") == std::string::npos)
          throw std::runtime_error(std::string("second run (") + existing + "): " + told);
      });
    };
    const double skip = second("skip");
    const double update = second("update");

    std::printf("\n| %d tagged sources | seconds | goal | against the reference |\n", kFiles);
    std::printf("|---|---|---|---|\n");
    std::printf("| planning, flat names from file names (before) | %.2f | | 1.00 |\n", flat);
    std::printf("| planning, folders and names from tags | %.2f | <= %.1f | %.2f x flat |\n",
                tagged, kGoalPlanSeconds, tagged / flat);
    std::printf("| first run, every file converted (a repeated run before) | %.2f | | 1.00 |\n",
                first);
    std::printf("| second run, --existing skip | %.2f | <= %.1f | %.3f x first run |\n", skip,
                kGoalSecondRunSeconds, skip / first);
    std::printf("| second run, --existing update | %.2f | <= %.1f | %.3f x first run |\n", update,
                kGoalSecondRunSeconds, update / first);
    std::printf("\nload %s\n", LoadAverages().c_str());
    const bool met = tagged <= kGoalPlanSeconds && skip <= kGoalSecondRunSeconds &&
                     update <= kGoalSecondRunSeconds;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mirror: %s\n", e.what());
    return 2;
  }
}
