// The main window: the equalizer group with its panel, the transport with
// its position display, the source list, the conversion panel, the menus,
// the popup menu and the function keys; the start-up sequence and the
// shutdown; the settings restored at start and saved at close.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/BatchConversion.h"
#include "conversion/ConversionUnit.h"
#include "engine/AudioEngineUnit.h"
#include "platform/AudioLibrary.h"
#include "platform/output/AudioOutput.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class QModelIndex;

namespace tonmeld {

class IUiServices;
class TAboutBox;
class TChannelEqManager;
class TEqFrame;
class TOptionsForm;
class TPlayer;
class TProgressForm;
class TSourceListModel;
class TSourceList;
class TUpdatesSuspended;
class TWaitingDialog;

enum TPlayState { psPlaying, psPaused, psStopped };

// Where the window's sound goes.
enum class TSoundStart {
  DefaultDevice,  // the system's output; when it cannot start, as NoSound
  NoSound,        // the layer's device 0: files open and convert, nothing plays
  GivenOutput,    // TMainFormSetup::Output, for example a sink a test pulls by hand
};

struct TMainFormSetup {
  std::string SettingsFile;  // empty: DefaultConfigurationFile()
  std::string PresetFolder;  // empty: DefaultPresetFolder()
  TSoundStart Sound = TSoundStart::DefaultDevice;
  std::unique_ptr<audio::AudioOutput> Output;
  // Told, in order, each start-up and shutdown step, each settings step and
  // each change passed on to the player's equalizer. Window thread only.
  std::function<void(std::string_view Step)> OnStep;
  // The guide F1 opens; empty: DefaultHelpFile().
  std::string HelpFile;
  // How long a folder scan or a drop runs before the waiting dialog shows.
  int WaitingDelayMs = 500;
  // Told each entry a folder scan examines, just before the window handles
  // its pending events there. Window thread only.
  std::function<void(const std::string& Path)> OnScanEntry;
};

// The user guide: help/index.html in the program's data folder (help.chm
// beside the program on Windows).
std::string DefaultHelpFile();

// The Add Files dialog's filter, as description|patterns pairs.
inline constexpr std::string_view kAddFilesFilter =
    "All supported files|*.mp3;*.mp2;*.mp1;*.wma;*.ogg;*.ape;*.flac;*.wav;*.aac;*.m4a;*.wv;*.aiff;"
    "*.aif;*.opus;*.mpc;*.tta;*.spx;*.tak;*.shn;*.dsf;*.caf|MPEG Audio files (*.mp3,*.mp2,*.mp1)|"
    "*.mp3;*.mp2;*.mp1|Windows Media Audio "
    "(*.wma)|*.wma|Ogg (*.ogg)|*.ogg|Monkey's Audio (*.ape)|*.ape|FLAC (*.flac)|*.flac|WAV "
    "(*.wav)|*.wav|WavPack (*.wv)|*.wv|AAC (*.aac, *.m4a)|*.aac;*.m4a|Aiff "
    "(*.aiff,*.aif)|*.aiff;*.aif|Opus (*.opus)|*.opus|Musepack (*.mpc)|*.mpc|TTA (*.tta)|*.tta|"
    "Speex (*.spx)|*.spx|TAK (*.tak)|*.tak|Shorten (*.shn)|*.shn|DSD (*.dsf)|*.dsf|"
    "CAF (*.caf)|*.caf|All files (*.*)|*.*";

// A description|patterns filter as Qt's file dialog reads it: each
// description followed by its patterns in parentheses (Qt takes the last
// parenthesised group as the patterns), entries separated by ";;". "*.*"
// becomes "*", so that names without an extension are listed too.
std::string QtFileFilter(std::string_view pairs);

// The window is also the host of its conversion runs.
class TMainForm : public QMainWindow, public IConversionHost {
  Q_OBJECT

 public:
  // Builds the controls and runs the start-up sequence, ending with the
  // stored settings. Errors on the way are shown through Services.
  explicit TMainForm(IUiServices& Services, TMainFormSetup Setup = {}, QWidget* Parent = nullptr);
  // Shuts down first if the window was never closed.
  ~TMainForm() override;

  // Start-up pieces, in the order the constructor runs them.
  void InitAudioEngine();
  void AdjustLayoutForWindowsVersion();
  void InitTaskbarProgress();

