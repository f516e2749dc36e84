/*
 * Builds the main window of an audio converter and player and ties its controls to a TSession,
 * which holds the source rows, the transport and the equalizer. Most user actions go through Run
 * into the session or the equalizer panel, and the results come back as signals, connected in
 * BindSession, whose handlers write the controls. Setting a control from code can fire its own
 * handler again, so several handlers also see values the session has just supplied. FDragging and
 * positionTimer are shared by the position bar's handlers: the timer rests while the user holds
 * the thumb or a key. The session must exist before the controls are made and must outlive them.
 */
#include "ui/MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "common/AppInfo.h"
#include "common/Duration.h"
#include "common/OutputFormats.h"
#include "common/Paths.h"
#include "player/PlayerUnit.h"
#include "session/EqModel.h"
#include "ui/AboutUnit.h"
#include "ui/DropTarget.h"
#include "ui/EqFrameUnit.h"
#include "ui/OptionsUnit.h"
#include "ui/PaintedIcons.h"
#include "ui/SourceListModel.h"
#include "ui/UiServices.h"
#include "ui/UpdatesSuspended.h"
#include "ui/WindowView.h"
#include "ui/desktop/Win7TaskbarManagerUnit.h"

namespace tonmeld {

namespace {

// Five refreshes of the position a second while the timer runs.
constexpr int kPositionInterval = 200;   // ms
constexpr int kOpeningListHeight = 170;  // the list's first height, about nine rows

// Reads the text as UTF-8 and passes its length along, so a view without a closing null character
// works too.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Either character alone is enough, so a lone CR counts as a line break as well.
bool HasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// The source list: Enter and a left double click reach the window as one
// call each (the view's own activation is not used, so that a double click
// plays once).
class TSourceListView final : public QTreeView {
 public:
  using QTreeView::QTreeView;
  // Both callbacks may stay unset: Enter then falls through to the view's own handling, and a
  // double click does nothing more than the view does.
  std::function<void()> OnEnter;
  std::function<void()> OnDblClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Key_Return is the main key and Key_Enter the one on the number pad. The return below keeps
    // the view from also acting on the key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnEnter) {
      event->accept();
      OnEnter();
      return;
    }
    QTreeView::keyPressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // The view handles the click first, so the callback finds its selection and current row
    // settled. Clicks beside the rows arrive here too, which is why lvSourceFileDblClick tests for
    // a selection.
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
  }
};

// The status tip is what TMainForm::event shows in the hint panel while the mouse is over the
// button. The icon is painted at the same 22 pixels it is shown at, so both numbers must change
// together.
QToolButton* ToolBarButton(QWidget* parent, const char* name, const char* caption, const char* hint,
                           TGlyph glyph) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(caption);
  button->setToolTip(hint);
  button->setStatusTip(hint);
  button->setIcon(PaintedIcon(glyph, 22));
  button->setIconSize(QSize(22, 22));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  return button;
}

// A button with a picture from the current style and no caption, so the hint is the only text that
// tells the user what it does.
QToolButton* SpeedButton(QWidget* parent, const char* name, const char* hint,
                         QStyle::StandardPixmap picture) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  button->setStatusTip(hint);
  button->setIcon(parent->style()->standardIcon(picture));
  button->setAutoRaise(true);
  button->setMinimumSize(25, 25);
  return button;
}

// Tells eventFilter which keys move the bar. Only these stop the timer when pressed and seek when
// released; other keys leave playback alone.
bool IsPositionKey(int key) {
  // The bar's own keys: Page Up, Page Down, End, Home and the four arrows.
  switch (key) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Turns a list of "name|patterns" pairs into the form Qt's file dialogs read.
// "Audio|*.wav;*.mp3|All|*.*" becomes "Audio (*.wav *.mp3);;All (*)".
std::string QtFileFilter(std::string_view pairs) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = pairs.find('|', start);
    // With no further bar, npos as the length takes everything up to the end, and the loop stops
    // after this part.
    parts.emplace_back(pairs.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::string result;
  // Parts are taken two at a time, so a last name without patterns is dropped. An empty input
  // yields one empty part and therefore an empty result.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns;
    std::size_t from = 0;
    const std::string& list = parts[i + 1];
    while (from <= list.size()) {
      // A missing semicolon is read as one at the end of the list. The step past it then sets from
      // to size() + 1, which ends the loop; without the clamp, npos + 1 would wrap to 0 and start
      // over.
      const std::size_t semicolon = std::min(list.find(';', from), list.size());
      std::string pattern = list.substr(from, semicolon - from);
      // In a Qt filter "*" also matches names without a dot. Empty patterns, as in "*.wav;;*.mp3",
      // are skipped by the next line.
      if (pattern == "*.*") pattern = "*";
      if (!pattern.empty()) patterns += (patterns.empty() ? "" : " ") + pattern;
      from = semicolon + 1;
    }
    if (!result.empty()) result += ";;";
    result += parts[i] + " (" + patterns + ")";
  }
  return result;
}

template <class F>
void TMainForm::Run(F&& operation) {
  // The handlers pass lambdas that capture their locals by reference, so the operation has to
  // finish before this call returns; it must not be stored or queued.
  Guarded(FServices, std::forward<F>(operation));
}

TMainForm::TMainForm(IUiServices& Services, TMainFormSetup Setup, QWidget* Parent)
    : QMainWindow(Parent), FServices(Services), FSetup(std::move(Setup)) {
  // The session first: the engine and the player, which the controls show.
  FSession = std::make_unique<TSession>(std::move(static_cast<TSessionSetup&>(FSetup)));
  // The order matters: the controls take the session's rows and equalizer, the dialogs take the
  // source list, ConnectHandlers needs the controls and actions, and BindSession has to come
  // before LoadSettings so that changes signalled while loading reach the controls.
  CreateControls();
  CreateMenus();
  CreateDialogs();
  ConnectHandlers();
  BindSession();

  InitTaskbarProgress();
  FSession->Step("EqFrame1.Initialize");
  // The folder is handed over ahead of Initialize, and only when the setup names one; otherwise
  // the panel is left with what it has.
  if (!FSetup.PresetFolder.empty()) eqFrame->SetPresetFolder(FSetup.PresetFolder);
  Run([&] { eqFrame->Initialize(); });
  FSession->Step("SetPlayState psStopped");
  // Called directly, since no StateChanged has come from the transport yet to put the controls
  // into their stopped look.
  ShowPlayState(psStopped);
  FSession->LoadSettings();

  // The window's first sizes are the smallest ones; the controls may need more in
  // this font. The list gives up height first, down to a few rows.
  eqFrame->setMinimumSize(QSize(704, 162).expandedTo(eqFrame->minimumSizeHint()));
  // Read after the equalizer panel got its minimum, because minimumSizeHint() adds up the minimums
  // of the contents. The fixed 750 by 430 is a floor that a larger font can push up.
  setMinimumSize(QSize(750, 430).expandedTo(minimumSizeHint()));
  // The list's own minimum of 60 is already part of the window's minimum height, so only the
  // difference is added: 170 - 60 opens the window 110 pixels above its smallest height.
  resize(
      QSize(minimumWidth(), minimumHeight() + kOpeningListHeight - lvSourceFile->minimumHeight()));
}

