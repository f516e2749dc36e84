// The About box: the program's icon, name and version, and links to the
// maker's web site and support mail; and the rules every product link is
// opened by.
#pragma once

#include <QDialog>
#include <string>
#include <string_view>

class QGroupBox;
class QLabel;
class QPushButton;

namespace tonmeld {

class IUiServices;

// The address a product link opens: "http://" put in front unless it has
// the http or https scheme already; unless it holds "s=1", the program's
// version and name added as a query ("?" or "&" + "ver=<version>&p=<name>").
// Empty for an empty link and for a link that does not hold the maker's
// site name: those are not opened.
std::string ProductLinkUrl(std::string_view Link);
// Opens ProductLinkUrl(Link) through the desktop, when there is one. What
// the desktop answers is not reported.
void OpenProductLink(IUiServices& Services, std::string_view Link);
// The support mail with its subject naming the program and its version, as
// a URL.
std::string SupportMailUrl(std::string_view Address);

class TAboutBox final : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(IUiServices& Services, QWidget* Parent = nullptr);

  void lbUrlClick();
  void lbEmailClick();

 private:
  void FormCreate();

  IUiServices& FServices;
  QGroupBox* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* lbProductName = nullptr;
  QLabel* lbVersionTitle = nullptr;
  QLabel* lbVersion = nullptr;
  QLabel* lbUrl = nullptr;
  QLabel* lbEmail = nullptr;
  QPushButton* OKButton = nullptr;
};

}  // namespace tonmeld
