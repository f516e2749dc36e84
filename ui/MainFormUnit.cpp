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
#include <QPainter>
#include <QPainterPath>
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
#include <cmath>
#include <utility>

#include "common/AppInfo.h"
#include "common/Duration.h"
#include "common/Paths.h"
#include "engine/BassUtilUnit.h"
#include "equalizer/EqualizerUnit.h"
#include "platform/OutputTesting.h"
#include "player/PlayerUnit.h"
#include "settings/ConfigurationUnit.h"
#include "ui/EqFrameUnit.h"
#include "ui/SourceListModel.h"
#include "ui/UiServices.h"
#include "ui/UpdatesSuspended.h"
#include "ui/Win7TaskbarManagerUnit.h"

namespace tonmeld {

namespace {

constexpr int kPositionInterval = 200;   // ms
constexpr int kOpeningListHeight = 170;  // the designed list's height, about nine rows

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool HasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// The source list: Enter and a left double click reach the window as one
// call each (the view's own activation is not used, so that a double click
// plays once).
class TSourceListView final : public QTreeView {
 public:
  using QTreeView::QTreeView;
  std::function<void()> OnEnter;
  std::function<void()> OnDblClick;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnEnter) {
      event->accept();
      OnEnter();
      return;
    }
    QTreeView::keyPressEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
  }
};

// The pictures of the tool bar and the Convert button, drawn so that a bare
// machine without an icon theme shows them too.
enum class TGlyph { AddFile, AddFolder, Remove, Clear, Convert };

QIcon PaintedIcon(TGlyph glyph, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 22.0, size / 22.0);
  const QColor paper(250, 250, 250), edge(90, 100, 115), green(40, 150, 60), red(200, 50, 45);
  auto page = [&](qreal x, qreal y) {
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x + 9, y);
    path.lineTo(x + 13, y + 4);
    path.lineTo(x + 13, y + 17);
    path.lineTo(x, y + 17);
    path.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(paper);
    p.drawPath(path);
    p.drawLine(QPointF(x + 3, y + 7), QPointF(x + 10, y + 7));
    p.drawLine(QPointF(x + 3, y + 10), QPointF(x + 10, y + 10));
  };
  auto badge = [&](const QColor& colour, bool plus) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(11, 11, 10, 10));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(13.5, 16), QPointF(18.5, 16));
    if (plus) p.drawLine(QPointF(16, 13.5), QPointF(16, 18.5));
  };
  switch (glyph) {
    case TGlyph::AddFile:
      page(2, 1);
      badge(green, true);
      break;
    case TGlyph::AddFolder: {
      p.setPen(QPen(QColor(150, 110, 30), 1));
      p.setBrush(QColor(240, 200, 90));
      QPainterPath folder;
      folder.moveTo(1, 5);
      folder.lineTo(7, 5);
      folder.lineTo(9, 7);
      folder.lineTo(18, 7);
      folder.lineTo(18, 18);
      folder.lineTo(1, 18);
      folder.closeSubpath();
      p.drawPath(folder);
      badge(green, true);
      break;
    }
    case TGlyph::Remove:
      page(2, 1);
      badge(red, false);
      break;
    case TGlyph::Clear:
      p.setPen(QPen(red, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5, 5), QPointF(17, 17));
      p.drawLine(QPointF(17, 5), QPointF(5, 17));
      break;
    case TGlyph::Convert: {
      page(1, 2);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(40, 110, 200));
      QPainterPath arrow;
      arrow.moveTo(12, 8);
      arrow.lineTo(16, 8);
      arrow.lineTo(16, 5);
      arrow.lineTo(21, 11);
      arrow.lineTo(16, 17);
      arrow.lineTo(16, 14);
      arrow.lineTo(12, 14);
      arrow.closeSubpath();
      p.drawPath(arrow);
      break;
    }
  }
  return QIcon(pixmap);
}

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