TMainForm::~TMainForm() {
  // A window that went through a normal close may find the session Closed already; one deleted
  // without that still has to shut it down here.
  if (FSession->State() != TSessionState::Closed) FSession->Shutdown();
  ReleaseTaskbarList();
  // The controls go before the session they show, and nothing of theirs
  // or of the session calls back into this part of the window meanwhile.
  trackbarPosition->removeEventFilter(this);
  // The search goes through all levels of children, so the timer, the actions and the list's
  // selection model are covered too. The lambdas were connected with this as their context, which
  // is what lets a disconnect by receiver find them.
  for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
  // These are not children of the window, so the loop above does not reach them, and they are
  // still alive while the widgets are deleted below.
  const QObject* parts[] = {FSession.get(), &FSession->Rows(), &FSession->Transport(),
                            &FSession->Eq()};
  for (const QObject* part : parts) disconnect(part, nullptr, this, nullptr);
  // The window owns FView, not the session, so the session has to let go of its pointer before the
  // view is destroyed.
  FSession->SetView(nullptr);
  // Left to the base class, the widgets would be deleted only after the members, FSession among
  // them, were gone. Direct children are enough, since each one deletes its own children.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void TMainForm::InitTaskbarProgress() {
  // Every desktop this runs on can have the display (Qt 6 needs Windows 10);
  // whether it is there is the desktop's answer.
  FSession->Step("InitTaskbarProgress");
  SetTaskbarWindow(this);
  CreateTaskbarList();
}

// FView is made in CreateDialogs, so this must not be called before that.
TProgressForm* TMainForm::ProgressForm() const { return FView->ProgressForm(); }

// ---------------------------------------------------------------------------
// Controls