  // The settings: applied at start, written at close.
  void LoadSettings();
  void SaveSettings();

  // The source list.
  void AddSourceFile(const std::string& FileName, bool Silent);
  void AddFileItem(const std::string& FileName, const std::string& Duration,
                   std::int64_t ByteLength);
  void RenumberItems(int FirstIndex);
  void AddFilesFromDialog();
  void RemoveSelectedFiles();
  void ClearFiles();
  // Empty for a row that does not exist.
  std::string GetItemFileName(int Row) const;
  void GetSourceFiles(std::vector<std::string>& List, bool All) const;
  // The stream lengths in bytes of the same rows, in the same order.
  std::vector<std::int64_t> GetSourceByteLengths(bool All) const;
  // The rows: path bytes, duration text and stored length of each, in list
  // order.
  const TSourceList& SourceList() const;
  int RowCount() const;
  // The selected rows in list order.
  std::vector<std::size_t> SelectedRows() const;
  // The focused row; -1 when there is none.
  int FocusedRow() const;
  // Makes the row the only selected one and the focused one, and scrolls
  // it into view. A row that does not exist changes nothing.
  void SelectRow(int Row);

  // Whole folders and drops, under the waiting dialog.
  void AddFolderFromDialog();
  void ScanFolder(const std::string& Folder, bool IncludeSubfolders);
  // Dropped paths in the order they came: folders searched, plain files
  // with a supported extension added.
  void AddDroppedPaths(const std::vector<std::string>& Paths);
  // While a scan or a drop runs, the commands that change the list or start
  // work are refused; playback and the equalizer stay live.
  bool AdditionRunning() const { return FAdditionRunning; }
  // True once the user aborted the current drop or search.
  bool ScanAborted() const { return FScanAborted; }

  // The window's own commands.
  void btnOptionsClick();
  void btnOpenOutFolderClick();
  void miOnlineManual1Click();
  void miAboutClick();

  TWaitingDialog& WaitingDialog() { return *FWaitingDialog; }
  TOptionsForm& OptionsForm() { return *FOptionsForm; }
  TAboutBox& AboutBox() { return *FAboutBox; }

  // The transport.
  void PlaySelected();
  void PausePlayback();
  void StopPlayback();
  void SetPlayState(TPlayState State);
  void SetTimeLabelsEnabled(bool Enabled);
  void UpdatePosition();
  // The end of a previewed stream, on the window thread. An end of a stream
  // that is no longer the player's is ignored.
  void WMPlayEnd(HSTREAM Ended);
  TPlayState PlayState() const { return FPlayState; }
  // The row whose file the player holds (-1 before the first play).
  int PlayIndex() const { return FPlayIndex; }
  // Stops, focuses the row and plays it; a row that does not exist is
  // passed over.
  void PlayRow(int Row);
  // Moves the open stream to a position in whole seconds, as F5 and F6 do;
  // nothing while stopped.
  void SeekTo(double Seconds);

  // The output choices: 0 FLAC, 1 WAV, 2 MP3.
  int GetOutputFormat() const;
  bool OutputToSourceFolder() const;
  std::string OutputFolder() const;

  // Conversion: the whole list or the selected rows, one run at a time.
  void ConvertFiles(bool All);
  void RequestStop();
  bool Converting() const { return FConverting; }
  // The progress window of the next (or the running) run; a fresh one
  // replaces it after every run.
  TProgressForm* ProgressForm() const { return FProgressForm; }

  // The run's host.
  bool AskCreateFolder(const std::string& caption, const std::string& text) override;
  void ShowWarning(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& message) override;
  void ShowInformation(const std::string& title, const std::string& text) override;
  void StartProgress(TOutputFormat outputFormat, std::int64_t totalBytes) override;
  void BeginFile(const std::string& source, QWORD length) override;
  void AddProgress(DWORD bytes) override;
  void ProcessMessages() override;
  bool IsEqEnabled() override;
  void FileStarting(const std::string& source, const std::string& output) override;
  bool ContinueAfterError(const std::string& source, const std::exception& error) override;
  void FinishRun() override;
  void FileLevels(const std::string& source, const std::string& output,
                  const TSampleLevels& levels) override;
  // The last run's worst file (most samples clipped, then the highest peak)
  // in the status bar; empty before the first run.
  std::string RunLevelsText() const;
  void FileLoudness(const std::string& source, const std::string& output,
                    const TFileLoudness& loudness) override;
  // The last run's loudest and quietest outputs in the status bar (when it
  // measured them); empty otherwise.
  std::string RunLoudnessText() const;
  void ShowFilesInFlight(const std::vector<TFileInFlight>& files) override;
  void FileFinished(const std::string& source, const std::string& output) override;