std::string QtFileFilter(std::string_view pairs) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = pairs.find('|', start);
    parts.emplace_back(pairs.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  std::string result;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string patterns;
    std::size_t from = 0;
    const std::string& list = parts[i + 1];
    while (from <= list.size()) {
      const std::size_t semicolon = std::min(list.find(';', from), list.size());
      std::string pattern = list.substr(from, semicolon - from);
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
  Guarded(FServices, std::forward<F>(operation));
}

TMainForm::TMainForm(IUiServices& Services, TMainFormSetup Setup, QWidget* Parent)
    : QMainWindow(Parent), FServices(Services), FSetup(std::move(Setup)) {
  CreateControls();
  CreateMenus();
  ConnectHandlers();

  // The start-up sequence.
  InitAudioEngine();
  AdjustLayoutForWindowsVersion();
  InitTaskbarProgress();
  Step("EqFrame1.Initialize");
  if (!FSetup.PresetFolder.empty()) EqFrame1->SetPresetFolder(FSetup.PresetFolder);
  Run([&] { EqFrame1->Initialize(); });
  Step("EqFrame1 events");
  EqFrame1->OnEqChange = [this](QObject* Sender, int Index, int Gain) {
    EqFrameEqChange(Sender, Index, Gain);
  };
  EqFrame1->OnEqStatusChanged = [this](QObject* Sender, bool EqEnabled) {
    EqFrameEqStatusChanged(Sender, EqEnabled);
  };
  EqFrame1->OnPreampChanged = [this](QObject* Sender, int Gain) {
    EqFramePreampChanged(Sender, Gain);
  };
  Step("FConvertEq");
  FConvertEq = std::make_unique<TChannelEqManager>();
  Step("FPlayer");
  FPlayer = std::make_unique<TPlayer>(FEngine.SampleFormatFlag());
  FPlayer->OnPlayEnd = [this](TPlayer& Sender, HSTREAM Ended) { PlayerEnded(Sender, Ended); };
  Step("SetPlayState psStopped");
  SetPlayState(psStopped);
  LoadSettings();
  CreateProgressForm();
  CreateDialogs();

  // The designed sizes are the smallest ones; the controls may need more in
  // this font. The list gives up height first, down to a few rows.
  EqFrame1->setMinimumSize(QSize(704, 162).expandedTo(EqFrame1->minimumSizeHint()));
  setMinimumSize(QSize(750, 430).expandedTo(minimumSizeHint()));
  resize(
      QSize(minimumWidth(), minimumHeight() + kOpeningListHeight - lvSourceFile->minimumHeight()));
}

TMainForm::~TMainForm() {
  if (!FShutDown) Shutdown();
  ReleaseTaskbarList();
  // The children outlive this part of the window: nothing of theirs may
  // call back into it while they go.
  EqFrame1->OnEqChange = nullptr;
  EqFrame1->OnEqStatusChanged = nullptr;
  EqFrame1->OnPreampChanged = nullptr;
  trackbarPosition->removeEventFilter(this);
  for (QObject* child : findChildren<QObject*>()) disconnect(child, nullptr, this, nullptr);
}

void TMainForm::Step(std::string_view name) {
  if (FSetup.OnStep) FSetup.OnStep(name);
}

// ---------------------------------------------------------------------------
// Controls

void TMainForm::CreateControls() {
  setObjectName("MainForm");

  ToolBar1 = new QToolBar(this);
  ToolBar1->setObjectName("ToolBar1");
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->toggleViewAction()->setEnabled(false);
  ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
  btnAddFile = ToolBarButton(ToolBar1, "btnAddFile", "Add Files", "Add Files", TGlyph::AddFile);
  btnAddFolder =
      ToolBarButton(ToolBar1, "btnAddFolder", "Add Folder", "Add Folder", TGlyph::AddFolder);
  btnRemove =
      ToolBarButton(ToolBar1, "btnRemove", "Remove", "Remove selected file", TGlyph::Remove);
  btnClear = ToolBarButton(ToolBar1, "btnClear", "Clear", "Remove all files from list below",
                           TGlyph::Clear);
  for (QToolButton* b : {btnAddFile, btnAddFolder, btnRemove, btnClear}) ToolBar1->addWidget(b);
  addToolBar(Qt::TopToolBarArea, ToolBar1);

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
  EqFrame1 = new TEqFrame(FServices, gBoxEq);
  EqFrame1->setObjectName("EqFrame1");
  eqLayout->addWidget(EqFrame1, 0, Qt::AlignTop);
  column->addWidget(gBoxEq);

  // The transport below it: buttons, the position bar, the time labels.
  gBoxPlayback = new QGroupBox("Play", central);
  gBoxPlayback->setObjectName("gBoxPlayback");
  auto* transport = new QHBoxLayout(gBoxPlayback);
  transport->setContentsMargins(6, 2, 6, 4);
  transport->setSpacing(4);
  btnPlay = SpeedButton(gBoxPlayback, "btnPlay", "Play/Pause", QStyle::SP_MediaPlay);
  btnPlay->setEnabled(false);
  // Pause takes Play's place: only one of the two is ever shown.
  btnPause = SpeedButton(gBoxPlayback, "btnPause", "Play/Pause", QStyle::SP_MediaPause);
  btnPause->hide();
  btnStop = SpeedButton(gBoxPlayback, "btnStop", "Stop", QStyle::SP_MediaStop);
  btnStop->setEnabled(false);
  trackbarPosition = new QSlider(Qt::Horizontal, gBoxPlayback);
  trackbarPosition->setObjectName("trackbarPosition");
  trackbarPosition->setRange(0, 200);
  trackbarPosition->setPageStep(5);
  trackbarPosition->setSingleStep(1);
  trackbarPosition->setTickPosition(QSlider::NoTicks);
  trackbarPosition->setEnabled(false);
  lbPlayTimeCurrent = new QLabel("00:00", gBoxPlayback);
  lbPlayTimeCurrent->setObjectName("lbPlayTimeCurrent");
  lbPlayTimeCurrent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbPlayTimeCurrent->setFixedWidth(lbPlayTimeCurrent->fontMetrics().horizontalAdvance("000:00:00"));
  lbSlash = new QLabel("/", gBoxPlayback);
  lbSlash->setObjectName("lbSlash");
  lbPlayTimeTotal = new QLabel("00:00", gBoxPlayback);
  lbPlayTimeTotal->setObjectName("lbPlayTimeTotal");
  lbPlayTimeTotal->setMinimumWidth(lbPlayTimeTotal->fontMetrics().horizontalAdvance("000:00:00"));
  for (QLabel* l : {lbPlayTimeCurrent, lbSlash, lbPlayTimeTotal}) l->setTextFormat(Qt::PlainText);
  transport->addWidget(btnPlay);
  transport->addWidget(btnPause);
  transport->addWidget(btnStop);
  transport->addWidget(trackbarPosition, 1);
  transport->addWidget(lbPlayTimeCurrent);
  transport->addWidget(lbSlash);
  transport->addWidget(lbPlayTimeTotal);
  column->addWidget(gBoxPlayback);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kPositionInterval);
  Timer1->start();  // runs from the start, as designed; a tick without a stream shows 0

  // The source list, taking what height is left.
  auto* list = new TSourceListView(central);
  lvSourceFile = list;
  lvSourceFile->setObjectName("lvSourceFile");
  FSourceList = new TSourceListModel(lvSourceFile);
  lvSourceFile->setModel(FSourceList);
  lvSourceFile->setRootIsDecorated(false);
  lvSourceFile->setItemsExpandable(false);
  lvSourceFile->setUniformRowHeights(true);
  lvSourceFile->setAllColumnsShowFocus(true);
  lvSourceFile->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvSourceFile->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSourceFile->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSourceFile->setSortingEnabled(false);
  lvSourceFile->setTextElideMode(Qt::ElideRight);
  lvSourceFile->setContextMenuPolicy(Qt::CustomContextMenu);
  lvSourceFile->header()->setStretchLastSection(false);
  lvSourceFile->header()->setSectionsMovable(false);
  lvSourceFile->setColumnWidth(0, 24);
  lvSourceFile->setColumnWidth(1, 400);
  lvSourceFile->setColumnWidth(2, 70);
  lvSourceFile->setMinimumHeight(60);
  column->addWidget(lvSourceFile, 1);

  // The bottom panel: Convert, the output format, Options and the output
  // folder controls.
  Panel1 = new QFrame(central);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  Panel1->setMinimumHeight(74);
  auto* bottom = new QHBoxLayout(Panel1);
  bottom->setContentsMargins(6, 4, 6, 4);
  bottom->setSpacing(8);
  btnConvert = new QToolButton(Panel1);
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
  auto* formatLabel = new QLabel("File Format:", Panel1);
  formatLabel->setObjectName("lbFileFormat");
  cbOutputFormat = new QComboBox(Panel1);
  cbOutputFormat->setObjectName("cbOutputFormat");
  cbOutputFormat->setEditable(false);
  cbOutputFormat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  btnOptions = new QPushButton("Options", Panel1);
  btnOptions->setObjectName("btnOptions");
  auto* formatRow = new QHBoxLayout;
  formatRow->setSpacing(6);
  formatRow->addWidget(cbOutputFormat);
  formatRow->addWidget(btnOptions);
  formatRow->addStretch(1);
  auto* folderLabel = new QLabel("Output Folder:", Panel1);
  folderLabel->setObjectName("lbOutputFolder");
  radioOutAsSource = new QRadioButton("Same as source", Panel1);
  radioOutAsSource->setObjectName("radioOutAsSource");
  radioOutAsSource->setChecked(true);
  radioToNew = new QRadioButton("To:", Panel1);
  radioToNew->setObjectName("radioToNew");
  auto* radios = new QButtonGroup(Panel1);
  radios->addButton(radioOutAsSource);
  radios->addButton(radioToNew);
  edtOutFolder = new QLineEdit(Panel1);
  edtOutFolder->setObjectName("edtOutFolder");
  edtOutFolder->setMinimumWidth(120);
  {
    // Disabled, the edit takes the buttons' face colour, as the design has it.
    QPalette palette = edtOutFolder->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base,
                     palette.color(QPalette::Active, QPalette::Button));
    edtOutFolder->setPalette(palette);
  }
  edtOutFolder->setEnabled(false);
  btnChooseOutFolder = new QPushButton("Choose", Panel1);
  btnChooseOutFolder->setObjectName("btnChooseOutFolder");
  btnChooseOutFolder->setEnabled(false);
  btnOpenOutFolder = new QPushButton("Open", Panel1);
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
  column->addWidget(Panel1);

  setCentralWidget(central);

  // Panel 0 shows the hint of what is under the mouse, panel 1 the file
  // that plays.
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setObjectName("StatusPanel0");
  StatusPanel0->setTextFormat(Qt::PlainText);
  StatusPanel0->setMinimumWidth(250);
  StatusPanel1 = new QLabel(StatusBar1);
  StatusPanel1->setObjectName("StatusPanel1");
  StatusPanel1->setTextFormat(Qt::PlainText);
  StatusPanel1->setMinimumWidth(50);
  // An empty label would have no height, and the bar would shrink to a line.
  for (QLabel* panel : {StatusPanel0, StatusPanel1})
    panel->setMinimumHeight(panel->fontMetrics().height() + 4);
  StatusBar1->addWidget(StatusPanel0, 0);
  StatusBar1->addWidget(StatusPanel1, 1);
  setStatusBar(StatusBar1);
}

