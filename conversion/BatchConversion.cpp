#include "conversion/BatchConversion.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/AppInfo.h"
#include "conversion/OutputPlan.h"
#include "equalizer/EqualizerUnit.h"

namespace tonmeld {

namespace {

// How often the calling thread passes progress on and handles its input
// while no file ends.
constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

// What the converter of a worker asks of its surroundings: only the counts,
// kept in atomics for the calling thread to read.
class TBatchConverter::TWorkerHost final : public IConversionHost {
 public:
  std::atomic<QWORD> Length{0};
  std::atomic<QWORD> Done{0};
  // Set by the worker while it converts; read by the calling thread once
  // the file is marked finished under the lock.
  std::string TagProblem;

  // A worker's converter only converts files: the run's checks and its
  // messages belong to the calling thread.
  bool AskCreateFolder(const std::string&, const std::string&) override { return false; }
  void ShowWarning(const std::string&, const std::string&) override {}
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&, const std::string&) override {}
  void StartProgress(TOutputFormat, std::int64_t) override {}
  void BeginFile(const std::string&, QWORD length) override { Length = length; }
  void AddProgress(DWORD bytes) override { Done.fetch_add(bytes, std::memory_order_relaxed); }
  void ProcessMessages() override {}
  void TagsIncomplete(const std::string&, const std::string& text) override { TagProblem = text; }
};

struct TBatchConverter::TWorker {
  explicit TWorker(DWORD sampleFormatFlag) : Converter(Host, Eq, sampleFormatFlag) {}

  TWorkerHost Host;
  TChannelEqManager Eq;
  TConverter Converter;
  std::thread Thread;

  // Set by the calling thread only; read by the worker under the lock.
  std::optional<std::size_t> Job;  // the list index of its file
  bool Measure = false;            // measure the file, write nothing
  TFileGain Gain;                  // normalising
  std::string Source;
  std::string Output;
  TOutputAction Action = TOutputAction::Convert;
  QWORD Reported = 0;  // of Host.Done, passed to the host (calling thread only)