void TMainForm::CreateControls() {
  // No handler is connected while the controls are built, so the first values set here, such as
  // the checked radio button, do not travel on to the session.
  setObjectName("MainForm");

  toolBar = new QToolBar(this);
  toolBar->setObjectName("ToolBar1");
  toolBar->setMovable(false);
  toolBar->setFloatable(false);
  // The toggle action is what the main window's context menu offers for hiding a toolbar;
  // disabled, it cannot take the bar away. PreventContextMenu on the next line also keeps a right
  // click on the bar from being passed on to the window.
  toolBar->toggleViewAction()->setEnabled(false);
  toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  btnAddFile = ToolBarButton(toolBar, "btnAddFile", "Add Files", "Add Files", TGlyph::AddFile);
  btnAddFolder =
      ToolBarButton(toolBar, "btnAddFolder", "Add Folder", "Add Folder", TGlyph::AddFolder);
  btnRemove = ToolBarButton(toolBar, "btnRemove", "Remove", "Remove selected file", TGlyph::Remove);
  btnClear = ToolBarButton(toolBar, "btnClear", "Clear", "Remove all files from list below",
                           TGlyph::Clear);
  for (QToolButton* b : {btnAddFile, btnAddFolder, btnRemove, btnClear}) toolBar->addWidget(b);
  addToolBar(Qt::TopToolBarArea, toolBar);

  auto* central = new QWidget(this);
  central->setObjectName("ClientArea");
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(4);

  // The equalizer group: the panel at its top, as wide as the window.
  gBoxEq = new QGroupBox("Equalizer", central);
  gBoxEq->setObjectName("gBoxEq");
  auto* eqLayout = new QVBoxLayout(gBoxEq);
  eqLayout->setContentsMargins(0, 0, 0, 0);
  // The panel is given the session's own equalizer rather than a copy made here, one of the
  // reasons why the widgets have to go before the session.
  eqFrame = new TEqFrame(FServices, FSession->Eq(), gBoxEq);
  eqFrame->setObjectName("EqFrame1");
  eqLayout->addWidget(eqFrame, 0, Qt::AlignTop);
  column->addWidget(gBoxEq);

  // The transport below it: buttons, the position bar, the time labels.
  gBoxPlayback = new QGroupBox("Play", central);
  gBoxPlayback->setObjectName("gBoxPlayback");
  auto* transport = new QHBoxLayout(gBoxPlayback);
  transport->setContentsMargins(6, 2, 6, 4);
  transport->setSpacing(4);
  btnPlay = SpeedButton(gBoxPlayback, "btnPlay", "Play/Pause", QStyle::SP_MediaPlay);
  // There is nothing to play yet; the first change of the list's selection enables it, see
  // ConnectHandlers.
  btnPlay->setEnabled(false);
  // Pause takes Play's place: only one of the two is ever shown.
  btnPause = SpeedButton(gBoxPlayback, "btnPause", "Play/Pause", QStyle::SP_MediaPause);
  btnPause->hide();
  btnStop = SpeedButton(gBoxPlayback, "btnStop", "Stop", QStyle::SP_MediaStop);
  btnStop->setEnabled(false);
  trackbarPosition = new QSlider(Qt::Horizontal, gBoxPlayback);
  trackbarPosition->setObjectName("trackbarPosition");
  // Only a starting range: ShowTransport and ShowPosition set the maximum to the length of what
  // plays.
  trackbarPosition->setRange(0, 200);
  // In the units of the bar's value, which FormatDuration turns into a time: a page key moves by
  // 5, an arrow key by 1.
  trackbarPosition->setPageStep(5);
  trackbarPosition->setSingleStep(1);
  trackbarPosition->setTickPosition(QSlider::NoTicks);
  trackbarPosition->setEnabled(false);
  lbPlayTimeCurrent = new QLabel("00:00", gBoxPlayback);
  lbPlayTimeCurrent->setObjectName("lbPlayTimeCurrent");
  lbPlayTimeCurrent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Wide enough for hours from the start, so the bar beside it does not change its width when the
  // time grows from "59:59" to "1:00:00".
  lbPlayTimeCurrent->setFixedWidth(lbPlayTimeCurrent->fontMetrics().horizontalAdvance("000:00:00"));
  lbSlash = new QLabel("/", gBoxPlayback);
  lbSlash->setObjectName("lbSlash");
  lbPlayTimeTotal = new QLabel("00:00", gBoxPlayback);
  lbPlayTimeTotal->setObjectName("lbPlayTimeTotal");
  lbPlayTimeTotal->setMinimumWidth(lbPlayTimeTotal->fontMetrics().horizontalAdvance("000:00:00"));
  for (QLabel* l : {lbPlayTimeCurrent, lbSlash, lbPlayTimeTotal}) l->setTextFormat(Qt::PlainText);
  // Both buttons sit in the layout side by side. A hidden widget takes no room there, so swapping
  // their visibility looks like one button changing its picture.
  transport->addWidget(btnPlay);
  transport->addWidget(btnPause);
  transport->addWidget(btnStop);
  transport->addWidget(trackbarPosition, 1);
  transport->addWidget(lbPlayTimeCurrent);
  transport->addWidget(lbSlash);
  transport->addWidget(lbPlayTimeTotal);
  column->addWidget(gBoxPlayback);

  positionTimer = new QTimer(this);
  positionTimer->setObjectName("Timer1");
  positionTimer->setInterval(kPositionInterval);
  // Ticks from the start: a tick without a stream shows 0, so the display
  // needs no other reset.
  positionTimer->start();

  // The source list, taking what height is left.
  auto* list = new TSourceListView(central);
  // Kept through the base class pointer; ConnectHandlers casts it back to set the two callbacks,
  // so this object has to stay a TSourceListView.
  lvSourceFile = list;
  lvSourceFile->setObjectName("lvSourceFile");
  // The view is the model's parent and deletes it, which happens while the session's rows still
  // exist.
  FSourceList = new TSourceListModel(FSession->Rows(), lvSourceFile);
  lvSourceFile->setModel(FSourceList);
  lvSourceFile->setRootIsDecorated(false);
  lvSourceFile->setItemsExpandable(false);
  // Lets the view take one row's height for all of them instead of measuring each, which holds
  // only as long as every row is equally high.
  lvSourceFile->setUniformRowHeights(true);
  lvSourceFile->setAllColumnsShowFocus(true);
  lvSourceFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // SelectedRows relies on this: it reads only the top and bottom of each range and ignores the
  // columns.
  lvSourceFile->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSourceFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Row numbers of the view are passed to the session as they are, so the view has to show the
  // rows in the session's own order.
  lvSourceFile->setSortingEnabled(false);
  lvSourceFile->setTextElideMode(Qt::ElideRight);
  // Makes a right click arrive as customContextMenuRequested, which opens listPopup.
  lvSourceFile->setContextMenuPolicy(Qt::CustomContextMenu);
  // Stretched, the last column would fill the remaining width and ignore the 70 pixels set below.
  lvSourceFile->header()->setStretchLastSection(false);
  lvSourceFile->header()->setSectionsMovable(false);
  // The same 24 is the lower limit in FitNumberColumn, which widens this column as the list grows.
  lvSourceFile->setColumnWidth(0, 24);
  lvSourceFile->setColumnWidth(1, 400);
  lvSourceFile->setColumnWidth(2, 70);
  lvSourceFile->setMinimumHeight(60);
  column->addWidget(lvSourceFile, 1);

  // The bottom panel: Convert, the output format, Options and the output
  // folder controls.
  outputPanel = new QFrame(central);
  outputPanel->setObjectName("Panel1");
  outputPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  outputPanel->setMinimumHeight(74);
  auto* bottom = new QHBoxLayout(outputPanel);
  bottom->setContentsMargins(6, 4, 6, 4);
  bottom->setSpacing(8);
  btnConvert = new QToolButton(outputPanel);
  btnConvert->setObjectName("btnConvert");
  btnConvert->setText("Convert");
  btnConvert->setIcon(PaintedIcon(TGlyph::Convert, 32));
  btnConvert->setIconSize(QSize(32, 32));
  btnConvert->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  btnConvert->setMinimumSize(70, 61);
  bottom->addWidget(btnConvert);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  auto* formatLabel = new QLabel("File Format:", outputPanel);
  formatLabel->setObjectName("lbFileFormat");
  cbOutputFormat = new QComboBox(outputPanel);
  cbOutputFormat->setObjectName("cbOutputFormat");
  cbOutputFormat->setEditable(false);
  cbOutputFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The position in the box is the number handed to SetOutputFormat and read back from
  // OutputFormat(), so the entries must keep the order of OutputFormats, with none left out or
  // sorted.
  for (const TOutputFormatInfo& format : OutputFormats) cbOutputFormat->addItem(Q(format.Name));
  btnOptions = new QPushButton("Options", outputPanel);
  btnOptions->setObjectName("btnOptions");
  auto* formatRow = new QHBoxLayout;
  formatRow->setSpacing(6);
  formatRow->addWidget(cbOutputFormat);
  formatRow->addWidget(btnOptions);
  formatRow->addStretch(1);
  auto* folderLabel = new QLabel("Output Folder:", outputPanel);
  folderLabel->setObjectName("lbOutputFolder");
  radioOutAsSource = new QRadioButton("Same as source", outputPanel);
  radioOutAsSource->setObjectName("radioOutAsSource");
  radioOutAsSource->setChecked(true);
  radioToNew = new QRadioButton("To:", outputPanel);
  radioToNew->setObjectName("radioToNew");
  // A button group is exclusive by default: checking one radio button clears the other. That is
  // why a handler on radioOutAsSource alone notices both directions.
  auto* radios = new QButtonGroup(outputPanel);
  radios->addButton(radioOutAsSource);
  radios->addButton(radioToNew);
  edtOutFolder = new QLineEdit(outputPanel);
  edtOutFolder->setObjectName("edtOutFolder");
  edtOutFolder->setMinimumWidth(120);
  {
    // Disabled, the edit takes the buttons' face colour: a field that takes
    // no input looks like the panel around it.
    QPalette palette = edtOutFolder->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base,
                     palette.color(QPalette::Active, QPalette::Button));
    edtOutFolder->setPalette(palette);
  }
  // The folder field and its two buttons start disabled to match "Same as source" above;
  // radioOutAsSourceClick switches the three together later.
  edtOutFolder->setEnabled(false);
  btnChooseOutFolder = new QPushButton("Choose", outputPanel);
  btnChooseOutFolder->setObjectName("btnChooseOutFolder");
  btnChooseOutFolder->setEnabled(false);
  btnOpenOutFolder = new QPushButton("Open", outputPanel);
  btnOpenOutFolder->setObjectName("btnOpenOutFolder");
  btnOpenOutFolder->setEnabled(false);
  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(6);
  folderRow->addWidget(radioOutAsSource);
  folderRow->addWidget(radioToNew);
  folderRow->addWidget(edtOutFolder, 1);
  folderRow->addWidget(btnChooseOutFolder);
  folderRow->addWidget(btnOpenOutFolder);
  grid->addWidget(formatLabel, 0, 0);
  grid->addLayout(formatRow, 0, 1);
  grid->addWidget(folderLabel, 1, 0);
  grid->addLayout(folderRow, 1, 1);
  grid->setColumnStretch(1, 1);
  bottom->addLayout(grid, 1);
  column->addWidget(outputPanel);

  setCentralWidget(central);

  // Panel 0 shows the hint of what is under the mouse, panel 1 the file
  // that plays.
  statusBarPanels = new QStatusBar(this);
  statusBarPanels->setObjectName("StatusBar1");
  hintPanel = new QLabel(statusBarPanels);
  hintPanel->setObjectName("StatusPanel0");
  hintPanel->setTextFormat(Qt::PlainText);
  hintPanel->setMinimumWidth(250);
  playingPanel = new QLabel(statusBarPanels);
  playingPanel->setObjectName("StatusPanel1");
  playingPanel->setTextFormat(Qt::PlainText);
  playingPanel->setMinimumWidth(50);
  // An empty label would have no height, and the bar would shrink to a line.
  for (QLabel* panel : {hintPanel, playingPanel})
    panel->setMinimumHeight(panel->fontMetrics().height() + 4);
  // Stretch 0 against 1: the hint keeps the width it needs and the playing file gets the rest.
  statusBarPanels->addWidget(hintPanel, 0);
  statusBarPanels->addWidget(playingPanel, 1);
  setStatusBar(statusBarPanels);
}

