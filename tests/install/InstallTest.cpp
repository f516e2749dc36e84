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
#include "tests/support/SoundDevice.h"

namespace tonmeld {
namespace {

namespace fs = std::filesystem;

// Splits at '\n' and drops it. A newline at the very end adds no empty line: "a\nb\n" gives two
// lines, and an empty text gives none. A '\r' before the newline stays in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of the presets that come with the program, from their files.
std::set<std::string> ShippedPresetNames() {
  std::set<std::string> names;
  // Reads the source tree and not the prefix, so the expected names do not depend on what the
  // install step copied. The folder is not filtered by extension: the name= line of any file in it
  // counts.
  for (const auto& entry : fs::directory_iterator(fs::path(TONMELD_SOURCE_DIR) / "data/eq")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // getline leaves the '\r' of a CRLF file in the line; the name would carry it into the set
      // and differ from a printed name without it.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // rfind from position 0 can match only at the start, so this is a prefix test. "name=" has
      // five characters: "name=Rock" gives "Rock".
      if (line.rfind("name=", 0) == 0) names.insert(line.substr(5));
    }
  }
  return names;
}

// The installation runs once for the whole suite, and its prefix and result stay in static members
// until the last test is over. The tests share that prefix, so a file one of them adds is there
// for those that run later.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first, because its path is an argument of the install command below.
    prefix_ = new test::TempDir("tonmeld-prefix");
    install_ = new test::ProcessResult(test::RunProgram(
        {"cmake", "--install", TONMELD_BUILD_DIR, "--prefix", prefix_->Path().string()}));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete prefix_;
  }
  // An ASSERT in SetUp keeps the test body from running, so a failed installation shows with its
  // own output in each test instead of as a list of missing files.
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
    // This has to end the test when the file is missing: fs::status then reports perms::unknown,
    // which has every permission bit set, and the execute check below would pass.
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
  // The comparison is a bool, so each .eqc file adds 1 and any other file adds 0.
  for (const auto& entry : fs::directory_iterator(p / "share/tonmeld/eq"))
    presets += entry.path().extension() == ".eqc";
  // Compares a number of files with a number of distinct names. It holds only while each shipped
  // preset has one name= line with a name of its own; two presets sharing a name would make the
  // set smaller than the folder.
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
  // The validator can print warnings and hints and still exit with 0, so silence is asked for as
  // well as a good status.
  EXPECT_EQ(r.out + r.err, "");
  // It starts the installed program and names the installed icon.
  const std::string text = test::ReadFile(entry);
  // The newlines on both sides make this a match of the whole line: neither a TryExec= line nor an
  // Exec= line with further arguments satisfies it.
  EXPECT_NE(text.find("\nExec=tonmeld %F\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=tonmeld\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(Prefix() / "bin/tonmeld"));
}

// Every page of the guide that the guide links to is installed with it.
TEST_F(Installed, TheGuideHoldsTogether) {
  const fs::path help = Prefix() / "share/tonmeld/help";
  // Group 1 is the path, which stops at a quote, '#' or ':'; group 2 takes an anchor.
  // href="tags.html#genre" gives "tags.html". href="#top" has no path and an address with a scheme
  // has a colon, so neither matches.
  const QRegularExpression link(R"((?:href|src)="([^"#:]+)(#[^"]*)?")");
  std::set<std::string> linked;
  for (const auto& entry : fs::directory_iterator(help)) {
    if (entry.path().extension() != ".html") continue;
    const std::string text = test::ReadFile(entry.path());
    EXPECT_NE(text.find("<title>"), std::string::npos) << entry.path();
    for (auto m = link.globalMatch(QString::fromStdString(text)); m.hasNext();)
      linked.insert(m.next().captured(1).toStdString());
  }
  // Checked against the links and not the folder, so a page that is installed but that no page
  // links to fails here. The loop after it goes the other way: each link target, style sheets and
  // images included, must be a file of the guide.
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
    // The name is the second tab-separated field. In "x\tRock\ty" the tabs are at 1 and 6, so
    // substr(2, 4) gives "Rock". Without a second tab the count becomes huge and substr stops at
    // the end of the line; without any tab, npos + 1 wraps to 0 and the whole line is taken.
    const std::size_t tab = line.find('\t');
    names.insert(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  EXPECT_EQ(names, ShippedPresetNames());
}

// The window, started from the prefix, offers the installed presets and
// opens the installed guide on F1.
TEST_F(Installed, TheWindowFindsThePresetsAndTheGuide) {
  // The helper has to run as a copy in the prefix's bin folder, since what is tested is what a
  // program finds from where it lies. The copy stays there for the rest of the suite.
  const fs::path check = Prefix() / "bin/tonmeld-window-check";
  fs::copy_file(test::BinDir() / "tonmeld-window-check", check,
                fs::copy_options::overwrite_existing);
  // The settings file is named in a fresh folder, so the settings of whoever runs the tests have
  // no influence on the window.
  test::TempDir config("tonmeld-config");
  test::RunOptions options;
  options.environment = {"QT_QPA_PLATFORM=offscreen"};
  const auto r =
      test::RunProgram({check.string(), config.File("Tonmeld/options.ini").string()}, options);
  ASSERT_TRUE(r.Ok()) << r.out << r.err;
  std::set<std::string> presets;
  std::vector<std::string> help;
  for (const std::string& line : Lines(r.out)) {
    // The helper marks each line with its kind, and 7 and 5 are the lengths of "preset\t" and
    // "help\t". It also prints "box" lines for message boxes, but then exits with 1, which the
    // check of the result above catches.
    if (line.rfind("preset\t", 0) == 0) presets.insert(line.substr(7));
    if (line.rfind("help\t", 0) == 0) help.push_back(line.substr(5));
  }
  EXPECT_EQ(presets, ShippedPresetNames());
  // An ASSERT, because help[0] is read next. Exactly one entry also means that the action opened
  // the guide once and nothing else.
  ASSERT_EQ(help.size(), 1u) << r.out;
  // The window hands over a URL. toLocalFile drops the scheme and undoes percent escapes, so that
  // it can be compared with a path; for a URL that is not a local file it gives an empty string,
  // and the comparison fails.
  EXPECT_EQ(QUrl(QString::fromStdString(help[0])).toLocalFile().toStdString(),
            (Prefix() / "share/tonmeld/help/index.html").string());
}

// The options a help text names: "-x" and "--long-name" words.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  // The lookbehind refuses a dash that follows a word character or another dash, so "read-only"
  // names no option. A letter must come after the dashes, which leaves out "-1" and ruled lines.
  // "-o, --output=DIR" gives "-o" and "--output".
  const QRegularExpression option(R"((?<![\w-])(--?[A-Za-z][\w-]*))");
  for (auto m = option.globalMatch(QString::fromStdString(text)); m.hasNext();)
    options.insert(m.next().captured(1).toStdString());
  return options;
}

// The help texts of a program: its own and, for the command line, each
// command's.
std::string HelpTexts(const fs::path& program) {
  const auto main = test::RunProgram({program.string(), "--help"});
  // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in a function
  // returning a string. After a failure the function goes on with whatever was printed.
  EXPECT_TRUE(main.Ok()) << program << main.err;
  std::string texts = main.out;
  for (const std::string& line : Lines(main.out)) {
    // A command is a line with exactly two blanks, a lower-case word and another blank: "  convert
    // ..." matches, "  --help" and deeper indented lines do not. Any help line of this shape is
    // run as a command, so the layout of the help matters here. Only one level is followed: the
    // help of eq is read, that of eq import is not.
    const QRegularExpression command(R"(^  ([a-z]+) )");
    const auto m = command.match(QString::fromStdString(line));
    if (!m.hasMatch()) continue;
    const auto r = test::RunProgram({program.string(), m.captured(1).toStdString(), "--help"});
    EXPECT_TRUE(r.Ok()) << line << r.err;
    texts += r.out;
  }
  return texts;
}

// Each manual page is installed compressed, renders without a warning and
// names every option its program's help prints, so the two cannot drift.
TEST_F(Installed, TheManualPagesNameEveryOption) {
  ASSERT_TRUE(test::ProgramOnPath("groff")) << "groff is missing (Debian package groff-base)";
  for (const char* name : {"tonmeld", "tonmeld-cli"}) {
    SCOPED_TRACE(name);
    const fs::path installed = Prefix() / "share/man/man1" / (std::string(name) + ".1.gz");
    ASSERT_TRUE(fs::is_regular_file(installed));
    // With -c the text goes to standard output and the compressed file stays in the prefix as it
    // was installed.
    const auto page = test::RunProgram({"gzip", "-dc", installed.string()});
    ASSERT_TRUE(page.Ok());
    test::TempDir dir("tonmeld-man");
    const fs::path source = dir.File(std::string(name) + ".1");
    test::WriteFile(source, page.out);
    // This run is only for the warnings, which -ww turns on in full. groff can warn and still exit
    // with 0, so the error output has to be empty too.
    const auto checked = test::RunProgram({"groff", "-ww", "-man", "-Tutf8", source.string()});
    EXPECT_TRUE(checked.Ok());
    EXPECT_EQ(checked.err, "");
    // The second run makes text that can be searched. ASCII output gives plain '-' characters, and
    // the options passed on with -P stop the escape sequences and overstriking for bold and
    // underlined text, which would break up an option's name.
    const auto text = test::RunProgram({"groff", "-man", "-Tascii", "-P-cbou", source.string()});
    ASSERT_TRUE(text.Ok()) << text.err;
    const std::set<std::string> documented = OptionsIn(text.out);
    const std::set<std::string> printed = OptionsIn(HelpTexts(Prefix() / "bin" / name));
    // Guards the loop below, which would pass without checking anything if no options were found
    // in the help.
    EXPECT_GT(printed.size(), 1u);
    // Checked in one direction: every printed option must be in the manual page, while the page
    // may name more.
    for (const std::string& option : printed) EXPECT_TRUE(documented.count(option)) << option;
  }
}

// Empty items are left out, so "a;;b;" gives a and b. The result is a set, so lists that differ
// only in order or repetition compare equal.
std::set<std::string> Split(const std::string& list, char separator) {
  std::set<std::string> items;
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, separator);)
    if (!item.empty()) items.insert(item);
  return items;
}