void TMainForm::CreateMenus() {
  auto action = [this](QWidget* menu, const char* name, const char* text,
                       QKeySequence key = QKeySequence(), const char* hint = nullptr) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) {
      a->setShortcut(key);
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
  AddFolder1 = action(file, "AddFolder1", "Add &Folder");
  N3 = action(file, "N3", "&Remove");
  ClearC1 = action(file, "ClearC1", "&Clear");
  file->addSeparator();
  Convert1 = action(file, "Convert1", "Conver&t");
  file->addSeparator();
  miExit = action(file, "miExit", "E&xit");

  QMenu* equalizer = bar->addMenu("&Equalizer");
  equalizer->setObjectName("Equalizer1");
  Zeroall1 = action(equalizer, "Zeroall1", "&Zero all");
  equalizer->addSeparator();
  Load1 = action(equalizer, "Load1", "&Load");
  Save1 = action(equalizer, "Save1", "&Save ");
  equalizer->addSeparator();
  ImportCorrection1 =
      action(equalizer, "ImportCorrection1", "&Import Correction...", QKeySequence(),
             "Fit a published headphone or room correction to the equalizer");
  SetPreampHeadroom1 =
      action(equalizer, "SetPreampHeadroom1", "Set Preamp for &Headroom", QKeySequence(),
             "Lower the preamp until the equalizer no longer rises above 0 dB");

  QMenu* playback = bar->addMenu("&Playback");
  playback->setObjectName("Playback1");
  miPlay1 = action(playback, "miPlay1", "&Play", QKeySequence(Qt::Key_F2));
  miPause1 = action(playback, "miPause1", "P&ause", QKeySequence(Qt::Key_F3));
  miStop1 = action(playback, "miStop1", "&Stop", QKeySequence(Qt::Key_F4));
  playback->addSeparator();
  miRewind1 = action(playback, "miRewind1", "Rewind", QKeySequence(Qt::Key_F5), "Rewind 5 seconds");
  miForward1 =
      action(playback, "miForward1", "Forward", QKeySequence(Qt::Key_F6), "Forward 5 seconds");

  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  miOnlineManual1 = action(help, "miOnlineManual1", "&Online Manual", QKeySequence(Qt::Key_F1));
  help->addSeparator();
  miAbout = action(help, "miAbout", "&About");

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  pmiPlay1 = action(PopupMenu1, "pmiPlay1", "Play");
  PopupMenu1->addSeparator();
  pmiRemove1 = action(PopupMenu1, "pmiRemove1", "Remove");
  pmiClear1 = action(PopupMenu1, "pmiClear1", "Clear");
  PopupMenu1->addSeparator();
  pmiConvertselectedfiles1 =
      action(PopupMenu1, "pmiConvertselectedfiles1", "Convert Selected Files");
  pmiConvertall1 = action(PopupMenu1, "pmiConvertall1", "Convert All Files");
}