void TMainForm::CreateMenus() {
  // Makes one action with an optional shortcut and hint. The window is its parent, because a menu
  // does not take ownership of an action added to it. A hint set as status tip ends up in the hint
  // panel.
  auto action = [this](QWidget* menu, const char* name, const char* text,
                       QKeySequence key = QKeySequence(), const char* hint = nullptr) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) {
      a->setShortcut(key);
      // The shortcut works wherever the focus is in this window, but not while another window,
      // such as an open dialog, is active.
      a->setShortcutContext(Qt::WindowShortcut);
    }
    if (hint) {
      a->setToolTip(hint);
      a->setStatusTip(hint);
    }
    menu->addAction(a);
    return a;
  };
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");

  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  miAddFile = action(file, "miAddFile", "&Add Files");
  miAddFolder = action(file, "AddFolder1", "Add &Folder");
  miRemove = action(file, "N3", "&Remove");
  miClear = action(file, "ClearC1", "&Clear");
  file->addSeparator();
  miConvert = action(file, "Convert1", "Conver&t");
  file->addSeparator();
  miExit = action(file, "miExit", "E&xit");

  QMenu* equalizer = bar->addMenu("&Equalizer");
  equalizer->setObjectName("Equalizer1");
  miZeroAll = action(equalizer, "Zeroall1", "&Zero all");
  equalizer->addSeparator();
  miLoad = action(equalizer, "Load1", "&Load");
  miSave = action(equalizer, "Save1", "&Save ");
  equalizer->addSeparator();
  miImportCorrection =
      action(equalizer, "ImportCorrection1", "&Import Correction...", QKeySequence(),
             "Fit a published headphone or room correction to the equalizer");
  miSetPreampHeadroom =
      action(equalizer, "SetPreampHeadroom1", "Set Preamp for &Headroom", QKeySequence(),
             "Lower the preamp until the equalizer no longer rises above 0 dB");

  QMenu* playback = bar->addMenu("&Playback");
  playback->setObjectName("Playback1");
  miPlay = action(playback, "miPlay1", "&Play", QKeySequence(Qt::Key_F2));
  miPause = action(playback, "miPause1", "P&ause", QKeySequence(Qt::Key_F3));
  miStop = action(playback, "miStop1", "&Stop", QKeySequence(Qt::Key_F4));
  playback->addSeparator();
  miRewind = action(playback, "miRewind1", "Rewind", QKeySequence(Qt::Key_F5), "Rewind 5 seconds");
  miForward =
      action(playback, "miForward1", "Forward", QKeySequence(Qt::Key_F6), "Forward 5 seconds");

  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  miOnlineManual = action(help, "miOnlineManual1", "&Online Manual", QKeySequence(Qt::Key_F1));
  help->addSeparator();
  miAbout = action(help, "miAbout", "&About");

  // The popup has actions of its own, separate from those in the menu bar even where the command
  // is the same. Code that enables or disables a command has to handle both, as
  // ShowAdditionRunning does.
  listPopup = new QMenu(this);
  listPopup->setObjectName("PopupMenu1");
  pmiPlay = action(listPopup, "pmiPlay1", "Play");
  listPopup->addSeparator();
  pmiRemove = action(listPopup, "pmiRemove1", "Remove");
  pmiClear = action(listPopup, "pmiClear1", "Clear");
  listPopup->addSeparator();
  pmiConvertSelected = action(listPopup, "pmiConvertselectedfiles1", "Convert Selected Files");
  pmiConvertAll = action(listPopup, "pmiConvertall1", "Convert All Files");
}

