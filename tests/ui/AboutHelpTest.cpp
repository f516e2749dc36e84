// The About box and its links, the user guide on F1, and the output
// folder's Open: what reaches the desktop, caught by URL handlers that the
// tests install in place of the desktop's own.
#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <filesystem>

#include "common/AppInfo.h"
#include "common/Paths.h"
#include "tests/ui/DesktopFixture.h"
#include "tests/ui/ModalDialog.h"
#include "ui/AboutUnit.h"

namespace tonmeld::test {

// Takes the URLs that would go to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  explicit UrlCatcher(std::initializer_list<const char*> schemes) {
    for (const char* scheme : schemes) {
      QDesktopServices::setUrlHandler(scheme, this, "Open");
      schemes_.push_back(scheme);
    }
  }
  ~UrlCatcher() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  std::vector<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }

 private:
  std::vector<QString> schemes_;
};

namespace {

namespace fs = std::filesystem;

TEST(ProductLink, TheAddressOpened) {
  const struct {
    const char* link;
    const char* opened;  // "": not opened
  } cases[] = {
      {"", ""},
      {"www.tonmeld.example", "http://www.tonmeld.example?ver=1.1&p=Tonmeld"},
      {"www.tonmeld.example/buy?id=7", "http://www.tonmeld.example/buy?id=7&ver=1.1&p=Tonmeld"},
      {"HTTP://www.tonmeld.example/", "HTTP://www.tonmeld.example/?ver=1.1&p=Tonmeld"},
      // An address with its own secure scheme gets no second one.
      {"https://www.tonmeld.example/help", "https://www.tonmeld.example/help?ver=1.1&p=Tonmeld"},
      {"Https://WWW.TONMELD.EXAMPLE", "Https://WWW.TONMELD.EXAMPLE?ver=1.1&p=Tonmeld"},
      // "s=1" keeps the address as stored, apart from the scheme.
      {"www.tonmeld.example/reg?s=1", "http://www.tonmeld.example/reg?s=1"},
      {"www.tonmeld.example/reg?S=1&x=2", "http://www.tonmeld.example/reg?S=1&x=2"},
      // Other sites are not opened.
      {"www.elsewhere.example", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProductLinkUrl(c.link), c.opened) << c.link;
}

TEST(AboutBox, ShowsTheProgramAndItsLinks) {
  FakeUiServices ui;
  TAboutBox box(ui);
  EXPECT_EQ(box.windowTitle().toStdString(), "About");
  const std::pair<const char*, const char*> texts[] = {
      {"lbProductName", "Tonmeld"},
      {"lbVersion", "1.1"},
      {"lbUrl", "www.tonmeld.example"},
      {"lbEmail", "support@tonmeld.example"},
      {"OKButton", "OK"},
  };
  for (const auto& [name, text] : texts) {
    QObject* control = box.findChild<QObject*>(name);
    ASSERT_NE(control, nullptr) << name;
    EXPECT_EQ(control->property("text").toString().toStdString(), text) << name;
  }
  const QList<QLabel*> labels = box.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [](const QLabel* l) { return l->text() == "Version:"; }));
  EXPECT_TRUE(box.findChild<QPushButton*>("OKButton")->isDefault());

  auto* icon = box.findChild<QLabel*>("ProgramIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->size(), QSize(48, 48));
  ASSERT_FALSE(icon->pixmap().isNull());
  // The program's own picture, not an empty one.
  const QImage picture = icon->pixmap().toImage();
  EXPECT_EQ(picture.size(), QSize(48, 48));
  EXPECT_NE(picture.pixelColor(24, 24).alpha(), 0);

  for (const char* name : {"lbUrl", "lbEmail"}) {
    SCOPED_TRACE(name);
    auto* link = box.findChild<QLabel*>(name);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->font().pixelSize(), 13);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  }
}

// The links reach the desktop's URL handling as the desktop would see them.
TEST(AboutBox, TheLinksOpenTheSiteAndAMailWithItsSubject) {
  TQtUiServices services;
  TAboutBox box(services);
  box.show();
  UrlCatcher catcher({"http", "https", "mailto"});
  QTest::mouseClick(box.findChild<QLabel*>("lbUrl"), Qt::LeftButton);
  QTest::mouseClick(box.findChild<QLabel*>("lbUrl"), Qt::RightButton);  // nothing
  QTest::mouseClick(box.findChild<QLabel*>("lbEmail"), Qt::LeftButton);
  ASSERT_EQ(catcher.urls.size(), 2u);
  EXPECT_EQ(catcher.urls[0].toString().toStdString(),
            "http://www.tonmeld.example?ver=1.1&p=Tonmeld");
  const QUrl mail = catcher.urls[1];
  EXPECT_EQ(mail.scheme().toStdString(), "mailto");
  EXPECT_EQ(mail.path().toStdString(), "support@tonmeld.example");
  EXPECT_EQ(QUrlQuery(mail).queryItemValue("subject", QUrl::FullyDecoded).toStdString(),
            "My Question (product=Tonmeld,version=1.1)");
}