  TPlayer& Player() { return *FPlayer; }
  TChannelEqManager& ConvertEq() { return *FConvertEq; }
  TEqFrame& EqFrame() { return *EqFrame1; }
  DWORD SampleFormatFlag() const { return FEngine.SampleFormatFlag(); }
  bool HasSoundOutput() const { return FSoundOutput; }

 signals:
  // The play state or the open file changed.
  void TransportChanged();
  // The position jumped (a seek, not the steady advance of playback).
  void PositionJumped();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateMenus();
  void ConnectHandlers();
  void Shutdown();
  void Step(std::string_view name);
  // Runs one handler's operation so that no error crosses the event loop.
  template <class F>
  void Run(F&& operation);

  QModelIndex RowIndex(int index) const;
  void FocusRow(int index);
  void SetPlayingPanel(const std::string& text);
  void JumpBy(int seconds);

  // Handlers, named after their control and event.
  void btnPlayClick();
  void trackbarPositionMouseDown();
  void trackbarPositionMouseUp();
  void trackbarPositionChange();
  void trackbarPositionKeyDown();
  void trackbarPositionKeyUp();
  void lvSourceFileKeyPress();
  void lvSourceFileDblClick();
  void radioOutAsSourceClick();
  void btnChooseOutFolderClick();
  // A line break typed, pasted or dropped into the folder field is refused
  // with a warning, as is a chosen folder whose name holds one.
  void edtOutFolderEdited(const QString& Text);
  bool RefusedOutFolder(const QString& Folder);
  // Centred in the screen's available area, shrunk to it where it is larger
  // (down to the smallest size), the title bar always within the area.
  void PlaceOnScreen();
  void EqFrameEqChange(QObject* Sender, int Index, int Gain);
  void EqFrameEqStatusChanged(QObject* Sender, bool EqEnabled);
  void EqFramePreampChanged(QObject* Sender, int Gain);
  // On the layer's notification thread: only posts to the window.
  void PlayerEnded(TPlayer& Sender, HSTREAM Ended);
  void btnConvertClick();
  void Convert1Click();
  void pmiConvertall1Click();
  void pmiConvertselectedfiles1Click();

  // Conversion helpers.
  void CreateProgressForm();
  // Takes the input away from everything in the window but the progress
  // window (false), or gives back what it took (true).
  void SetRunInput(bool Enabled);
  // A close while a run goes on: stops the run and closes after it. True
  // when the close must wait.
  bool DeferCloseForRun();

  // The dialogs the window opens, made once after the start-up.
  void CreateDialogs();
  void CreateCommandDialogs();
  // Folder scans and drops.
  void btnAddFolderClick();
  void DropTarget1DragDrop(const std::vector<std::string>& Paths);
  bool CanAcceptDrop() const;
  void RunSearch(const std::string& Folder, bool IncludeSubfolders);
  bool SearchFiles1FindFile(const std::string& Path);
  bool SearchFiles1Progress(const std::string& Path);
  // Probes the files found since the last call, several at once, and adds
  // those that open as rows in the order they were found (silently, or
  // with the warning of a failed file when Silent is false).
  void AddPendingFiles(bool Silent);
  // True when the addition is to end (Abort, or the window is closing).
  bool AdditionStopped();
  void SetAdditionRunning(bool Running);
  void FitNumberColumn();