  // Set by the worker under the lock.
  bool Finished = false;
  std::exception_ptr Error;
  TFileLoudness Measured;  // of a file measured
};

TBatchConverter::TBatchConverter(IConversionHost& Host, DWORD SampleFormatFlag, unsigned Jobs)
    : FHost(Host), FSampleFormatFlag(SampleFormatFlag), FJobs(std::max(1u, Jobs)) {}

TBatchConverter::~TBatchConverter() = default;

void TBatchConverter::RequestStop() {
  FStopRequested = true;
  std::lock_guard lock(FMutex);
  if (FSingle) FSingle->RequestStop();
  for (const auto& worker : FWorkers) worker->Converter.RequestStop();
  FChanged.notify_all();
}

void TBatchConverter::ConvertFiles(const TConversionRequest& Request,
                                   const TConfiguration& Settings) {
  FStopRequested = false;
  TChannelEqManager leadEq;
  TConverter lead(FHost, leadEq, FSampleFormatFlag);
  if (!FProgramFolder.empty()) lead.SetProgramFolder(FProgramFolder);

  if (FJobs == 1) {
    struct Single {
      TBatchConverter& batch;
      explicit Single(TBatchConverter& b, TConverter& converter) : batch(b) {
        std::lock_guard lock(batch.FMutex);
        batch.FSingle = &converter;
      }
      ~Single() {
        std::lock_guard lock(batch.FMutex);
        batch.FSingle = nullptr;
      }
    } single(*this, lead);
    lead.ConvertFiles(Request, Settings);
    return;
  }

  if (!lead.PrepareConversion(Request, Settings)) return;
  {
    // As in a run one file at a time: the surroundings are restored before
    // the completion message.
    const TFinishRunGuard finish(FHost);
    TLoudnessRun loudness(Request.Files, lead.OutputConfig());
    if (loudness.NeedsFirstPass()) {
      RunWorkers(Request, lead, loudness, true);
      // A stop while measuring ends the run before any file is written.
      if (!FStopRequested) loudness.FinishFirstPass();
    }
    if (!FStopRequested) RunWorkers(Request, lead, loudness, false);
  }
  FHost.ShowInformation(std::string(kAppTitle), "Converting completed");
}

void TBatchConverter::RunWorkers(const TConversionRequest& Request, TConverter& Lead,
                                 TLoudnessRun& Loudness, bool Measure) {
  const std::vector<std::string>& files = Request.Files;
  TOutputPlan& plan = Lead.Plan();

  // Whatever way this ends, the workers end their files (stopped early when
  // the run did not end normally) and are joined before the plan and the
  // request go.
  struct Workers {
    TBatchConverter& batch;
    bool normalEnd = false;
    ~Workers() {
      {
        std::lock_guard lock(batch.FMutex);
        batch.FClosing = true;
        if (!normalEnd)
          for (const auto& worker : batch.FWorkers) worker->Converter.RequestStop();
      }
      batch.FChanged.notify_all();
      for (const auto& worker : batch.FWorkers)
        if (worker->Thread.joinable()) worker->Thread.join();
      std::lock_guard lock(batch.FMutex);
      batch.FWorkers.clear();
      batch.FClosing = false;
    }
  } workers{*this};

  const std::size_t count = std::min<std::size_t>(FJobs, files.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<TWorker>(FSampleFormatFlag);
    worker->Converter.JoinRun(Lead);
    worker->Eq.Set(Request.Eq);
    TWorker& added = *worker;
    {
      std::lock_guard lock(FMutex);
      FWorkers.push_back(std::move(worker));
    }
    added.Thread = std::thread([this, &added] { WorkerLoop(added); });
  }

  std::size_t next = 0;
  std::exception_ptr firstError;
  std::unique_lock lock(FMutex);
  for (;;) {
    // Files that ended, reported after the last of their progress.
    for (const auto& worker : FWorkers) {
      if (!worker->Job || !worker->Finished) continue;
      const std::size_t index = *worker->Job;
      const std::exception_ptr error = worker->Error;
      const std::string tagProblem = std::move(worker->Host.TagProblem);
      worker->Host.TagProblem.clear();
      lock.unlock();
      ReportProgress();
      if (!tagProblem.empty()) FHost.TagsIncomplete(worker->Source, tagProblem);
      if (!error && Measure) {
        Loudness.Measured(index, std::move(worker->Measured));
      } else if (!error && worker->Action == TOutputAction::Replace && FStopRequested) {
        // A stopped replacement left the old output as it was: no album
        // values go into it.
        Loudness.FileFailed(index);
        FHost.FileFinished(index, worker->Source, worker->Output);
      } else if (!error) {
        const std::optional<TFileLoudness>& measured = worker->Converter.LastLoudness();
        if (measured) FHost.FileLoudness(index, worker->Source, worker->Output, *measured);
        Loudness.FileDone(index, worker->Output, measured, FHost);
        FHost.FileLevels(index, worker->Source, worker->Output, worker->Converter.LastLevels());
        FHost.FileFinished(index, worker->Source, worker->Output);
      } else {
        if (!Measure) Loudness.FileFailed(index);
        bool goOn = false;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          goOn = FHost.ContinueAfterError(index, worker->Source, e);
        } catch (...) {
          goOn =
              FHost.ContinueAfterError(index, worker->Source, std::runtime_error("unknown error"));
        }
        if (!goOn && !firstError) firstError = error;
      }
      lock.lock();
      worker->Job.reset();
      worker->Finished = false;
      worker->Error = nullptr;
    }

    // New files, in list order, while nothing ends the run. A file the
    // first pass could not measure is not converted.
    const bool starting = !FStopRequested && !firstError;
    for (const auto& worker : FWorkers) {
      if (!starting) break;
      if (worker->Job) continue;
      lock.unlock();
      // The next file to start; those whose outputs exist and stay are
      // told on the way (nothing to measure or convert).
      std::string output;
      for (; next < files.size(); ++next) {
        if (!Measure && !Loudness.Converts(next)) continue;
        if (!Measure) output = plan.OutputBeforeStart(next);
        if (plan.Action(next) != TOutputAction::Skip) break;
        if (!Measure) {
          Loudness.FileFailed(next);
          FHost.FileSkipped(next, files[next], output);
        }
      }
      if (next >= files.size()) {
        lock.lock();
        break;
      }
      if (!Measure) FHost.FileStarting(next, files[next], output);
      lock.lock();
      worker->Measure = Measure;
      worker->Gain = Measure ? TFileGain{} : Loudness.GainFor(next);
      worker->Host.Length = 0;
      worker->Host.Done = 0;
      worker->Reported = 0;
      worker->Source = files[next];
      worker->Output = output;
      worker->Action = plan.Action(next);
      worker->Job = next++;
      // A stop asked for meanwhile still reaches a file already announced.
      if (FStopRequested) worker->Converter.RequestStop();
      FChanged.notify_all();
    }

    const bool busy = std::any_of(FWorkers.begin(), FWorkers.end(),
                                  [](const auto& worker) { return worker->Job.has_value(); });
    if (!busy && (!starting || next >= files.size())) break;

    FChanged.wait_for(lock, kTick, [&] {
      return std::any_of(FWorkers.begin(), FWorkers.end(),
                         [](const auto& worker) { return worker->Finished; });
    });
    lock.unlock();
    ReportProgress();
    FHost.ProcessMessages();
    lock.lock();
  }
  lock.unlock();
  workers.normalEnd = true;
  if (firstError) std::rethrow_exception(firstError);
}

void TBatchConverter::WorkerLoop(TWorker& Worker) {
  std::unique_lock lock(FMutex);
  for (;;) {
    FChanged.wait(lock, [&] { return (Worker.Job && !Worker.Finished) || FClosing; });
    if (!Worker.Job || Worker.Finished) return;  // closing, with nothing to do
    const std::string source = Worker.Source;
    const std::string output = Worker.Output;
    const bool measure = Worker.Measure;
    const TFileGain gain = Worker.Gain;
    const TOutputAction action = Worker.Action;
    lock.unlock();
    std::exception_ptr error;
    TFileLoudness measured;
    try {
      if (measure)
        measured = Worker.Converter.MeasureFile(source);
      else
        Worker.Converter.ConvertFile(source, output, gain, action);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    Worker.Finished = true;
    Worker.Error = error;
    Worker.Measured = std::move(measured);
    FChanged.notify_all();
  }
}

void TBatchConverter::ReportProgress() {
  // In list order, whichever worker holds which file.
  std::vector<TWorker*> busy;
  for (const auto& worker : FWorkers)
    if (worker->Job) busy.push_back(worker.get());
  std::sort(busy.begin(), busy.end(),
            [](const TWorker* a, const TWorker* b) { return *a->Job < *b->Job; });
  QWORD added = 0;
  std::vector<TFileInFlight> inFlight;
  inFlight.reserve(busy.size());
  for (TWorker* worker : busy) {
    const QWORD done = worker->Host.Done.load(std::memory_order_relaxed);
    added += done - worker->Reported;
    worker->Reported = done;
    inFlight.push_back({worker->Source, worker->Host.Length.load(), done});
  }
  FHost.ShowFilesInFlight(inFlight);
  while (added > 0) {
    const DWORD part =
        static_cast<DWORD>(std::min<QWORD>(added, std::numeric_limits<DWORD>::max()));
    FHost.AddProgress(part);
    added -= part;
  }
}

}  // namespace tonmeld