// The software-centre entry is valid and offers what the desktop entry opens.
TEST_F(Installed, TheSoftwareCentreEntryIsValid) {
  ASSERT_TRUE(test::ProgramOnPath("appstreamcli"))
      << "appstreamcli is missing (Debian package appstream)";
  const fs::path metainfo = Prefix() / "share/metainfo/tonmeld.metainfo.xml";
  // --no-net keeps the validator from looking up the entry's addresses, so the result does not
  // depend on a connection.
  const auto r = test::RunProgram({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_TRUE(r.Ok()) << r.out << r.err;
  const std::string text = test::ReadFile(metainfo);
  const QRegularExpression mediatype("<mediatype>([^<]+)</mediatype>");
  std::set<std::string> provided;
  for (auto m = mediatype.globalMatch(QString::fromStdString(text)); m.hasNext();)
    provided.insert(m.next().captured(1).toStdString());
  // Stays empty if the desktop entry has no MimeType= line; the comparison then fails as soon as
  // the metainfo names a type.
  std::string mimeLine;
  for (const std::string& line :
       Lines(test::ReadFile(Prefix() / "share/applications/tonmeld.desktop")))
    if (line.rfind("MimeType=", 0) == 0) mimeLine = line.substr(9);
  EXPECT_EQ(provided, Split(mimeLine, ';'));
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">tonmeld.desktop</launchable>"),
            std::string::npos);
}