  IUiServices& FServices;
  TMainFormSetup FSetup;
  TAudioEngine FEngine;
  std::unique_ptr<TChannelEqManager> FConvertEq;
  std::unique_ptr<TPlayer> FPlayer;
  // The running (or the last) run; several files at once as the settings
  // ask, one after the other with 1.
  std::unique_ptr<TBatchConverter> FConverter;
  // The run's rows in the order it takes them, the files that started and
  // have not ended (index into the rows, source; at most the files at once),
  // and the row of the first file that failed, or -1.
  std::vector<std::size_t> FRunRows;
  std::size_t FRunStarted = 0;
  std::vector<std::pair<std::size_t, std::string>> FRunInFlight;
  int FFailedRow = -1;
  TProgressForm* FProgressForm = nullptr;
  // The levels of the run going on: its worst file so far and how many
  // files clipped.
  std::string FWorstSource;
  TSampleLevels FWorstLevels;
  int FClippedFiles = 0;
  bool FRunLevelsSeen = false;
  // The run's loudest and quietest outputs, with their loudness in LUFS.
  std::pair<std::string, double> FLoudest, FQuietest;
  int FMeasuredFiles = 0;
  void StartRunLevels();
  void ShowRunLevels();
  bool FConverting = false;
  bool FCloseAfterRun = false;
  std::vector<QPointer<QObject>> FTakenInput;  // what SetRunInput(false) disabled
  QPointer<QWidget> FFocusBeforeRun;
  TPlayState FPlayState = psStopped;
  int FPlayIndex = -1;
  bool FDragging = false;
  bool FShutDown = false;
  bool FSoundOutput = false;  // streams can be heard
  QString FOutFolderText;     // the folder field's last text without a line break
  bool FPlaced = false;       // centred on the screen at the first show
  bool FScanAborted = false;
  std::vector<std::string> FPendingFiles;  // found, not yet probed
  // The list's suspended painting during a scan or a drop; null otherwise.
  TUpdatesSuspended* FListUpdates = nullptr;
  bool FAdditionRunning = false;
  bool FCloseRequested = false;  // a close came while an addition ran
  TWaitingDialog* FWaitingDialog = nullptr;
  TOptionsForm* FOptionsForm = nullptr;
  TAboutBox* FAboutBox = nullptr;
  QObject* DropTarget1 = nullptr;

  // Controls, named as the design names them.
  QToolBar* ToolBar1 = nullptr;
  QToolButton* btnAddFile = nullptr;
  QToolButton* btnAddFolder = nullptr;
  QToolButton* btnRemove = nullptr;
  QToolButton* btnClear = nullptr;
  QGroupBox* gBoxEq = nullptr;
  TEqFrame* EqFrame1 = nullptr;
  QGroupBox* gBoxPlayback = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnPause = nullptr;
  QToolButton* btnStop = nullptr;
  QSlider* trackbarPosition = nullptr;
  QLabel* lbPlayTimeCurrent = nullptr;
  QLabel* lbSlash = nullptr;
  QLabel* lbPlayTimeTotal = nullptr;
  QTimer* Timer1 = nullptr;
  QTreeView* lvSourceFile = nullptr;
  TSourceListModel* FSourceList = nullptr;
  QFrame* Panel1 = nullptr;
  QToolButton* btnConvert = nullptr;
  QComboBox* cbOutputFormat = nullptr;
  QPushButton* btnOptions = nullptr;
  QRadioButton* radioOutAsSource = nullptr;
  QRadioButton* radioToNew = nullptr;
  QLineEdit* edtOutFolder = nullptr;
  QPushButton* btnChooseOutFolder = nullptr;
  QPushButton* btnOpenOutFolder = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel0 = nullptr;
  QLabel* StatusPanel1 = nullptr;
  QLabel* StatusPanelRun = nullptr;       // the last run's levels, made at its first report
  QLabel* StatusPanelLoudness = nullptr;  // the last run's loudness, made at its first report

  // Commands.
  QAction* miAddFile = nullptr;
  QAction* AddFolder1 = nullptr;
  QAction* N3 = nullptr;
  QAction* ClearC1 = nullptr;
  QAction* Convert1 = nullptr;
  QAction* miExit = nullptr;
  QAction* Zeroall1 = nullptr;
  QAction* Load1 = nullptr;
  QAction* Save1 = nullptr;
  QAction* ImportCorrection1 = nullptr;
  QAction* SetPreampHeadroom1 = nullptr;
  QAction* miPlay1 = nullptr;
  QAction* miPause1 = nullptr;
  QAction* miStop1 = nullptr;
  QAction* miRewind1 = nullptr;
  QAction* miForward1 = nullptr;
  QAction* miOnlineManual1 = nullptr;
  QAction* miAbout = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* pmiPlay1 = nullptr;
  QAction* pmiRemove1 = nullptr;
  QAction* pmiClear1 = nullptr;
  QAction* pmiConvertselectedfiles1 = nullptr;
  QAction* pmiConvertall1 = nullptr;
};

}  // namespace tonmeld