// The error box the program's own services show: the application's title,
// the error icon, and the message with a full stop added only when its last
// character sorts after "." in character-code order.
TEST(QtErrorBox, ShowsTheMessageWithAFullStopAfterACharacterAboveIt) {
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"Disk full", "Disk full."},
      {"Done.", "Done."},
      {"Can't open file.(2)", "Can't open file.(2)"},  // ')' sorts before '.'
      {"ends in a dash -", "ends in a dash -"},
      {"a folder/", "a folder/."},  // '/' sorts right after '.'
      {"Caf\xc3\xa9", "Caf\xc3\xa9."},
  };
  TQtUiServices services;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string title, text;
    bool critical = false, plain = false;
    const ModalAnswer answer([&](QWidget& modal) {
      auto* box = qobject_cast<QMessageBox*>(&modal);
      if (!box) return;
      title = box->windowTitle().toStdString();
      text = box->text().toStdString();
      critical = box->icon() == QMessageBox::Critical;
      plain = box->textFormat() == Qt::PlainText;
      box->accept();
    });
    services.ShowError(c.message);
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(text, c.shown);
    EXPECT_EQ(title, "Tonmeld");
    EXPECT_TRUE(critical);
    EXPECT_TRUE(plain);
  }
}

TEST_F(DesktopTest, AboutRunsTheBoxModally) {
  auto window = OpenWith(nullptr);
  bool shown = false;
  const ModalAnswer answer([&](QWidget& modal) {
    shown = &modal == &window->AboutBox();
    if (auto* ok = modal.findChild<QPushButton*>("OKButton")) ok->click();
  });
  Trigger(*window, "miAbout");
  EXPECT_TRUE(shown);
  EXPECT_FALSE(window->AboutBox().isVisible());
}

// F1 opens the guide through the desktop; a guide that is missing, or that
// the desktop will not open, gives the failure message with its full path.
TEST_F(DesktopTest, F1OpensTheGuide) {
  const fs::path guide = dir_.File("guide #1/index.html");
  fs::create_directories(guide.parent_path());
  WriteFile(guide, "<html></html>");
  const struct {
    const char* name;
    fs::path file;
    bool desktopOpens;
    bool message;
  } cases[] = {
      {"the guide is there", guide, true, false},
      {"the guide is missing", dir_.File("none/index.html"), true, true},
      {"the desktop does not open it", guide, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = FakeUiServices();
    ui_.openUrlAnswers.push_back(c.desktopOpens);
    auto window = OpenWith([&](TMainFormSetup& setup) { setup.HelpFile = c.file.string(); });
    Trigger(*window, "miOnlineManual1");
    if (c.message) {
      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].kind, "message");
      EXPECT_EQ(ui_.boxes[0].text, "Open \"" + c.file.string() + "\" failed.");
    } else {
      EXPECT_TRUE(ui_.boxes.empty());
      ASSERT_EQ(ui_.urls.size(), 1u);
      EXPECT_EQ(QUrl(QString::fromStdString(ui_.urls[0])).toLocalFile().toStdString(),
                c.file.string());
    }
  }
}

// Without a test's own guide, F1 opens the guide beside the program.
TEST_F(DesktopTest, F1FindsTheGuideBesideTheProgram) {
  const fs::path expected = ProgramFolder() / "help" / "index.html";
  ASSERT_TRUE(fs::is_regular_file(expected));
  EXPECT_EQ(DefaultHelpFile(), expected.string());
  TQtUiServices services;
  auto window = OpenWith(nullptr, &services);
  UrlCatcher catcher({"file"});
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(&List(*window), Qt::Key_F1);
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(expected.string())));
}

TEST_F(DesktopTest, OpenShowsTheOutputFolder) {
  TQtUiServices services;
  auto window = OpenWith(nullptr, &services);
  UrlCatcher catcher({"file"});
  Find<QRadioButton>(*window, "radioToNew")->click();
  const struct {
    const char* name;
    std::string text;
    std::string opened;  // "": nothing
  } cases[] = {
      {"a folder with unusual characters", dir_.File("out #1 %20").string(),
       dir_.File("out #1 %20").string()},
      {"a relative folder", "rel", (fs::current_path() / "rel").string()},
      {"no folder", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    catcher.urls.clear();
    Find<QLineEdit>(*window, "edtOutFolder")->setText(QString::fromStdString(c.text));
    Find<QPushButton>(*window, "btnOpenOutFolder")->click();
    if (c.opened.empty()) {
      EXPECT_TRUE(catcher.urls.empty());
    } else {
      ASSERT_EQ(catcher.urls.size(), 1u);
      EXPECT_EQ(catcher.urls[0].toLocalFile().toStdString(), c.opened);
    }
  }
}

}  // namespace
// The window opens inside the screen's available area with room above it
// for a title bar, however small the screen (the offscreen screen is
// 800 x 600, lower than the window would like to be).
TEST_F(DesktopTest, TheWindowOpensWithinTheScreensAvailableArea) {
  auto window = OpenWith(nullptr);
  window->show();
  const QRect area = window->screen()->availableGeometry();
  const QRect client = window->geometry();
  EXPECT_GE(client.top(), area.top() + 20) << client.top();
  EXPECT_GE(client.left(), area.left());
  EXPECT_LE(client.bottom(), area.bottom()) << client.bottom();
  EXPECT_LE(client.right(), area.right());
  EXPECT_GE(client.width(), window->minimumWidth());
  EXPECT_GE(client.height(), window->minimumHeight());
  window->close();
}

}  // namespace tonmeld::test

#include "AboutHelpTest.moc"