void TMainForm::CreateDialogs() {
  // Made first, since the services and the TWindowView below are both given this dialog.
  FWaitingDialog = new TWaitingDialog(this);
  FServices.SetWaitingDialog(FWaitingDialog);
  FAboutBox = new TAboutBox(FServices, this);
  // The settings are passed as a function, so the form can ask for the current ones instead of
  // those at start-up.
  FOptionsForm = new TOptionsForm(
      FServices, [this] { return FSession->Settings(); }, this);
  // Attached to the viewport, because that is the widget under the mouse in a scrolling view.
  // Idle() too is passed as a function, so it gives the session's state at the time it is asked.
  new TDropTarget(
      lvSourceFile->viewport(), [this] { return FSession->Idle(); },
      [this](const std::vector<std::string>& paths) { Run([&] { FSession->AddPaths(paths); }); });
  FView = std::make_unique<TWindowView>(*this, FServices, *FSession, *FWaitingDialog, *lvSourceFile,
                                        FSetup.WaitingDelayMs);
  // The session gets a bare pointer; the window keeps ownership and takes the pointer back in its
  // destructor.
  FSession->SetView(FView.get());
}

void TMainForm::ConnectHandlers() {
  // Works for tool buttons and push buttons alike by taking the signal from the control's own
  // class. The handler is copied into the connection, and the checked flag that clicked carries is
  // dropped.
  auto onClick = [this](auto* control, auto handler) {
    connect(control, &std::remove_pointer_t<decltype(control)>::clicked, this,
            [this, handler] { Run([&] { handler(); }); });
  };
  auto onTrigger = [this](QAction* action, auto handler) {
    connect(action, &QAction::triggered, this, [this, handler] { Run([&] { handler(); }); });
  };
  // The handlers below capture these references. They name the session's objects and not locals of
  // this function, so they still hold after it returns, up to the disconnects in the destructor.
  TSession& session = *FSession;
  TTransport& transport = FSession->Transport();
  // The selection is read when the command runs, not when it is connected. Convert gets the
  // address of a local list, which lasts only for the call.
  const auto convertSelected = [this] {
    const std::vector<std::size_t> rows = SelectedRows();
    FSession->Convert(&rows);
  };
  onClick(btnAddFile, [this] { AddFilesFromDialog(); });
  onClick(btnAddFolder, [this] { AddFolderFromDialog(); });
  onClick(btnRemove, [this] { RemoveSelectedFiles(); });
  onClick(btnClear, [&session] { session.ClearRows(); });
  onTrigger(miAddFile, [this] { AddFilesFromDialog(); });
  onTrigger(miAddFolder, [this] { AddFolderFromDialog(); });
  onTrigger(miRemove, [this] { RemoveSelectedFiles(); });
  onTrigger(miClear, [&session] { session.ClearRows(); });
  onTrigger(miConvert, [&session] { session.Convert(); });
  // Goes through closeEvent like the window's own close button, so running work is stopped first
  // here too.
  onTrigger(miExit, [this] { close(); });
  onTrigger(miZeroAll, [this] { eqFrame->ZeroAll(); });
  onTrigger(miLoad, [this] { eqFrame->LoadConfig(); });
  onTrigger(miSave, [this] { eqFrame->SaveConfig(); });
  onTrigger(miImportCorrection, [this] { eqFrame->ImportCorrection(); });
  onTrigger(miSetPreampHeadroom, [this] { eqFrame->SetPreampForHeadroom(); });
  onTrigger(miPlay, [&transport] { transport.PlayCurrent(); });
  onTrigger(miPause, [&transport] { transport.Pause(); });
  onTrigger(miStop, [&transport] { transport.Stop(); });
  onTrigger(miRewind, [&transport] { transport.Rewind(); });
  onTrigger(miForward, [&transport] { transport.Forward(); });
  onTrigger(miOnlineManual, [this] { miOnlineManual1Click(); });
  onTrigger(miAbout, [this] { FAboutBox->exec(); });
  onTrigger(pmiPlay, [&transport] { transport.PlayCurrent(); });
  onTrigger(pmiRemove, [this] { RemoveSelectedFiles(); });
  onTrigger(pmiClear, [&session] { session.ClearRows(); });
  onTrigger(pmiConvertSelected, convertSelected);
  onTrigger(pmiConvertAll, [&session] { session.Convert(); });

  // Both buttons call the same method, as only one of them is visible at a time; the menu has
  // separate Play and Pause commands instead.
  onClick(btnPlay, [&transport] { transport.PlayPause(); });
  onClick(btnPause, [&transport] { transport.PlayPause(); });
  onClick(btnStop, [&transport] { transport.Stop(); });
  onClick(btnConvert, [&session] { session.Convert(); });
  onClick(btnOptions, [this] { btnOptionsClick(); });
  onClick(btnChooseOutFolder, [this] { btnChooseOutFolderClick(); });
  onClick(btnOpenOutFolder, [this] { btnOpenOutFolderClick(); });
  // toggled also fires when code changes the choice, so ShowOutputChoices can reach the handler
  // through here as well.
  connect(radioOutAsSource, &QRadioButton::toggled, this,
          [this] { Run([&] { radioOutAsSourceClick(); }); });
  connect(cbOutputFormat, &QComboBox::currentIndexChanged, this,
          [this](int index) { FSession->SetOutputFormat(index); });
  // textChanged comes for typed text and for text set by code, so a folder from the Choose dialog
  // reaches the session this way too. FOutFolderText keeps the last text without a line break for
  // edtOutFolderEdited to put back.
  connect(edtOutFolder, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!HasLineBreak(text)) FOutFolderText = text;
    FSession->SetOutputFolder(text.toStdString());
  });
  // textEdited fires only for the user's own edits, so putting the old text back with setText does
  // not start the check again.
  connect(edtOutFolder, &QLineEdit::textEdited, this,
          [this](const QString& text) { Run([&] { edtOutFolderEdited(text); }); });

  // A tick only asks the transport to refresh; the controls are written by ShowPosition, when
  // PositionShown arrives.
  connect(positionTimer, &QTimer::timeout, this,
          [this] { Run([&] { FSession->Transport().RefreshPosition(); }); });
  // Fires for each refresh as well as for the user's moves; FDragging tells the two apart in the
  // handler.
  connect(trackbarPosition, &QSlider::valueChanged, this,
          [this] { Run([&] { trackbarPositionChange(); }); });
  // The filter sees the bar's mouse and key events before the slider does, which the handlers for
  // dragging and seeking depend on.
  trackbarPosition->installEventFilter(this);

  auto* list = static_cast<TSourceListView*>(lvSourceFile);
  list->OnEnter = [this] { Run([&] { lvSourceFileKeyPress(); }); };
  list->OnDblClick = [this] { Run([&] { lvSourceFileDblClick(); }); };
  // Any change of a row's selection makes Play available.
  connect(lvSourceFile->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { btnPlay->setEnabled(true); });
  // Keeps the session's current row in step with the view, with -1 for none. When the move came
  // from the session, ShowCurrentRow sets the same row, and setting an unchanged index emits
  // nothing, so the two do not chase each other.
  connect(lvSourceFile->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            FSession->Rows().SetCurrentRow(current.isValid() ? current.row() : -1);
          });
  // For a scrolling view the point is given relative to the viewport, hence the mapping from there
  // and not from the list itself.
  connect(lvSourceFile, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    listPopup->popup(lvSourceFile->viewport()->mapToGlobal(at));
  });
}