// The installed completion, loaded as bash-completion loads it, offers the
// commands, the options of a command, the format names and the presets.
TEST_F(Installed, TheCompletionOffersCommandsOptionsAndValues) {
  const fs::path library = "/usr/share/bash-completion/bash_completion";
  ASSERT_TRUE(fs::exists(library)) << "bash-completion is missing";
  const fs::path completion = Prefix() / "share/bash-completion/completions/tonmeld-cli";
  ASSERT_TRUE(fs::is_regular_file(completion));
  // $1 is the bash-completion library and $2 the completion file. After shift 2 the remaining
  // arguments are the typed words, and the last one is the word being completed: for "tonmeld-cli
  // p", $# is 2 and COMP_CWORD is 1. COMP_POINT puts the cursor at the end of the line.
  const std::string script =
      "source \"$1\"; source \"$2\"; shift 2; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
      " COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; _tonmeld_cli; printf '%s\\n' "
      "\"${COMPREPLY[@]}\"";
  // The "bash" after the script becomes $0, so that the library is $1. The words are passed as
  // arguments and not pasted into the script, so an empty last word survives.
  auto complete = [&](std::vector<std::string> words) {
    std::vector<std::string> argv{
        "bash", "-c", script, "bash", library.string(), completion.string()};
    argv.insert(argv.end(), words.begin(), words.end());
    test::RunOptions options;
    // The prefix's bin comes first, so a tonmeld-cli looked up by name is the installed one even
    // where the system has its own.
    options.environment = {"PATH=" + (Prefix() / "bin").string() + ":/usr/bin:/bin"};
    const auto r = test::RunProgram(argv, options);
    EXPECT_TRUE(r.Ok()) << r.err;
    // With no candidates printf still prints one empty line, so the set then holds "" and is not
    // empty.
    const auto lines = Lines(r.out);
    return std::set<std::string>(lines.begin(), lines.end());
  };
  EXPECT_EQ(complete({"tonmeld-cli", "p"}), (std::set<std::string>{"probe", "presets", "play"}));
  EXPECT_EQ(complete({"tonmeld-cli", "e"}), (std::set<std::string>{"eq"}));
  // An empty last word stands for a cursor after a blank and asks for everything that can follow.
  EXPECT_EQ(complete({"tonmeld-cli", "eq", ""}), (std::set<std::string>{"import", "--help"}));
  EXPECT_EQ(complete({"tonmeld-cli", "eq", "import", "--o"}), (std::set<std::string>{"--output"}));
  EXPECT_EQ(complete({"tonmeld-cli", "convert", "-f", ""}),
            (std::set<std::string>{"flac", "wav", "mp3", "opus", "vorbis", "aac", "alac", "wavpack",
                                   "mp3vbr"}));
  EXPECT_TRUE(complete({"tonmeld-cli", "convert", "--k"}).count("--keep-going"));
  EXPECT_EQ(complete({"tonmeld-cli", "convert", "--bits", ""}),
            (std::set<std::string>{"16", "24", "0"}));
  EXPECT_EQ(complete({"tonmeld-cli", "convert", "--rate", "1"}),
            (std::set<std::string>{"176400", "192000"}));
  EXPECT_TRUE(complete({"tonmeld-cli", "convert", "--eq", ""})
                  .count((Prefix() / "share/tonmeld/eq/rock.eqc").string()));
}