void TMainForm::ConnectHandlers() {
  auto onClick = [this](auto* control, auto handler) {
    connect(control, &std::remove_pointer_t<decltype(control)>::clicked, this,
            [this, handler] { Run([&] { handler(); }); });
  };
  auto onTrigger = [this](QAction* action, auto handler) {
    connect(action, &QAction::triggered, this, [this, handler] { Run([&] { handler(); }); });
  };
  onClick(btnAddFile, [this] { AddFilesFromDialog(); });
  onClick(btnAddFolder, [this] { btnAddFolderClick(); });
  onClick(btnRemove, [this] { RemoveSelectedFiles(); });
  onClick(btnClear, [this] { ClearFiles(); });
  onTrigger(miAddFile, [this] { AddFilesFromDialog(); });
  onTrigger(AddFolder1, [this] { btnAddFolderClick(); });
  onTrigger(N3, [this] { RemoveSelectedFiles(); });
  onTrigger(ClearC1, [this] { ClearFiles(); });
  onTrigger(Convert1, [this] { Convert1Click(); });
  onTrigger(miExit, [this] { close(); });
  onTrigger(Zeroall1, [this] { EqFrame1->ZeroAll(); });
  onTrigger(Load1, [this] { EqFrame1->LoadConfig(); });
  onTrigger(Save1, [this] { EqFrame1->SaveConfig(); });
  onTrigger(ImportCorrection1, [this] { EqFrame1->ImportCorrection(); });
  onTrigger(SetPreampHeadroom1, [this] { EqFrame1->SetPreampForHeadroom(); });
  onTrigger(miPlay1, [this] { PlaySelected(); });
  onTrigger(miPause1, [this] { PausePlayback(); });
  onTrigger(miStop1, [this] { StopPlayback(); });
  onTrigger(miRewind1, [this] { JumpBy(-trackbarPosition->pageStep()); });
  onTrigger(miForward1, [this] { JumpBy(trackbarPosition->pageStep()); });
  onTrigger(miOnlineManual1, [this] { miOnlineManual1Click(); });
  onTrigger(miAbout, [this] { miAboutClick(); });
  onTrigger(pmiPlay1, [this] { PlaySelected(); });
  onTrigger(pmiRemove1, [this] { RemoveSelectedFiles(); });
  onTrigger(pmiClear1, [this] { ClearFiles(); });
  onTrigger(pmiConvertselectedfiles1, [this] { pmiConvertselectedfiles1Click(); });
  onTrigger(pmiConvertall1, [this] { pmiConvertall1Click(); });

  onClick(btnPlay, [this] { btnPlayClick(); });
  onClick(btnPause, [this] { btnPlayClick(); });
  onClick(btnStop, [this] { StopPlayback(); });
  onClick(btnConvert, [this] { btnConvertClick(); });
  onClick(btnOptions, [this] { btnOptionsClick(); });
  onClick(radioOutAsSource, [this] { radioOutAsSourceClick(); });
  onClick(radioToNew, [this] { radioOutAsSourceClick(); });
  onClick(btnChooseOutFolder, [this] { btnChooseOutFolderClick(); });
  onClick(btnOpenOutFolder, [this] { btnOpenOutFolderClick(); });
  connect(edtOutFolder, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!HasLineBreak(text)) FOutFolderText = text;
  });
  connect(edtOutFolder, &QLineEdit::textEdited, this,
          [this](const QString& text) { Run([&] { edtOutFolderEdited(text); }); });

  connect(Timer1, &QTimer::timeout, this, [this] { Run([&] { UpdatePosition(); }); });
  connect(trackbarPosition, &QSlider::valueChanged, this,
          [this] { Run([&] { trackbarPositionChange(); }); });
  trackbarPosition->installEventFilter(this);

  auto* list = static_cast<TSourceListView*>(lvSourceFile);
  list->OnEnter = [this] { Run([&] { lvSourceFileKeyPress(); }); };
  list->OnDblClick = [this] { Run([&] { lvSourceFileDblClick(); }); };
  // Any change of a row's selection makes Play available.
  connect(lvSourceFile->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { btnPlay->setEnabled(true); });
  connect(lvSourceFile, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenu1->popup(lvSourceFile->viewport()->mapToGlobal(at));
  });
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

