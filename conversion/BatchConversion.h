// A run that converts several files at once, one per worker, each worker
// with a converter of its own (its own block buffer and equalizer chain).
// The names are planned before any file starts, so they are those of a run
// one file at a time; files start in list order and are announced in that
// order. The host is asked everything on the calling thread, as in a run one
// file at a time: a window can drive it from its own loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/ConversionUnit.h"
#include "conversion/LoudnessRun.h"

namespace tonmeld {

// The processor cores this program may use; at least 1.
unsigned ProcessorCount();

class TBatchConverter {
 public:
  // Jobs: how many files are converted at once. 1 is the window's run: one
  // file after the other on the calling thread, TConverter::ConvertFiles.
  TBatchConverter(IConversionHost& Host, DWORD SampleFormatFlag, unsigned Jobs);
  ~TBatchConverter();
  TBatchConverter(const TBatchConverter&) = delete;
  TBatchConverter& operator=(const TBatchConverter&) = delete;

  // The run: the checks and the snapshot of TConverter::PrepareConversion,
  // then the files. A failed file is given to ContinueAfterError; when the
  // host does not go on, no other file starts, the files in flight end
  // normally, and the first error reaches the caller after the clean-up.
  void ConvertFiles(const TConversionRequest& Request, const TConfiguration& Settings);

  // Every file in flight ends after its current block with a valid, shorter
  // output, and no other starts. Any thread may ask; the host's
  // ProcessMessages is the usual place.
  void RequestStop();
  bool StopRequested() const { return FStopRequested; }
  // How many files are converted at once.
  unsigned Jobs() const { return FJobs; }

  // Where the encoders are looked for first, as TConverter::SetProgramFolder.
  void SetProgramFolder(std::string Folder) { FProgramFolder = std::move(Folder); }

 private:
  struct TWorker;
  class TWorkerHost;

  // Measure: the first pass of normalising, which measures every file and
  // writes none. Otherwise the conversion.
  void RunWorkers(const TConversionRequest& Request, TConverter& Lead, TLoudnessRun& Loudness,
                  bool Measure);
  void WorkerLoop(TWorker& Worker);
  // Shows the host the files in flight, then passes on the bytes pulled
  // since the last call. Calling thread only, without the lock.
  void ReportProgress();

  IConversionHost& FHost;
  DWORD FSampleFormatFlag;
  unsigned FJobs;
  std::string FProgramFolder;
  std::atomic<bool> FStopRequested{false};
  std::mutex FMutex;
  TConverter* FSingle = nullptr;  // the converter of a run one by one; under FMutex
  std::condition_variable FChanged;
  std::vector<std::unique_ptr<TWorker>> FWorkers;  // the list is changed under FMutex
  bool FClosing = false;                           // under FMutex
};

}  // namespace tonmeld