void TMainForm::BindSession() {
  TTransport& transport = FSession->Transport();
  connect(&transport, &TTransport::StateChanged, this, [this] { ShowTransport(); });
  // The end of a file stops the timer, so every new start has to set it going again.
  connect(&transport, &TTransport::PlaybackStarted, this, [this] { positionTimer->start(); });
  connect(&transport, &TTransport::EndReached, this, [this] { positionTimer->stop(); });
  connect(&transport, &TTransport::PositionShown, this,
          [this](const TShownPosition& position) { ShowPosition(position); });
  TSourceRows& rows = FSession->Rows();
  connect(&rows, &TSourceRows::CurrentRowMoved, this,
          [this](int row, TRowMove how) { ShowCurrentRow(row, how); });
  connect(&rows, &TSourceRows::RowsSelected, this,
          [this](const std::vector<int>& selected) { ShowSelectedRows(selected); });
  connect(&rows, &TSourceRows::Appended, this, [this] { FitNumberColumn(); });
  // Runs on each change of state, so any state other than Scanning enables the commands again.
  // After Closed no more ticks ask the transport for a position.
  connect(FSession.get(), &TSession::StateChanged, this, [this] {
    const TSessionState state = FSession->State();
    ShowAdditionRunning(state == TSessionState::Scanning);
    if (state == TSessionState::Closed) positionTimer->stop();
  });
  connect(FSession.get(), &TSession::OutputChoicesChanged, this, [this] { ShowOutputChoices(); });
  connect(FSession.get(), &TSession::RunLevelsChanged, this, [this] { ShowRunLevels(); });
  // Once the work that made a close wait has unwound.
  connect(FSession.get(), &TSession::ReadyToClose, this, [this] { close(); });
}

// ---------------------------------------------------------------------------
// Showing and closing

void TMainForm::showEvent(QShowEvent* event) {
  setWindowTitle(Q(kAppTitle));
  // Only the first showing places the window; after being hidden and shown again it stays where
  // the user put it.
  if (!FPlaced) {
    FPlaced = true;
    PlaceOnScreen();
  }
  QMainWindow::showEvent(event);
}

void TMainForm::PlaceOnScreen() {
  const QScreen* s = screen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  // The window manager draws the frame only once the window is shown: room
  // is kept for a title bar and borders, so that the title bar stays within
  // reach on a small screen or at a large scale factor.
  const QMargins frame(8, std::max(32, style()->pixelMetric(QStyle::PM_TitleBarHeight)), 8, 8);
  // The minimum is applied last and wins on a very small screen. For a free area of 1024 by 768
  // and a title bar of 32, the window gets at most 1008 by 728.
  resize(size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimumSize()));
  QRect client(QPoint(), size());
  client.moveCenter(area.center());
  // Left and top are corrected after centring, so a window too large for the area runs over the
  // right and bottom edges and keeps its title bar visible.
  client.moveLeft(std::max(client.left(), area.left() + frame.left()));
  client.moveTop(std::max(client.top(), area.top() + frame.top()));
  move(client.topLeft());
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // During a run or an addition the session stops it first and closes
  // once it has unwound (ReadyToClose).
  if (!FSession->RequestClose()) {
    // The window stays open for now. ReadyToClose calls close() later, which comes through here a
    // second time.
    event->ignore();
    return;
  }
  event->accept();
}

// ---------------------------------------------------------------------------
// The list

std::vector<std::size_t> TMainForm::SelectedRows() const {
  std::vector<std::size_t> rows;
  // Whole rows are selected: each range covers all columns.
  for (const QItemSelectionRange& range : lvSourceFile->selectionModel()->selection())
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(static_cast<std::size_t>(r));
  // The ranges come in the order they were selected, which need not be the order of the list: rows
  // 7 to 8 may precede row 2.
  return FSession->Rows().List().InListOrder(std::move(rows));
}

