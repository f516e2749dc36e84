/*
 * Builds a fixed-size dialog showing the program's name, version and icon, and turns its two link
 * labels into addresses handed to the desktop. The constructor creates the widgets, FormCreate
 * fills in their texts, and only then is the size fixed. A click on a link runs its handler
 * through Guarded; the handler reads the address back from the label's own text, so what is shown
 * is also what is opened. Web links pass through ProductLinkUrl, where an empty result means
 * nothing is opened, while mail links go straight to OpenUrl.
 */
#include "ui/AboutUnit.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <functional>

#include "common/AppInfo.h"
#include "common/Text.h"
#include "ui/DialogFlags.h"
#include "ui/UiServices.h"

namespace tonmeld {

namespace {

// The length is passed explicitly, so the view need not end in a null character.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Only the text is lowered, so the prefix must be given in lower case or it can never match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

// Both sides are lowered here, so the part may be given in any case.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  return AsciiLower(text).find(AsciiLower(part)) != std::string::npos;
}

// A label that answers a left click: the About box's links.
class TLinkLabel final : public QLabel {
 public:
  // The callback may be empty; the release handler tests it before calling.
  TLinkLabel(QWidget* parent, std::function<void()> onClick)
      : QLabel(parent), FOnClick(std::move(onClick)) {
    // Plain text keeps the label from reading its content as markup, so text() is exactly what the
    // user sees.
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont f("Tahoma");
    f.setPixelSize(13);
    f.setUnderline(true);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    setPalette(p);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QLabel::mouseReleaseEvent(event);
    // The release must still lie inside the label, so pressing, dragging off and letting go
    // cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        FOnClick)
      FOnClick();
  }

 private:
  std::function<void()> FOnClick;
};

}  // namespace

std::string ProductLinkUrl(std::string_view Link) {
  if (Link.empty()) return {};
  std::string url(Link);
  // An address that names its scheme keeps it; any other is a web address.
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://"))
    url = "http://" + url;
  // With no "?" yet, "host/a" gains "?ver=...&p=..."; "host/a?x=2" already has a query and gains
  // "&ver=...&p=...".
  if (!ContainsNoCase(url, "s=1")) {
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "ver=";
    url += AppVersion();
    url += "&p=";
    url += kAppTitle;
  }
  // The site name is looked for in any letter case, and without it the caller gets an empty
  // string.
  if (!ContainsNoCase(url, kMakerSiteName)) return {};
  return url;
}

void OpenProductLink(IUiServices& Services, std::string_view Link) {
  const std::string url = ProductLinkUrl(Link);
  if (!url.empty()) Services.OpenUrl(url);
}

std::string SupportMailUrl(std::string_view Address) {
  QUrl url("mailto:" + Q(Address));
  QUrlQuery query;
  // The subject is added as plain text; FullyEncoded below escapes it, so its spaces become %20.
  query.addQueryItem("subject",
                     "My Question (product=" + Q(kAppTitle) + ",version=" + Q(AppVersion()) + ")");
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded).toStdString();
}

// Services is kept by reference and must outlive the dialog. The widgets belong to their Qt
// parents, which delete them, so the raw pointers are never freed here.
TAboutBox::TAboutBox(IUiServices& Services, QWidget* Parent)
    : QDialog(Parent, kFixedDialogFlags), FServices(Services) {
  setObjectName("AboutBox");
  setWindowTitle("About");

  Panel1 = new QGroupBox(this);
  Panel1->setObjectName("AboutPanel");
  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setFixedSize(48, 48);
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setAttribute(Qt::WA_TranslucentBackground);
  QPixmap icon(":/icons/tonmeld-48.png");
  // Falls back to the window's icon when the resource can't be loaded.
  if (icon.isNull()) icon = windowIcon().pixmap(48, 48);
  ProgramIcon->setPixmap(icon);

  lbProductName = new QLabel(Panel1);
  lbProductName->setObjectName("lbProductName");
  lbProductName->setTextFormat(Qt::PlainText);
  QFont title = lbProductName->font();
  title.setBold(true);
  // Scales from the default font, so 10 pt becomes 14 pt.
  title.setPointSizeF(title.pointSizeF() * 1.4);
  lbProductName->setFont(title);
  lbVersionTitle = new QLabel("Version:", Panel1);
  lbVersionTitle->setObjectName("Label1");
  lbVersion = new QLabel(Panel1);
  lbVersion->setObjectName("lbVersion");
  lbVersion->setTextFormat(Qt::PlainText);
  lbUrl = new TLinkLabel(Panel1, [this] { Guarded(FServices, [this] { lbUrlClick(); }); });
  lbUrl->setObjectName("lbUrl");
  lbEmail = new TLinkLabel(Panel1, [this] { Guarded(FServices, [this] { lbEmailClick(); }); });
  lbEmail->setObjectName("lbEmail");

  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(12, 12, 16, 12);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(6);
  // The icon spans all four text rows in column 0, while column 2 takes the spare width.
  grid->addWidget(ProgramIcon, 0, 0, 4, 1, Qt::AlignTop);
  grid->addWidget(lbProductName, 0, 1, 1, 2);
  grid->addWidget(lbVersionTitle, 1, 1);
  grid->addWidget(lbVersion, 1, 2);
  grid->addWidget(lbUrl, 2, 1, 1, 2);
  grid->addWidget(lbEmail, 3, 1, 1, 2);
  grid->setColumnStretch(2, 1);

  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  OKButton->setMinimumWidth(75);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  column->addWidget(Panel1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // The texts must be set before the size is fixed, since sizeHint depends on them. A hint of 260
  // by 140 becomes 300 by 140; one 340 wide stays 340.
  FormCreate();
  setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

void TAboutBox::FormCreate() {
  lbProductName->setText(Q(kAppTitle));
  lbUrl->setText(Q(kMakerWebAddress));
  lbEmail->setText(Q(kSupportMailAddress));
  lbVersion->setText(Q(AppVersion()));
}

void TAboutBox::lbUrlClick() { OpenProductLink(FServices, lbUrl->text().toStdString()); }

void TAboutBox::lbEmailClick() { FServices.OpenUrl(SupportMailUrl(lbEmail->text().toStdString())); }

}  // namespace tonmeld
