// The main window: the equalizer group with its panel, the transport with
// its position display, the source list, the conversion panel, the menus,
// the popup menu and the function keys. It binds these controls to the
// session it holds (what the program is and does) and shows the session's
// boxes, additions and runs.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/Session.h"
#include "session/SourceRows.h"
#include "session/Transport.h"
#include "ui/WaitingDialogUnit.h"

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

namespace tonmeld {

class IUiServices;
class TAboutBox;
class TEqFrame;
class TOptionsForm;
class TProgressForm;
class TSourceListModel;
class TWindowView;

struct TMainFormSetup : TSessionSetup {
  std::string PresetFolder;  // empty: DefaultPresetFolder()
  // The guide F1 opens; empty: DefaultHelpFile().
  std::string HelpFile;
  // How long a folder scan or a drop runs before the waiting dialog shows.
  int WaitingDelayMs = 500;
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

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // Starts the session (engine, player), builds the controls, binds them to
  // it and reads the stored settings. Errors on the way are shown through
  // Services.
  explicit TMainForm(IUiServices& Services, TMainFormSetup Setup = {}, QWidget* Parent = nullptr);
  // Ends the session first if the window was never closed.
  ~TMainForm() override;

  TSession& Session() { return *FSession; }
  const TSession& Session() const { return *FSession; }
  TWaitingDialog& WaitingDialog() { return *FWaitingDialog; }
  TOptionsForm& OptionsForm() { return *FOptionsForm; }
  TAboutBox& AboutBox() { return *FAboutBox; }
  // The progress window of the next (or the running) run.
  TProgressForm* ProgressForm() const;

  // The transport's look in a play state: Play or Pause shown, Stop, the
  // bar and the time labels enabled; stopped, the bar at 0, the labels at
  // "00:00" and the playing file's panel empty.
  void ShowPlayState(TPlayState State);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void CreateMenus();
  void CreateDialogs();
  void ConnectHandlers();
  void BindSession();
  void InitTaskbarProgress();
  // Runs one handler's operation so that no error crosses the event loop.
  template <class F>
  void Run(F&& operation);

  // The list.
  std::vector<std::size_t> SelectedRows() const;
  void ShowCurrentRow(int Row, TRowMove How);
  // The rows the session selected (the failed files of a run), the first
  // current and in view.
  void ShowSelectedRows(const std::vector<int>& Rows);
  // The first row current and the list focused, when no row is current.
  void FocusFirstRow();
  void FitNumberColumn();
  void AddFilesFromDialog();
  void AddFolderFromDialog();
  void RemoveSelectedFiles();
  // The commands that would change the list or start work, off while an
  // addition runs (playback and the equalizer stay live).
  void ShowAdditionRunning(bool Running);

  // The transport.
  void ShowTransport();
  void ShowPosition(const TShownPosition& Position);
  void trackbarPositionMouseDown();
  void trackbarPositionMouseUp();
  void trackbarPositionChange();
  void trackbarPositionKeyDown();
  void trackbarPositionKeyUp();
  void lvSourceFileKeyPress();
  void lvSourceFileDblClick();

  // The output choices.
  void ShowOutputChoices();
  void radioOutAsSourceClick();
  void btnChooseOutFolderClick();
  // A line break typed, pasted or dropped into the folder field is refused
  // with a warning, as is a chosen folder whose name holds one.
  void edtOutFolderEdited(const QString& Text);
  bool RefusedOutFolder(const QString& Folder);
  void ShowRunLevels();

  // The window's own commands.
  void btnOptionsClick();
  void btnOpenOutFolderClick();
  void miOnlineManual1Click();

  // Centred in the screen's available area, shrunk to it where it is larger
  // (down to the smallest size), the title bar always within the area.
  void PlaceOnScreen();

  TServicesAboveWaiting FServices;
  TMainFormSetup FSetup;
  std::unique_ptr<TSession> FSession;
  std::unique_ptr<TWindowView> FView;
  bool FDragging = false;  // the position bar's thumb is held
  QString FOutFolderText;  // the folder field's last text without a line break
  bool FPlaced = false;    // centred on the screen at the first show
  TWaitingDialog* FWaitingDialog = nullptr;
  TOptionsForm* FOptionsForm = nullptr;
  TAboutBox* FAboutBox = nullptr;

  // Controls. Their object names stay as they are: tests and the desktop's
  // accessibility tools find the controls by them.
  QToolBar* toolBar = nullptr;
  QToolButton* btnAddFile = nullptr;
  QToolButton* btnAddFolder = nullptr;
  QToolButton* btnRemove = nullptr;
  QToolButton* btnClear = nullptr;
  QGroupBox* gBoxEq = nullptr;
  TEqFrame* eqFrame = nullptr;
  QGroupBox* gBoxPlayback = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnPause = nullptr;
  QToolButton* btnStop = nullptr;
  QSlider* trackbarPosition = nullptr;
  QLabel* lbPlayTimeCurrent = nullptr;
  QLabel* lbSlash = nullptr;
  QLabel* lbPlayTimeTotal = nullptr;
  QTimer* positionTimer = nullptr;
  QTreeView* lvSourceFile = nullptr;
  TSourceListModel* FSourceList = nullptr;
  QFrame* outputPanel = nullptr;
  QToolButton* btnConvert = nullptr;
  QComboBox* cbOutputFormat = nullptr;
  QPushButton* btnOptions = nullptr;
  QRadioButton* radioOutAsSource = nullptr;
  QRadioButton* radioToNew = nullptr;
  QLineEdit* edtOutFolder = nullptr;
  QPushButton* btnChooseOutFolder = nullptr;
  QPushButton* btnOpenOutFolder = nullptr;
  QStatusBar* statusBarPanels = nullptr;
  QLabel* hintPanel = nullptr;
  QLabel* playingPanel = nullptr;
  QLabel* runLevelsPanel = nullptr;    // the last run's levels, made at its first report
  QLabel* runLoudnessPanel = nullptr;  // the last run's loudness, made at its first report

  // Commands.
  QAction* miAddFile = nullptr;
  QAction* miAddFolder = nullptr;
  QAction* miRemove = nullptr;
  QAction* miClear = nullptr;
  QAction* miConvert = nullptr;
  QAction* miExit = nullptr;
  QAction* miZeroAll = nullptr;
  QAction* miLoad = nullptr;
  QAction* miSave = nullptr;
  QAction* miImportCorrection = nullptr;
  QAction* miSetPreampHeadroom = nullptr;
  QAction* miPlay = nullptr;
  QAction* miPause = nullptr;
  QAction* miStop = nullptr;
  QAction* miRewind = nullptr;
  QAction* miForward = nullptr;
  QAction* miOnlineManual = nullptr;
  QAction* miAbout = nullptr;
  QMenu* listPopup = nullptr;
  QAction* pmiPlay = nullptr;
  QAction* pmiRemove = nullptr;
  QAction* pmiClear = nullptr;
  QAction* pmiConvertSelected = nullptr;
  QAction* pmiConvertAll = nullptr;
};

}  // namespace tonmeld
