#include "session/Session.h"

#include <QCoreApplication>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "common/AppInfo.h"
#include "platform/OutputTesting.h"
#include "player/PlayerUnit.h"
#include "session/EqModel.h"
#include "session/SessionView.h"
#include "session/SourceRows.h"
#include "session/Transport.h"
#include "settings/ConfigurationUnit.h"

namespace tonmeld {

namespace {

// Answers nothing and shows nothing: a session nobody watches.
class TNoView final : public ISessionView {
 public:
  void ShowWarning(const std::string&, const std::string&) override {}
  void ShowInformation(const std::string&, const std::string&) override {}
  void ShowError(const std::string&) override {}
  bool AskYesNo(const std::string&, const std::string&) override { return false; }
};

TNoView gNoView;

}  // namespace

TSession::TSession(TSessionSetup Setup, QObject* Parent)
    : QObject(Parent),
      FSetup(std::move(Setup)),
      FView(&gNoView),
      FRows(std::make_unique<TSourceRows>()),
      FEq(std::make_unique<TEqModel>()) {
  InitAudioEngine();
  Step("FPlayer");
  FPlayer = std::make_unique<TPlayer>(FEngine.SampleFormatFlag());
  FTransport =
      std::make_unique<TTransport>(*FPlayer, *FRows, [this](const std::string& m) { Report(m); });
  connect(
      FEq.get(), &TEqModel::Changed, this,
      [this](const TEqSetting& before, const TEqSetting& now) { ApplyEqToPlayer(before, now); });
}

TSession::~TSession() {
  if (FState != TSessionState::Closed) Shutdown();
}

void TSession::SetView(ISessionView* View) { FView = View ? View : &gNoView; }

void TSession::Step(std::string_view Name) const {
  if (FSetup.OnStep) FSetup.OnStep(Name);
}

void TSession::SetState(TSessionState State) {
  if (State == FState) return;
  FState = State;
  emit StateChanged();
}

void TSession::Report(const std::string& Message) {
  try {
    FView->ShowError(Message);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Start and end

void TSession::InitAudioEngine() {
  Step("InitAudioEngine");
  switch (FSetup.Sound) {
    case TSoundStart::DefaultDevice:
      // Without an output the program still probes, lists and converts: a
      // start on the default device that fails is retried without sound.
      if (!FEngine.InitAudioEngine(kDefaultOutputDevice)) FEngine.InitAudioEngine(kNoSoundDevice);
      break;
    case TSoundStart::NoSound:
      FEngine.InitAudioEngine(kNoSoundDevice);
      break;
    case TSoundStart::GivenOutput:
      // The library is started on the given output first; the engine's own
      // start then finds it running and does the rest of its set-up.
      if (TonmeldLayer_InitWithOutput(std::move(FSetup.Output))) {
        FEngine.InitAudioEngine(kDefaultOutputDevice);
        FSoundOutput = true;
        return;
      }
      FEngine.InitAudioEngine(kNoSoundDevice);
      break;
  }
  FSoundOutput = FEngine.HasSoundOutput();
}

bool TSession::RequestClose() {
  switch (FState) {
    case TSessionState::Idle:
      Shutdown();
      return true;
    case TSessionState::Closed:
      return true;
    case TSessionState::Converting:
      // Saving the settings and ending the engine now would pull the
      // channel and the encoder away from under the running files.
      SetState(TSessionState::Closing);
      StopRun();
      return false;
    case TSessionState::Scanning:
      // The addition ends at its next entry; the rows found so far stay.
      SetState(TSessionState::Closing);
      return false;
    case TSessionState::Closing:
      return false;
  }
  return false;
}

void TSession::WorkEnded() {
  if (FState != TSessionState::Closing) {
    SetState(TSessionState::Idle);
    return;
  }
  Shutdown();
  emit ReadyToClose();
}

void TSession::Shutdown() {
  if (FState == TSessionState::Closed) return;
  Step("SaveSettings");
  SaveSettings();
  Step("Shutdown");
  FEngine.Shutdown();  // no end notification runs after this
  FSoundOutput = false;
  FTransport->Shutdown();
  SetState(TSessionState::Closed);
}

// ---------------------------------------------------------------------------
// Settings

template <class F>
void TSession::SettingsStep(std::string_view Name, F&& Do) {
  Step(Name);
  try {
    Do();
  } catch (const std::exception& e) {
    Report(e.what());
  } catch (...) {
    Report("Unknown error");
  }
}

void TSession::LoadSettings() {
  Step("LoadSettings");
  SettingsStep("Configuration", [&] {
    FSettings.reset();
    FSettings = FSetup.SettingsFile.empty() ? std::make_unique<TConfiguration>()
                                            : std::make_unique<TConfiguration>(FSetup.SettingsFile);
  });
  if (!FSettings) return;
  SettingsStep("ReadEqualizer", [&] { FEq->SetLevels(FSettings->ReadEqualizer()); });
  SettingsStep("ReadOutputFormat", [&] { SetOutputFormat(FSettings->ReadOutputFormat()); });
  try {
    Step("ReadFileList");
    std::vector<std::string> files;
    std::vector<std::string> folders;
    FSettings->ReadFileList(files, &folders);
    // Probed side by side, each opened and freed on its own; the files that
    // no longer open are left out silently, the others added in order.
    TIntake stored;
    stored.SearchFolders = false;
    stored.Batch = 0;
    stored.AddedFolders = std::move(folders);
    stored.OnRows = [this](std::vector<TSourceEntry> rows) { FRows->Append(std::move(rows)); };
    TakeSources(files, FEngine.SampleFormatFlag(), stored);
  } catch (...) {
    // The list step ends quietly; the rows added so far stay.
  }
  SettingsStep("ReadDirAsSource", [&] { FChoices.ToSourceFolder = FSettings->ReadDirAsSource(); });
  SettingsStep("ReadDir", [&] { FChoices.OutputFolder = FSettings->ReadDir(); });
  emit OutputChoicesChanged();
}

void TSession::SaveSettings() {
  if (!FSettings) return;
  // Three groups; a failure ends only its own group, silently.
  try {
    FSettings->WriteFileList(FRows->List().Paths(), FRows->List().AddedFolders());
  } catch (...) {
  }
  try {
    FSettings->WriteEqualizer(FEq->Value());
  } catch (...) {
  }
  try {
    FSettings->WriteOutputFormat(FChoices.OutputFormat);
    FSettings->WriteDirAsSource(FChoices.ToSourceFolder);
    FSettings->WriteDir(FChoices.OutputFolder);
    FSettings->Save();
  } catch (...) {
  }
}

void TSession::SetOutputFormat(int Format) {
  // No choice, or a number the table does not have, is FLAC.
  FChoices.OutputFormat = OutputFormatNumber(OutputFormatFromNumber(Format));
}

void TSession::SetToSourceFolder(bool ToSource) { FChoices.ToSourceFolder = ToSource; }

void TSession::SetOutputFolder(std::string Folder) { FChoices.OutputFolder = std::move(Folder); }

// ---------------------------------------------------------------------------
// The equalizer, heard at once

void TSession::ApplyEqToPlayer(const TEqSetting& Before, const TEqSetting& Now) {
  for (int n = 0; n < kEqBandCount; ++n)
    if (Now.Gains[n] != Before.Gains[n])
      Step("SetEqGain " + std::to_string(n) + " " + std::to_string(Now.Gains[n]));
  if (Now.Preamp != Before.Preamp) Step("SetPreamp " + std::to_string(Now.Preamp));
  if (Now.Enabled != Before.Enabled) Step(Now.Enabled ? "SetEqEnabled 1" : "SetEqEnabled 0");
  FPlayer->SetEq(Now);
}

// ---------------------------------------------------------------------------
// The list

void TSession::AddFiles(const std::vector<std::string>& Paths) {
  if (!Idle()) return;
  TIntake named;
  named.SearchFolders = false;
  named.OnRows = [this](std::vector<TSourceEntry> rows) { FRows->Append(std::move(rows)); };
  named.OnRefused = [this](const std::string& path, const std::string& error, bool) {
    FView->ShowWarning("Error occur while open file",
                       "Error occur while open file:\n\n" + path + "\n\n" + error);
  };
  TakeSources(Paths, FEngine.SampleFormatFlag(), named);
}

void TSession::AddFolder(const std::string& Folder, bool IncludeSubfolders) {
  TIntake scan;
  scan.IncludeSubfolders = IncludeSubfolders;
  Add({Folder}, scan, false);
}

void TSession::AddPaths(const std::vector<std::string>& Paths) {
  TIntake drop;
  drop.SupportedNamesOnly = true;
  Add(Paths, drop, true);
}

bool TSession::AdditionGoesOn(const std::string& Path, bool Found) {
  if (Found) {
    if (FSetup.OnScanEntry) FSetup.OnScanEntry(Path);
    // Abort, the progress display and a close of the window are handled at
    // every entry a search examines (paths given wait for their batch).
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  if (FState == TSessionState::Closing || FView->AdditionAborted()) {
    FAdditionAborted = true;
    return false;
  }
  return true;
}

void TSession::Add(const std::vector<std::string>& Paths, TIntake How, bool Warn) {
  if (!Idle()) return;
  FAdditionAborted = false;
  SetState(TSessionState::Scanning);
  How.GoOn = [this](const std::string& path, bool found) { return AdditionGoesOn(path, found); };
  How.OnTaken = [this](const std::string& path) { FView->AdditionTakes(path); };
  How.OnRows = [this](std::vector<TSourceEntry> rows) {
    FRows->Append(std::move(rows));
    FView->AdditionAdded();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  };
  if (Warn)
    // Files found in a folder that do not open are passed over silently.
    How.OnRefused = [this](const std::string& path, const std::string& error, bool named) {
      if (named)
        FView->ShowWarning("Error occur while open file",
                           "Error occur while open file:\n\n" + path + "\n\n" + error);
    };
  // The scan ends its display and its state however it ends.
  struct TEnd {
    TSession& session;
    ~TEnd() {
      try {
        session.FView->AdditionEnds();
      } catch (...) {
      }
      session.WorkEnded();
    }
  } end{*this};
  FView->AdditionStarts();
  TakeSources(Paths, FEngine.SampleFormatFlag(), How);
}

void TSession::RemoveRows(std::vector<std::size_t> Selected) {
  if (!Idle()) return;
  if (Selected.empty()) {
    const int current = FRows->CurrentRow();
    if (current < 0) return;
    Selected = {static_cast<std::size_t>(current)};
  }
  FRows->Remove(std::move(Selected));
}

void TSession::ClearRows() {
  if (!Idle()) return;
  FRows->Clear();
}

// ---------------------------------------------------------------------------
// Conversion runs

void TSession::Convert(const std::vector<std::size_t>* Rows) {
  // The run handles events: nothing may start a second one meanwhile.
  if (!Idle()) return;
  if (!FSettings) throw std::runtime_error("The settings could not be read");

  TRunChoices choices = FChoices;
  choices.Eq = FEq->Value();
  const TConversionRequest request = MakeRunRequest(choices, FRows->List(), Rows);
  std::vector<std::size_t> rows;
  if (Rows) {
    rows = FRows->List().InListOrder(*Rows);
  } else {
    rows.resize(request.Files.size());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
  }
  const unsigned jobs = RunJobs(FSettings->ReadConvertJobs(), request.Files.size());
  FRun = std::make_unique<TConversionRun>(*FView, std::move(rows), jobs, FEngine.SampleFormatFlag(),
                                          [this] { return FState == TSessionState::Closing; });
  FRun->OnCompleted = [this] {
    if (FRun->Levels().Source.empty()) return;
    FLastRunLevels = FRun->Levels();
    emit RunLevelsChanged();
  };

  SetState(TSessionState::Converting);
  std::exception_ptr error;
  try {
    FRun->Convert(request, *FSettings);
  } catch (...) {
    error = std::current_exception();
  }
  const bool closing = FState == TSessionState::Closing;
  if (!closing) SetState(TSessionState::Idle);
  if (error && FRun->GoesOn() && !FRun->Failures().empty()) {
    // A run that went on past failed files and was then ended by one (a
    // full disk): the one report of all of them, then their rows.
    FView->ShowRunReport(std::string(kAppTitle), FRun->ReportText(false), FRun->FailureList());
    if (!closing) FRows->SelectRows(FRun->FailedRows());
  } else if (error) {
    // Told here, once the run has cleaned up; then the failed file's row is
    // shown, so that the user sees which it was.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      Report(e.what());
    } catch (...) {
      Report("Unknown error");
    }
    if (FRun->FailedRow() >= 0 && !closing)
      FRows->MoveCurrentRow(FRun->FailedRow(), TRowMove::SelectAndShow);
  } else if (!FRun->Failures().empty() && !closing) {
    // After the report of a run that went on: the rows of the files that
    // failed.
    FRows->SelectRows(FRun->FailedRows());
  }
  // The window was closed while the run went on. The run has cleaned up and
  // what went wrong is told: the close goes through.
  if (closing) WorkEnded();
}

void TSession::StopRun() {
  if (FRun) FRun->RequestStop();
}

}  // namespace tonmeld