// The Debian package of this build, made once by CPack and unpacked into a
// fresh root: its control fields, and the programs running from the root.
class Packaged : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir("tonmeld-deb");
    // Not compressed: the contents are what is checked, and it is quicker.
    const auto made = test::RunProgram({"cpack", "-G", "DEB", "-B", dir_->Path().string(), "-D",
                                        "CPACK_DEBIAN_COMPRESSION_TYPE=none", "--config",
                                        TONMELD_BUILD_DIR "/CPackConfig.cmake"});
    log_ = new std::string(made.out + made.err);
    // Found by its extension, since CPack also keeps working files in this folder. deb_ stays null
    // when no package was made.
    for (const auto& entry : fs::directory_iterator(dir_->Path()))
      if (entry.path().extension() == ".deb") deb_ = new fs::path(entry.path());
    // A failure is not reported here but in SetUp, which finds the null pointer and prints the
    // log.
    if (!deb_) return;
    const auto unpacked =
        test::RunProgram({"dpkg-deb", "-x", deb_->string(), dir_->File("root").string()});
    *log_ += unpacked.err;
  }
  static void TearDownTestSuite() {
    delete deb_;
    delete log_;
    delete dir_;
    // SetUpTestSuite sets deb_ only when it finds a package. If the suite ran again in the same
    // process, as with --gtest_repeat, the deleted path would otherwise pass for a new one.
    deb_ = nullptr;
  }
  void SetUp() override {
    // Asked before the package is looked at, so that a missing tool is named as such.
    ASSERT_TRUE(test::ProgramOnPath("dpkg-shlibdeps")) << "dpkg-dev is missing";
    ASSERT_NE(deb_, nullptr) << *log_;
    ASSERT_TRUE(fs::is_regular_file(Root() / "usr/bin/tonmeld-cli")) << *log_;
  }
  static fs::path Root() { return dir_->File("root"); }
  static std::string Field(const char* name) {
    const auto r = test::RunProgram({"dpkg-deb", "-f", deb_->string(), name});
    // Cuts the newline that ends the printed value: in "sound\n" the last other character is at 4,
    // so substr(0, 5) gives "sound".
    return r.out.empty() ? std::string() : r.out.substr(0, r.out.find_last_not_of('\n') + 1);
  }

  static test::TempDir* dir_;
  static fs::path* deb_;
  static std::string* log_;
};

