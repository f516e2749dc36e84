// The installed program: `cmake --install` of this build into a fresh
// prefix gives the two programs, the desktop entry and icons, and the
// presets and the guide under share/tonmeld, where both programs find them
// when started from the prefix's bin folder.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/Fixtures.h"
#include "tests/support/Process.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of the presets that come with the program, from their files.
std::set<std::string> ShippedPresetNames() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(TONMELD_SOURCE_DIR) / "data/eq")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("name=", 0) == 0) names.insert(line.substr(5));
    }
  }
  return names;
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new test::TempDir("tonmeld-prefix");
    install_ = new test::ProcessResult(test::RunProgram(
        {"cmake", "--install", TONMELD_BUILD_DIR, "--prefix", prefix_->Path().string()}));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete prefix_;
  }
  void SetUp() override { ASSERT_TRUE(install_->Ok()) << install_->out << install_->err; }

  static fs::path Prefix() { return prefix_->Path(); }

  static test::TempDir* prefix_;
  static test::ProcessResult* install_;
};

test::TempDir* Installed::prefix_ = nullptr;
test::ProcessResult* Installed::install_ = nullptr;

TEST_F(Installed, TheLayout) {
  const fs::path p = Prefix();
  for (const char* program : {"bin/tonmeld", "bin/tonmeld-cli"}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(fs::is_regular_file(p / program));
    EXPECT_NE(fs::status(p / program).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
  for (const char* file :
       {"share/applications/tonmeld.desktop", "share/icons/hicolor/scalable/apps/tonmeld.svg",
        "share/icons/hicolor/16x16/apps/tonmeld.png", "share/icons/hicolor/48x48/apps/tonmeld.png",
        "share/icons/hicolor/256x256/apps/tonmeld.png", "share/tonmeld/help/index.html",
        "share/tonmeld/help/style.css"})
    EXPECT_TRUE(fs::is_regular_file(p / file)) << file;
  std::size_t presets = 0;
  for (const auto& entry : fs::directory_iterator(p / "share/tonmeld/eq"))
    presets += entry.path().extension() == ".eqc";
  EXPECT_EQ(presets, ShippedPresetNames().size());
  // Nothing of the build tree's own beside the programs.
  EXPECT_FALSE(fs::exists(p / "bin/eq"));
  EXPECT_FALSE(fs::exists(p / "bin/help"));
}

TEST_F(Installed, TheDesktopEntryIsValid) {
  const fs::path entry = Prefix() / "share/applications/tonmeld.desktop";
  ASSERT_TRUE(test::ProgramOnPath("desktop-file-validate"))
      << "desktop-file-validate is missing (Debian package desktop-file-utils)";
  const auto r = test::RunProgram({"desktop-file-validate", entry.string()});
  EXPECT_TRUE(r.Ok()) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // It starts the installed program and names the installed icon.
  const std::string text = test::ReadFile(entry);
  EXPECT_NE(text.find("\nExec=tonmeld %F\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=tonmeld\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(Prefix() / "bin/tonmeld"));
}

// Every page of the guide that the guide links to is installed with it.
TEST_F(Installed, TheGuideHoldsTogether) {
  const fs::path help = Prefix() / "share/tonmeld/help";
  const QRegularExpression link(R"((?:href|src)="([^"#:]+)(#[^"]*)?")");
  std::set<std::string> linked;
  for (const auto& entry : fs::directory_iterator(help)) {
    if (entry.path().extension() != ".html") continue;
    const std::string text = test::ReadFile(entry.path());
    EXPECT_NE(text.find("<title>"), std::string::npos) << entry.path();
    for (auto m = link.globalMatch(QString::fromStdString(text)); m.hasNext();)
      linked.insert(m.next().captured(1).toStdString());
  }
  for (const char* page :
       {"index.html", "list.html", "equalizer.html", "preview.html", "converting.html",
        "naming.html", "tags.html", "options.html", "settings.html", "cli.html"})
    EXPECT_TRUE(linked.count(page)) << page;
  for (const std::string& target : linked)
    EXPECT_TRUE(fs::is_regular_file(help / target)) << target;
}

TEST_F(Installed, TheCommandLineFindsThePresets) {
  const auto r = test::RunProgram({(Prefix() / "bin/tonmeld-cli").string(), "presets"});
  ASSERT_TRUE(r.Ok()) << r.err;
  std::set<std::string> names;
  for (const std::string& line : Lines(r.out)) {
    const std::size_t tab = line.find('\t');
    names.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  EXPECT_EQ(names, ShippedPresetNames());
}

// The window, started from the prefix, offers the installed presets and
// opens the installed guide on F1.
TEST_F(Installed, TheWindowFindsThePresetsAndTheGuide) {
  const fs::path check = Prefix() / "bin/tonmeld-window-check";
  fs::copy_file(test::BinDir() / "tonmeld-window-check", check,
                fs::copy_options::overwrite_existing);
  test::TempDir config("tonmeld-config");
  test::RunOptions options;
  options.environment = {"QT_QPA_PLATFORM=offscreen"};
  const auto r =
      test::RunProgram({check.string(), config.File("Tonmeld/options.ini").string()}, options);
  ASSERT_TRUE(r.Ok()) << r.out << r.err;
  std::set<std::string> presets;
  std::vector<std::string> help;
  for (const std::string& line : Lines(r.out)) {
    if (line.rfind("preset\t", 0) == 0) presets.insert(line.substr(7));
    if (line.rfind("help\t", 0) == 0) help.push_back(line.substr(5));
  }
  EXPECT_EQ(presets, ShippedPresetNames());
  ASSERT_EQ(help.size(), 1u) << r.out;
  EXPECT_EQ(QUrl(QString::fromStdString(help[0])).toLocalFile().toStdString(),
            (Prefix() / "share/tonmeld/help/index.html").string());
}

}  // namespace
}  // namespace tonmeld