void TMainForm::InitAudioEngine() {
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

void TMainForm::AdjustLayoutForWindowsVersion() {
  // The layouts size the play group and the list to the window already.
  Step("AdjustLayoutForWindowsVersion");
}

void TMainForm::InitTaskbarProgress() {
  // Every desktop this runs on can have the display (Qt 6 needs Windows 10);
  // whether it is there is the desktop's answer.
  Step("InitTaskbarProgress");
  SetTaskbarWindow(this);
  CreateTaskbarList();
}

void TMainForm::showEvent(QShowEvent* event) {
  setWindowTitle(Q(kAppTitle));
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
  resize(size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimumSize()));
  QRect client(QPoint(), size());
  client.moveCenter(area.center());
  client.moveLeft(std::max(client.left(), area.left() + frame.left()));
  client.moveTop(std::max(client.top(), area.top() + frame.top()));
  move(client.topLeft());
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (DeferCloseForRun()) {
    event->ignore();
    return;
  }
  if (FAdditionRunning) {
    // A close that comes while a scan handles events ends the scan first;
    // the window closes once the scan has unwound.
    FCloseRequested = true;
    event->ignore();
    return;
  }
  if (!FShutDown) Shutdown();
  event->accept();
}

void TMainForm::Shutdown() {
  FShutDown = true;
  Step("SaveSettings");
  SaveSettings();
  Step("Shutdown");
  Timer1->stop();
  FEngine.Shutdown();  // no end notification runs after this
  FSoundOutput = false;
  if (FPlayer) {
    FPlayer->Stop();
    FPlayer->OnPlayEnd = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Settings

void TMainForm::LoadSettings() {
  Step("LoadSettings");
  // Each step on its own: a value that cannot be read is shown and the
  // later steps still run, so that a close never writes back an emptied
  // list or equalizer.
  Run([&] {
    Step("OutputFormatNames");
    cbOutputFormat->clear();
    for (const char* name : OutputFormatNames) cbOutputFormat->addItem(name);
  });
  Run([&] {
    Step("Configuration");
    Configuration.reset();
    Configuration = FSetup.SettingsFile.empty()
                        ? std::make_unique<TConfiguration>()
                        : std::make_unique<TConfiguration>(FSetup.SettingsFile);
  });
  if (!Configuration) return;
  Run([&] {
    Step("ReadEqualizer");
    int preamp = 0;
    TEqGains gains{};
    Configuration->ReadEqualizer(preamp, gains);
    EqFrame1->SetPreamp(preamp);
    EqFrame1->SetBandGains(gains);
  });
  Run([&] {
    Step("ReadOutputFormat");
    cbOutputFormat->setCurrentIndex(Configuration->ReadOutputFormat());
  });
  try {
    Step("ReadFileList");
    std::vector<std::string> files;
    Configuration->ReadFileList(files);
    TUpdatesSuspended suspended(lvSourceFile);
    // Probed several at once (each opened and freed on its own, as
    // AddSourceFile does), added silently in the stored order.
    const std::vector<TProbeOutcome> probes = ProbeFiles(files, FEngine.SampleFormatFlag());
    std::vector<TSourceEntry> rows;
    rows.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      if (const auto& probe = probes[i].Probe)
        rows.push_back({std::move(files[i]), FormatDuration(probe->Seconds),
                        static_cast<std::int64_t>(probe->Bytes)});
    FSourceList->Append(std::move(rows));
    FitNumberColumn();
  } catch (...) {
    // The list step ends quietly; the rows added so far stay.
  }
  Run([&] {
    Step("ReadDirAsSource");
    const bool asSource = Configuration->ReadDirAsSource();
    radioOutAsSource->setChecked(asSource);
    radioToNew->setChecked(!asSource);
  });
  Run([&] {
    Step("ReadDir");
    edtOutFolder->setText(Q(Configuration->ReadDir()));
  });
  Run([&] {
    Step("radioOutAsSourceClick");
    radioOutAsSourceClick();
  });
}

void TMainForm::SaveSettings() {
  if (!Configuration) return;
  // Three groups; a failure ends only its own group, silently.
  try {
    std::vector<std::string> files;
    GetSourceFiles(files, true);
    Configuration->WriteFileList(files);
  } catch (...) {
  }
  try {
    TEqGains gains{};
    EqFrame1->GetBandGains(gains);
    Configuration->WriteEqualizer(EqFrame1->GetPreamp(), gains);
  } catch (...) {
  }
  try {
    Configuration->WriteOutputFormat(GetOutputFormat());
    Configuration->WriteDirAsSource(radioOutAsSource->isChecked());
    Configuration->WriteDir(edtOutFolder->text().toStdString());
    Configuration->Save();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Source list

QModelIndex TMainForm::RowIndex(int index) const {
  if (index < 0 || index >= RowCount()) return {};
  return FSourceList->index(index, 0);
}

const TSourceList& TMainForm::SourceList() const { return FSourceList->List(); }

int TMainForm::RowCount() const { return FSourceList->rowCount(); }

std::vector<std::size_t> TMainForm::SelectedRows() const {
  std::vector<std::size_t> rows;
  // Whole rows are selected: each range covers all columns.
  for (const QItemSelectionRange& range : lvSourceFile->selectionModel()->selection())
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(static_cast<std::size_t>(r));
  return SourceList().InListOrder(std::move(rows));
}

int TMainForm::FocusedRow() const {
  const QModelIndex current = lvSourceFile->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TMainForm::FocusRow(int index) {
  const QModelIndex row = RowIndex(index);
  if (row.isValid())
    lvSourceFile->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::SelectRow(int Row) {
  const QModelIndex row = RowIndex(Row);
  if (!row.isValid()) return;
  FocusRow(Row);
  lvSourceFile->scrollTo(row);
}

void TMainForm::AddSourceFile(const std::string& FileName, bool Silent) {
  TFileProbe probe;
  try {
    probe = ProbeFile(FileName, FEngine.SampleFormatFlag());
  } catch (const std::exception& e) {
    if (!Silent)
      FServices.ShowWarning("Error occur while open file",
                            "Error occur while open file:\n\n" + FileName + "\n\n" + e.what());
    return;
  }
  AddFileItem(FileName, FormatDuration(probe.Seconds), static_cast<std::int64_t>(probe.Bytes));
}

void TMainForm::AddFileItem(const std::string& FileName, const std::string& Duration,
                            std::int64_t ByteLength) {
  std::vector<TSourceEntry> row;
  row.push_back({FileName, Duration, ByteLength});
  FSourceList->Append(std::move(row));
}

void TMainForm::RenumberItems(int FirstIndex) { FSourceList->Renumber(FirstIndex); }

void TMainForm::AddFilesFromDialog() {
  if (FAdditionRunning) return;
  const std::vector<std::string> files =
      FServices.GetOpenFileNames("", QtFileFilter(kAddFilesFilter));
  if (files.empty()) return;
  {
    TUpdatesSuspended suspended(lvSourceFile);
    for (const std::string& file : files) AddSourceFile(file, false);
    FitNumberColumn();
  }
  if (FocusedRow() < 0 && RowCount() > 0) {
    FocusRow(0);
    lvSourceFile->setFocus();
  }
}

void TMainForm::RemoveSelectedFiles() {
  if (FAdditionRunning) return;
  std::vector<std::size_t> selected = SelectedRows();
  const int focused = FocusedRow();
  if (selected.empty()) {
    if (focused < 0) return;
    selected = {static_cast<std::size_t>(focused)};
  }
  // The focus stays on its row, or moves to the next row that stays (the
  // last one when none follows).
  int nextFocus = -1;
  if (focused >= 0) {
    const auto before =
        std::lower_bound(selected.begin(), selected.end(), static_cast<std::size_t>(focused));
    const bool gone = before != selected.end() && *before == static_cast<std::size_t>(focused);
    nextFocus = focused - static_cast<int>(before - selected.begin());
    const int left = RowCount() - static_cast<int>(selected.size());
    if (gone && nextFocus >= left) nextFocus = left - 1;
  }
  {
    TUpdatesSuspended suspended(lvSourceFile);
    FSourceList->Remove(std::move(selected));
    if (nextFocus >= 0)
      lvSourceFile->selectionModel()->setCurrentIndex(RowIndex(nextFocus),
                                                      QItemSelectionModel::NoUpdate);
  }
  RenumberItems(0);
}

void TMainForm::ClearFiles() {
  if (FAdditionRunning) return;
  FSourceList->Clear();
}

std::string TMainForm::GetItemFileName(int index) const { return SourceList().PathAt(index); }

void TMainForm::GetSourceFiles(std::vector<std::string>& List, bool All) const {
  std::vector<std::string> paths = All ? SourceList().Paths() : SourceList().Paths(SelectedRows());
  List.insert(List.end(), std::make_move_iterator(paths.begin()),
              std::make_move_iterator(paths.end()));
}

std::vector<std::int64_t> TMainForm::GetSourceByteLengths(bool All) const {
  return All ? SourceList().ByteLengths() : SourceList().ByteLengths(SelectedRows());
}

void TMainForm::lvSourceFileKeyPress() {
  if (RowCount() == 0) return;
  StopPlayback();
  PlaySelected();
}

void TMainForm::lvSourceFileDblClick() {
  if (!lvSourceFile->selectionModel()->hasSelection()) return;
  StopPlayback();
  btnPlayClick();
}

// ---------------------------------------------------------------------------
// Transport

void TMainForm::SetTimeLabelsEnabled(bool Enabled) {
  for (QLabel* label : {lbPlayTimeCurrent, lbSlash, lbPlayTimeTotal}) label->setEnabled(Enabled);
  if (!Enabled) {
    lbPlayTimeCurrent->setText("00:00");
    lbPlayTimeTotal->setText("00:00");
  }
}

void TMainForm::SetPlayState(TPlayState State) {
  FPlayState = State;
  SetTimeLabelsEnabled(State != psStopped);
  btnPlay->setVisible(State != psPlaying);
  btnPause->setVisible(State == psPlaying);
  btnStop->setEnabled(State != psStopped);
  trackbarPosition->setEnabled(State != psStopped);
  if (State == psStopped) {
    trackbarPosition->setValue(0);
    SetPlayingPanel("");
  }
  emit TransportChanged();
}

void TMainForm::SetPlayingPanel(const std::string& text) { StatusPanel1->setText(Q(text)); }

void TMainForm::PlaySelected() {
  FDragging = false;
  if (RowCount() == 0) return;
  if (FocusedRow() < 0) FocusRow(0);
  const int index = FocusedRow();
  if (index < 0) {
    FServices.ShowWarning("No file selected", "Please select a file from file list");
    return;
  }
  const std::string path = GetItemFileName(index);
  SetPlayState(psPlaying);
  try {
    if (FPlayer->GetFileName() != path) {
      FPlayIndex = index;
      FPlayer->OpenFile(path);
      trackbarPosition->setMaximum(static_cast<int>(std::trunc(FPlayer->GetLength())));
      trackbarPosition->setValue(0);
      UpdatePosition();
    }
    FPlayer->Play();
    Timer1->start();
  } catch (...) {
    SetPlayState(psStopped);
    throw;
  }
  const std::string name = FPlayer->GetFileName();
  SetPlayingPanel(">>  " + name.substr(NamePartStart(name)));
  emit TransportChanged();
}

void TMainForm::PlayRow(int index) {
  if (!RowIndex(index).isValid()) return;
  StopPlayback();
  FocusRow(index);
  PlaySelected();
}

void TMainForm::SeekTo(double Seconds) {
  if (!trackbarPosition->isEnabled()) return;
  const int target = std::clamp(static_cast<int>(std::trunc(Seconds)), 0,
                                std::max(0, trackbarPosition->maximum()));
  FPlayer->SetPosition(static_cast<DWORD>(target));
  trackbarPosition->setValue(target);
  lbPlayTimeCurrent->setText(Q(FormatDuration(target)));
  emit PositionJumped();
}

void TMainForm::PausePlayback() {
  FDragging = false;
  FPlayer->Pause();
  if (FPlayer->IsActive()) SetPlayState(psPaused);
}

void TMainForm::StopPlayback() {
  FDragging = false;
  FPlayer->Stop();
  SetPlayState(psStopped);
}

void TMainForm::btnPlayClick() {
  if (FPlayer->IsPlaying())
    PausePlayback();
  else
    PlaySelected();
}

void TMainForm::UpdatePosition() {
  const double seconds = FPlayer->GetPosition();
  if (seconds > 0) {
    const int whole = static_cast<int>(std::trunc(seconds));
    trackbarPosition->setValue(FPlayer->IsActive() ? whole : 0);
    lbPlayTimeCurrent->setText(Q(FormatDuration(whole)));
  } else {
    trackbarPosition->setValue(0);
  }
  if (trackbarPosition->maximum() > 0 && FPlayer->IsActive())
    lbPlayTimeTotal->setText(Q(FormatDuration(trackbarPosition->maximum())));
}

void TMainForm::JumpBy(int seconds) {
  if (!trackbarPosition->isEnabled()) return;
  const int target = std::max(0, trackbarPosition->value() + seconds);
  FPlayer->SetPosition(static_cast<DWORD>(target));
  trackbarPosition->setValue(target);
  emit PositionJumped();
}

void TMainForm::trackbarPositionMouseDown() {
  FDragging = true;
  Timer1->stop();
}

void TMainForm::trackbarPositionMouseUp() {
  FDragging = false;
  if (trackbarPosition->value() >= 0)
    FPlayer->SetPosition(static_cast<DWORD>(trackbarPosition->value()));
  Timer1->start();
  emit PositionJumped();
}

void TMainForm::trackbarPositionChange() {
  if (FDragging) lbPlayTimeCurrent->setText(Q(FormatDuration(trackbarPosition->value())));
}

void TMainForm::trackbarPositionKeyDown() {
  if (!FDragging) Timer1->stop();
}

void TMainForm::trackbarPositionKeyUp() {
  if (FDragging) return;
  if (trackbarPosition->value() >= 0)
    FPlayer->SetPosition(static_cast<DWORD>(trackbarPosition->value()));
  Timer1->start();
  emit PositionJumped();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != trackbarPosition || !trackbarPosition->isEnabled())
    return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Only the left button seeks; the others do nothing at all.
      if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return true;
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

void TMainForm::PlayerEnded(TPlayer& /*Sender*/, HSTREAM Ended) {
  // The layer's notification thread: no widget, no timer, only a post.
  QMetaObject::invokeMethod(
      this, [this, Ended] { Run([&] { WMPlayEnd(Ended); }); }, Qt::QueuedConnection);
}

void TMainForm::WMPlayEnd(HSTREAM Ended) {
  // Posted before the user stopped or moved on: not the open stream's end.
  if (FShutDown || Ended == 0 || Ended != FPlayer->Channel()) return;
  Timer1->stop();
  UpdatePosition();
  const int next = FPlayIndex + 1;
  if (next > RowCount() - 1) {
    SetPlayState(psStopped);
    return;
  }
  lvSourceFile->clearSelection();
  FocusRow(next);
  PlaySelected();
}

// ---------------------------------------------------------------------------
// Equalizer panel events, passed on to the player

void TMainForm::EqFrameEqChange(QObject* /*Sender*/, int Index, int Gain) {
  Run([&] {
    Step("SetEqGain " + std::to_string(Index) + " " + std::to_string(Gain));
    if (FPlayer) FPlayer->SetEqGain(Index, Gain);
  });
}

void TMainForm::EqFrameEqStatusChanged(QObject* /*Sender*/, bool EqEnabled) {
  Run([&] {
    Step(EqEnabled ? "SetEqEnabled 1" : "SetEqEnabled 0");
    if (FPlayer) FPlayer->SetEqEnabled(EqEnabled);
  });
}

void TMainForm::EqFramePreampChanged(QObject* /*Sender*/, int Gain) {
  Run([&] {
    Step("SetPreamp " + std::to_string(Gain));
    if (FPlayer) FPlayer->SetPreamp(static_cast<float>(Gain));
  });
}

// ---------------------------------------------------------------------------
// Output choices

int TMainForm::GetOutputFormat() const {
  // No selection, or an index the table does not have, is FLAC.
  return OutputFormatNumber(OutputFormatFromNumber(cbOutputFormat->currentIndex()));
}

bool TMainForm::OutputToSourceFolder() const { return radioOutAsSource->isChecked(); }

std::string TMainForm::OutputFolder() const { return edtOutFolder->text().toStdString(); }

void TMainForm::radioOutAsSourceClick() {
  const bool toFolder = radioToNew->isChecked();
  edtOutFolder->setEnabled(toFolder);
  btnChooseOutFolder->setEnabled(toFolder);
  btnOpenOutFolder->setEnabled(toFolder);
}

void TMainForm::btnChooseOutFolderClick() {
  const std::string folder = FServices.GetExistingDirectory(
      "Choose a folder to place new file", edtOutFolder->text().toStdString(), true);
  if (folder.empty() || RefusedOutFolder(Q(folder))) return;
  edtOutFolder->setText(Q(folder));
}

void TMainForm::edtOutFolderEdited(const QString& Text) {
  // The entry is refused whole: the field goes back to what it showed.
  if (RefusedOutFolder(Text)) edtOutFolder->setText(FOutFolderText);
}

bool TMainForm::RefusedOutFolder(const QString& Folder) {
  // A run would make a folder whose name ends in a line break, and the
  // settings file could not keep it.
  if (!HasLineBreak(Folder)) return false;
  FServices.ShowWarning("Illegal folder name",
                        "The output folder can not contain a line break (CR or LF).");
  return true;
}

// ---------------------------------------------------------------------------

bool TMainForm::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    // Hints go to panel 0 only; panel 1 keeps naming the playing file.
    StatusPanel0->setText(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

}  // namespace tonmeld