test::TempDir* Packaged::dir_ = nullptr;
fs::path* Packaged::deb_ = nullptr;
std::string* Packaged::log_ = nullptr;

// One test, so that the package is made once.
TEST_F(Packaged, MakesInstallsAndRuns) {
  EXPECT_EQ(Field("Package"), "tonmeld");
  // The file name must agree with the control fields: Version 1.2 and Architecture amd64 ask for
  // "tonmeld_1.2_amd64.deb".
  EXPECT_EQ(deb_->filename().string().rfind(
                "tonmeld_" + Field("Version") + "_" + Field("Architecture") + ".deb", 0),
            0u)
      << deb_->filename();
  EXPECT_EQ(Field("Section"), "sound");
  EXPECT_NE(Field("Maintainer").find('@'), std::string::npos);
  EXPECT_FALSE(Field("Description").empty());
  // Found from the binaries, and the encoders the conversions start.
  const std::string depends = Field("Depends");
  // Found as parts of the Depends text, so the version numbers that Debian puts into library
  // package names do not matter.
  for (const char* package : {"flac", "lame", "opus-tools", "vorbis-tools", "wavpack",
                              "libqt6widgets6", "libavcodec", "librtaudio"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  for (const char* file :
       {"usr/share/applications/tonmeld.desktop", "usr/share/metainfo/tonmeld.metainfo.xml",
        "usr/share/man/man1/tonmeld.1.gz", "usr/share/doc/tonmeld/copyright",
        "usr/share/bash-completion/completions/tonmeld-cli"})
    EXPECT_TRUE(fs::is_regular_file(Root() / file)) << file;

  // The packaged command line converts.
  test::TempDir work("tonmeld-deb-run");
  test::WriteTone(work.File("tone.wav"), 1, 0.1);
  // The settings file lies in the work folder, so the user's own settings do not take part. The
  // output goes there as well, beside the tone.
  const auto r = test::RunProgram({(Root() / "usr/bin/tonmeld-cli").string(), "convert",
                                   "--settings", work.File("options.ini").string(), "-f", "flac",
                                   "-o", work.Path().string(), work.File("tone.wav").string()});
  ASSERT_TRUE(r.Ok()) << r.out << r.err;
  std::size_t outputs = 0;
  // The tone and any settings file share this folder, so only the extension tells the converted
  // file from them.
  for (const auto& entry : fs::directory_iterator(work.Path()))
    outputs += entry.path().extension() == ".flac";
  EXPECT_EQ(outputs, 1u) << r.out;

  // The packaged window starts and finds the packaged presets.
  const fs::path check = Root() / "usr/bin/tonmeld-window-check";
  // The same check as in the installed prefix, with usr/bin of the unpacked root as the program's
  // folder.
  fs::copy_file(test::BinDir() / "tonmeld-window-check", check,
                fs::copy_options::overwrite_existing);
  test::TempDir config("tonmeld-config");
  test::RunOptions options;
  options.environment = {"QT_QPA_PLATFORM=offscreen"};
  const auto window =
      test::RunProgram({check.string(), config.File("Tonmeld/options.ini").string()}, options);
  ASSERT_TRUE(window.Ok()) << window.out << window.err;
  std::set<std::string> presets;
  for (const std::string& line : Lines(window.out))
    if (line.rfind("preset\t", 0) == 0) presets.insert(line.substr(7));
  EXPECT_EQ(presets, ShippedPresetNames());
}

}  // namespace
}  // namespace tonmeld
