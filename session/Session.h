// What the program is, without a window: the audio engine, the source list
// with its current row, the preview player with its transport, the
// equalizer setting, the output choices, conversion runs, folder scans and
// drops, and the settings read at start and written at the end; one state
// tells what it is doing. A window binds its controls to it and shows its
// boxes (ISessionView); the desktop's bus drives it as well.
#pragma once

#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AudioEngineUnit.h"
#include "platform/output/AudioOutput.h"
#include "session/ConversionRun.h"
#include "session/RunRequest.h"
#include "sources/Intake.h"

namespace tonmeld {

class ISessionView;
class TConfiguration;
class TEqModel;
class TPlayer;
class TSourceRows;
class TTransport;

enum class TSessionState {
  Idle,
  Scanning,    // an addition (a folder scan, a drop, a hand-over) runs
  Converting,  // a conversion run runs
  Closing,     // a close came while one of the two ran: it ends, then the session closes
  Closed,      // the settings are written and the engine is gone
};

// Where the sound goes.
enum class TSoundStart {
  DefaultDevice,  // the system's output; when it cannot start, as NoSound
  NoSound,        // the layer's device 0: files open and convert, nothing plays
  GivenOutput,    // TSessionSetup::Output, for example a sink a test pulls by hand
};

struct TSessionSetup {
  std::string SettingsFile;  // empty: DefaultConfigurationFile()
  TSoundStart Sound = TSoundStart::DefaultDevice;
  std::unique_ptr<audio::AudioOutput> Output;
  // Told, in order, each start-up and shutdown step, each settings step and
  // each change passed on to the player's equalizer.
  std::function<void(std::string_view Step)> OnStep;
  // Told each entry a folder search examines, just before the pending
  // events are handled there.
  std::function<void(const std::string& Path)> OnScanEntry;
};

class TSession final : public QObject {
  Q_OBJECT

 public:
  // Starts the engine (without sound when none can start) and the player.
  explicit TSession(TSessionSetup Setup, QObject* Parent = nullptr);
  // Shuts down first when that was not done.
  ~TSession() override;
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  // Who shows the boxes and the progress; null: nobody (questions are
  // answered No).
  void SetView(ISessionView* View);
  // Tells the setup's step observer.
  void Step(std::string_view Name) const;

  TSessionState State() const { return FState; }
  bool Idle() const { return FState == TSessionState::Idle; }
  bool HasSoundOutput() const { return FSoundOutput; }
  DWORD SampleFormatFlag() const { return FEngine.SampleFormatFlag(); }

  TSourceRows& Rows() { return *FRows; }
  const TSourceRows& Rows() const { return *FRows; }
  TTransport& Transport() { return *FTransport; }
  const TTransport& Transport() const { return *FTransport; }
  TPlayer& Player() { return *FPlayer; }
  TEqModel& Eq() { return *FEq; }
  const TEqModel& Eq() const { return *FEq; }

  // The settings: read step by step (a value that cannot be read is shown
  // and the later steps still run, so that the end never writes back an
  // emptied list or equalizer), written when the session ends.
  void LoadSettings();
  void SaveSettings();
  // Null until loaded (or when the file could not be read at all).
  TConfiguration* Settings() { return FSettings.get(); }

  // The output choices of the next run: the format (0 FLAC, 1 WAV, 2 MP3;
  // others are FLAC), beside the sources or into one folder.
  int OutputFormat() const { return FChoices.OutputFormat; }
  void SetOutputFormat(int Format);
  bool ToSourceFolder() const { return FChoices.ToSourceFolder; }
  void SetToSourceFolder(bool ToSource);
  const std::string& OutputFolder() const { return FChoices.OutputFolder; }
  void SetOutputFolder(std::string Folder);

  // Additions, refused unless the session is idle. Files named one by one
  // (the Add Files dialog), each probed, a failed one told in a warning.
  void AddFiles(const std::vector<std::string>& Paths);
  // A folder scan, silent about files that do not open.
  void AddFolder(const std::string& Folder, bool IncludeSubfolders = true);
  // Dropped or handed-over paths in the order they came: folders searched,
  // files with a supported name added (a failed one told).
  void AddPaths(const std::vector<std::string>& Paths);
  // True once the user aborted the last addition.
  bool AdditionAborted() const { return FAdditionAborted; }
  // The selected rows, or the current row when none is selected.
  void RemoveRows(std::vector<std::size_t> Selected);
  void ClearRows();

  // A run of the whole list, or of the rows given (in list order); refused
  // unless the session is idle. Its error is shown once the run has cleaned
  // up, and the failed file's row made current afterwards.
  void Convert(const std::vector<std::size_t>* Rows = nullptr);
  void StopRun();
  // The running or the last run; null before the first.
  const TConversionRun* Run() const { return FRun.get(); }
  // The last completed run's worst file, as the status bar shows it;
  // empty before one.
  const TRunLevels& LastRunLevels() const { return FLastRunLevels; }

  // A close: true when nothing runs (shut down then); otherwise the running
  // work is stopped and ReadyToClose follows once it has unwound.
  bool RequestClose();
  // Writes the settings and ends the engine; once.
  void Shutdown();

 signals:
  void StateChanged();
  // The output choices changed from within (the settings were read).
  void OutputChoicesChanged();
  // A run completed and its levels are told.
  void RunLevelsChanged();
  // A close that had to wait can go through now.
  void ReadyToClose();

 private:
  void InitAudioEngine();
  void SetState(TSessionState State);
  // Runs one settings step on its own: its error is shown, not passed on.
  template <class F>
  void SettingsStep(std::string_view Name, F&& Step);
  void Report(const std::string& Message);
  // An addition under the view's waiting display; Paths as How takes them.
  void Add(const std::vector<std::string>& Paths, TIntake How, bool Warn);
  bool AdditionGoesOn(const std::string& Path, bool Found);
  void ApplyEqToPlayer(const TEqSetting& Before, const TEqSetting& Now);
  // An addition or a run has unwound: back to idle, or on to the close
  // that waited for it.
  void WorkEnded();

  TSessionSetup FSetup;
  ISessionView* FView = nullptr;
  TSessionState FState = TSessionState::Idle;
  TAudioEngine FEngine;
  bool FSoundOutput = false;  // streams can be heard
  std::unique_ptr<TConfiguration> FSettings;
  std::unique_ptr<TSourceRows> FRows;
  std::unique_ptr<TEqModel> FEq;
  std::unique_ptr<TPlayer> FPlayer;
  std::unique_ptr<TTransport> FTransport;
  TRunChoices FChoices;
  std::unique_ptr<TConversionRun> FRun;
  TRunLevels FLastRunLevels;
  bool FAdditionAborted = false;
};

}  // namespace tonmeld