// Carries a move of the session's current row into the view. CurrentOnly leaves the selection
// alone, the other kinds select just this row, and only SelectAndShow scrolls to it. A row the
// model does not have, such as -1, changes nothing.
void TMainForm::ShowCurrentRow(int Row, TRowMove How) {
  const QModelIndex index = FSourceList->index(Row, 0);
  if (!index.isValid()) return;
  lvSourceFile->selectionModel()->setCurrentIndex(
      index, How == TRowMove::CurrentOnly
                 ? QItemSelectionModel::NoUpdate
                 : QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (How == TRowMove::SelectAndShow) lvSourceFile->scrollTo(index);
}

// Replaces the selection with the given rows and makes the first of them current. An empty list
// keeps the old selection.
void TMainForm::ShowSelectedRows(const std::vector<int>& Rows) {
  if (Rows.empty()) return;
  QItemSelection selection;
  for (const int row : Rows) {
    const QModelIndex index = FSourceList->index(row, 0);
    // Just the first column is collected here; the Rows flag in the select call below widens each
    // entry to its whole row.
    if (index.isValid()) selection.select(index, index);
  }
  QItemSelectionModel& model = *lvSourceFile->selectionModel();
  const QModelIndex first = FSourceList->index(Rows.front(), 0);
  // NoUpdate moves the current row without touching the selection, which the next line then
  // replaces in one step.
  model.setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  model.select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  lvSourceFile->scrollTo(first);
}

// Gives a freshly filled list a starting row. An existing current row is kept, so adding more
// files does not move the user away from it.
void TMainForm::FocusFirstRow() {
  TSourceRows& rows = FSession->Rows();
  if (rows.CurrentRow() >= 0 || rows.Count() == 0) return;
  // Goes through the session's rows instead of the view; the move comes back as CurrentRowMoved
  // and ShowCurrentRow selects the row.
  rows.MoveCurrentRow(0, TRowMove::Select);
  lvSourceFile->setFocus();
}

void TMainForm::FitNumberColumn() {
  // As wide as the last row's number needs, without measuring every row.
  const int digits =
      lvSourceFile->fontMetrics().horizontalAdvance(QString::number(FSession->Rows().Count()));
  // The 16 is room around the digits: a number 30 pixels wide gives a column of 46, while one of 6
  // pixels stays at the minimum of 24.
  lvSourceFile->setColumnWidth(0, std::max(24, digits + 16));
}

void TMainForm::AddFilesFromDialog() {
  if (!FSession->Idle()) return;
  const std::vector<std::string> files =
      FServices.GetOpenFileNames("", QtFileFilter(kAddFilesFilter));
  if (files.empty()) return;
  {
    // The inner block ends the suspension before FocusFirstRow selects a row and sets the focus.
    TUpdatesSuspended suspended(lvSourceFile);
    FSession->AddFiles(files);
  }
  FocusFirstRow();
}

void TMainForm::AddFolderFromDialog() {
  if (!FSession->Idle()) return;
  const std::string folder = FServices.GetExistingDirectory(
      "Select folder to add music files (including sub folders)", std::string(), false);
  if (folder.empty()) return;
  FSession->AddFolder(folder);
  // If the session is still busy when the call returns, no row is selected here.
  if (FSession->Idle()) FocusFirstRow();
}

void TMainForm::RemoveSelectedFiles() {
  if (!FSession->Idle()) return;
  TUpdatesSuspended suspended(lvSourceFile);
  // The selected rows are collected in full before the call starts, so removing rows cannot shift
  // the numbers while they are read.
  FSession->RemoveRows(SelectedRows());
}

// Disables the commands that change the list, start a conversion or open the options while files
// are being added. The playback controls are not among them.
void TMainForm::ShowAdditionRunning(bool Running) {
  for (QWidget* w : std::initializer_list<QWidget*>{btnAddFile, btnAddFolder, btnRemove, btnClear,
                                                    btnConvert, btnOptions})
    w->setEnabled(!Running);
  for (QAction* a : {miAddFile, miAddFolder, miRemove, miClear, miConvert, pmiRemove, pmiClear,
                     pmiConvertSelected, pmiConvertAll})
    a->setEnabled(!Running);
}

void TMainForm::lvSourceFileKeyPress() {
  if (FSession->Rows().Count() == 0) return;
  // Stopping first makes Enter start the current row from anew, even while another file is playing
  // or paused.
  FSession->Transport().Stop();
  FSession->Transport().PlayCurrent();
}

void TMainForm::lvSourceFileDblClick() {
  // A double click on the empty part of the list also gets here; with nothing selected it must not
  // interrupt what is playing.
  if (!lvSourceFile->selectionModel()->hasSelection()) return;
  // PlayPause depends on the state it finds. After the stop it cannot pause or resume the old
  // file.
  FSession->Transport().Stop();
  FSession->Transport().PlayPause();
}

// ---------------------------------------------------------------------------
// The transport

void TMainForm::ShowPlayState(TPlayState State) {
  for (QLabel* label : {lbPlayTimeCurrent, lbSlash, lbPlayTimeTotal})
    label->setEnabled(State != psStopped);
  // Exactly one of the two is visible in any state: Pause while playing, Play when stopped or
  // paused.
  btnPlay->setVisible(State != psPlaying);
  btnPause->setVisible(State == psPlaying);
  btnStop->setEnabled(State != psStopped);
  trackbarPosition->setEnabled(State != psStopped);
  if (State == psStopped) {
    lbPlayTimeCurrent->setText("00:00");
    lbPlayTimeTotal->setText("00:00");
    // This fires valueChanged too, but trackbarPositionChange ignores it unless the thumb is being
    // dragged.
    trackbarPosition->setValue(0);
    playingPanel->clear();
  }
}

void TMainForm::ShowTransport() {
  // A thumb held when the transport moves is let go.
  FDragging = false;
  const TTransport& transport = FSession->Transport();
  ShowPlayState(transport.State());
  if (transport.State() == psPlaying) {
    trackbarPosition->setMaximum(transport.Length());
    const std::string name = transport.Player().GetFileName();
    // Shows only the name part of the path, as in ">>  song.wav". Without a name the panel keeps
    // its text.
    if (!name.empty()) playingPanel->setText(Q(">>  " + name.substr(NamePartStart(name))));
  }
}

void TMainForm::ShowPosition(const TShownPosition& Position) {
  // The maximum comes before the value, because the slider cuts a value to its present range: with
  // the maximum still at 200, a position of 240 would end up at 200. A negative length counts as
  // 0.
  trackbarPosition->setMaximum(std::max(0, FSession->Transport().Length()));
  trackbarPosition->setValue(Position.Bar);
  // Either time may be missing, and its label then keeps what it shows.
  if (Position.Played) lbPlayTimeCurrent->setText(Q(FormatDuration(*Position.Played)));
  if (Position.Total) lbPlayTimeTotal->setText(Q(FormatDuration(*Position.Total)));
}

// The timer stops so that a refresh does not pull the thumb out of the user's hand.
void TMainForm::trackbarPositionMouseDown() {
  FDragging = true;
  positionTimer->stop();
}

void TMainForm::trackbarPositionMouseUp() {
  FDragging = false;
  // The one seek of a drag: moving the thumb only changed the time label, and the position reached
  // is applied on release.
  FSession->Transport().SetPositionTo(trackbarPosition->value());
  positionTimer->start();
}

void TMainForm::trackbarPositionChange() {
  // Shows the time the thumb points at while it is held. At other times the label belongs to
  // ShowPosition.
  if (FDragging) lbPlayTimeCurrent->setText(Q(FormatDuration(trackbarPosition->value())));
}

// A tick between press and release would move the bar back before the new position is applied, so
// the timer rests. During a mouse drag it is stopped already.
void TMainForm::trackbarPositionKeyDown() {
  if (!FDragging) positionTimer->stop();
}

void TMainForm::trackbarPositionKeyUp() {
  // While the mouse holds the thumb, its release does the seek and restarts the timer; a key let
  // go meanwhile must do neither.
  if (FDragging) return;
  FSession->Transport().SetPositionTo(trackbarPosition->value());
  positionTimer->start();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // A disabled bar, as in the stopped state, gets no special handling. Returning true further down
  // would swallow an event; the base call lets the slider have it.
  if (watched != trackbarPosition || !trackbarPosition->isEnabled())
    return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as this type instead of a press, and has to begin a
    // drag just the same.
    case QEvent::MouseButtonDblClick:
      // Only the left button seeks; the others do nothing at all.
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return true;
      // Runs before the slider handles the press, so FDragging is already set if the press itself
      // moves the value.
      Run([&] { trackbarPositionMouseDown(); });
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return true;
      Run([&] { trackbarPositionMouseUp(); });
      break;
    case QEvent::KeyPress:
      if (IsPositionKey(static_cast<QKeyEvent*>(event)->key()))
        Run([&] { trackbarPositionKeyDown(); });
      break;
    case QEvent::KeyRelease: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // A held key repeats its press, not its release.
      if (IsPositionKey(key->key()) && !key->isAutoRepeat())
        Run([&] { trackbarPositionKeyUp(); });  // the bar moved on the press
      break;
    }
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Output choices

void TMainForm::ShowOutputChoices() {
  cbOutputFormat->setCurrentIndex(FSession->OutputFormat());
  // Read once up front, because changing the radio buttons below runs a handler that writes this
  // choice back to the session.
  const bool asSource = FSession->ToSourceFolder();
  radioOutAsSource->setChecked(asSource);
  // The checked button of an exclusive group cannot be cleared directly, so for a separate folder
  // it is this line, not the one before, that switches the choice.
  radioToNew->setChecked(!asSource);
  edtOutFolder->setText(Q(FSession->OutputFolder()));
  // Called in any case, since toggled stays silent when the choice is the one already shown, and
  // the folder controls still have to match it.
  radioOutAsSourceClick();
}

void TMainForm::radioOutAsSourceClick() {
  const bool toFolder = radioToNew->isChecked();
  // Decided by radioToNew, so the result is the same whether a click, a toggle or
  // ShowOutputChoices led here.
  FSession->SetToSourceFolder(!toFolder);
  edtOutFolder->setEnabled(toFolder);
  btnChooseOutFolder->setEnabled(toFolder);
  btnOpenOutFolder->setEnabled(toFolder);
}

void TMainForm::btnChooseOutFolderClick() {
  const std::string folder = FServices.GetExistingDirectory(
      "Choose a folder to place new file", edtOutFolder->text().toStdString(), true);
  // A cancelled dialog gives an empty folder. In both cases the field and the session keep the old
  // one.
  if (folder.empty() || RefusedOutFolder(Q(folder))) return;
  edtOutFolder->setText(Q(folder));
}

void TMainForm::edtOutFolderEdited(const QString& Text) {
  // The entry is refused whole: the field goes back to what it showed.
  if (RefusedOutFolder(Text)) edtOutFolder->setText(FOutFolderText);
}

// Shared by the typed and the chosen folder. It shows the warning itself, so a caller that gets
// true only has to drop the text.
bool TMainForm::RefusedOutFolder(const QString& Folder) {
  // A run would make a folder whose name ends in a line break, and the
  // settings file could not keep it.
  if (!HasLineBreak(Folder)) return false;
  FServices.ShowWarning("Illegal folder name",
                        "The output folder can not contain a line break (CR or LF).");
  return true;
}

void TMainForm::ShowRunLevels() {
  const TRunLevels& levels = FSession->LastRunLevels();
  // The label is made for the first report and reused later, so the status bar has no empty space
  // before any run. A permanent widget sits at the right end of the bar.
  if (!runLevelsPanel) {
    runLevelsPanel = new QLabel(statusBarPanels);
    runLevelsPanel->setObjectName("StatusPanelRun");
    runLevelsPanel->setTextFormat(Qt::PlainText);
    statusBarPanels->addPermanentWidget(runLevelsPanel);
  }
  runLevelsPanel->setText(Q(levels.Text()));
  runLevelsPanel->setToolTip(Q(levels.Source));
  // The loudest and quietest files, when the run measured loudness.
  if (!runLoudnessPanel && levels.MeasuredFiles > 0) {
    runLoudnessPanel = new QLabel(statusBarPanels);
    runLoudnessPanel->setObjectName("StatusPanelLoudness");
    runLoudnessPanel->setTextFormat(Qt::PlainText);
    statusBarPanels->addPermanentWidget(runLoudnessPanel);
  }
  // Not tied to the creation above: once the label exists, a later run without measured files also
  // replaces the text of the run before.
  if (runLoudnessPanel) {
    runLoudnessPanel->setText(Q(levels.LoudnessText()));
    // With a single measured file the loudest is also the quietest, so its path is shown once;
    // with more, the two paths stand on separate lines.
    runLoudnessPanel->setToolTip(
        Q(levels.MeasuredFiles > 1 ? levels.Loudest + "\n" + levels.Quietest : levels.Loudest));
  }
}

// ---------------------------------------------------------------------------

bool TMainForm::event(QEvent* event) {
  // The main window would show the tip as a temporary message, which hides the panels added with
  // addWidget. Returning true prevents that. An empty tip clears the hint.
  if (event->type() == QEvent::StatusTip) {
    // Hints go to panel 0 only; panel 1 keeps naming the playing file.
    hintPanel->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

}  // namespace tonmeld
