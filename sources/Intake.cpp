/*
 * Walks the given paths, turns them into probed rows and hands these to the callbacks of a
 * TIntake. TakeSources asks GoOn, expands folders through SearchFolder and gives each file to a
 * TTaker, which collects a batch, has ProbeFiles measure it side by side and tells the outcomes in
 * order. The callbacks run on the calling thread; only the probing is spread over threads. However
 * the walk ends, the taker must be flushed once more, or its last partial batch would be lost.
 */
#include "sources/Intake.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "common/Duration.h"
#include "common/Paths.h"
#include "sources/FolderSearch.h"
#include "sources/Probe.h"

namespace tonmeld {

namespace {

// The three lists run in parallel: one index describes one file, so they are filled and emptied
// together.
class TTaker {
 public:
  TTaker(DWORD flags, const TIntake& how) : FFlags(flags), FHow(how) {}

  void Take(const std::string& path, bool named, const std::string& folder) {
    if (FHow.OnTaken) FHow.OnTaken(path);
    FPaths.push_back(path);
    FNamed.push_back(named);
    FFolders.push_back(folder);
    // With Batch 16 the sixteenth file starts the probing; with 0 everything waits for the final
    // Flush.
    if (FHow.Batch > 0 && FPaths.size() >= FHow.Batch) Flush();
  }

  void Flush() {
    if (FPaths.empty()) return;
    std::vector<std::string> paths;
    std::vector<bool> named;
    std::vector<std::string> folders;
    // Emptied before the probing, so that when a callback throws, the second Flush in TakeSources
    // does not tell the same files again.
    paths.swap(FPaths);
    named.swap(FNamed);
    folders.swap(FFolders);
    const std::vector<TProbeOutcome> probes = ProbeFiles(paths, FFlags);
    std::vector<TSourceEntry> rows;
    rows.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // For files A, B, C where B does not open, the calls are OnRows with A, OnRefused with B,
      // OnRows with C.
      if (const auto& probe = probes[i].Probe) {
        rows.push_back({std::move(paths[i]), FormatDuration(probe->Seconds),
                        static_cast<std::int64_t>(probe->Bytes), std::move(folders[i])});
      } else if (FHow.OnRefused) {
        // The rows before a refused file come first, then the refusal.
        Tell(std::move(rows));
        rows.clear();
        FHow.OnRefused(paths[i], probes[i].Error, named[i]);
      }
    }
    Tell(std::move(rows));
  }

 private:
  void Tell(std::vector<TSourceEntry> rows) {
    if (!rows.empty() && FHow.OnRows) FHow.OnRows(std::move(rows));
  }

  DWORD FFlags;
  const TIntake& FHow;
  std::vector<std::string> FPaths;  // taken, not yet probed
  std::vector<bool> FNamed;
  std::vector<std::string> FFolders;
};

}  // namespace

TIntakeEnd TakeSources(const std::vector<std::string>& Paths, DWORD Flags, const TIntake& How) {
  TTaker taker(Flags, How);
  TIntakeEnd end = TIntakeEnd::Complete;
  try {
    for (std::size_t index = 0; index < Paths.size(); ++index) {
      const std::string& path = Paths[index];
      if (How.GoOn && !How.GoOn(path, false)) {
        end = TIntakeEnd::Stopped;
        break;
      }
      std::error_code ec;
      // An error while asking leaves is_directory false, so the path goes on as a file.
      if (How.SearchFolders && std::filesystem::is_directory(PathFromUtf8(path), ec)) {
        TFolderSearch search;
        search.IncludeSubfolders = How.IncludeSubfolders;
        search.OnEntry = [&](const std::string& entry) {
          return !How.GoOn || How.GoOn(entry, true);
        };
        search.OnFile = [&](const std::string& file) {
          taker.Take(file, false, path);
          return true;
        };
        if (SearchFolder(path, search) == TSearchResult::Aborted) {
          end = TIntakeEnd::Stopped;
          break;
        }
      } else if (!How.SupportedNamesOnly || IsSupportedExtension(path)) {
        // Other names (".MP3", ".mid", none) are passed over where a drop
        // would pass them over.
        taker.Take(path, true,
                   index < How.AddedFolders.size() ? How.AddedFolders[index] : std::string());
      }
    }
  } catch (...) {
    taker.Flush();
    throw;
  }
  taker.Flush();
  return end;
}

}  // namespace tonmeld
