// A main window for the tests of its folder scans, drops, dialogs and
// links: the usual test window with a few more of its seams set.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/ui/MainFormFixture.h"

namespace tonmeld::test {

class DesktopTest : public MainFormTest {
 protected:
  // A window without sound whose setup `adjust` changes first.
  std::unique_ptr<TMainForm> OpenWith(const std::function<void(TMainFormSetup&)>& adjust,
                                      IUiServices* services = nullptr) {
    TMainFormSetup setup;
    setup.SettingsFile = settingsFile_.string();
    setup.PresetFolder = presetFolder_.string();
    setup.Sound = TSoundStart::NoSound;
    steps_.clear();
    setup.OnStep = [this](std::string_view step) { steps_.emplace_back(step); };
    if (adjust) adjust(setup);
    return std::make_unique<TMainForm>(services ? *services : ui_, std::move(setup));
  }

  // A copy of a fixture of the given kind at root/relative.
  static std::string Place(const std::filesystem::path& root, const std::string& relative,
                           Kind kind) {
    const std::filesystem::path target = root / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(Fixture(kind), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target.string();
  }

  // A file that is no audio at all.
  static std::string PlaceText(const std::filesystem::path& root, const std::string& relative) {
    const std::filesystem::path target = root / relative;
    std::filesystem::create_directories(target.parent_path());
    WriteFile(target, "not audio\n");
    return target.string();
  }

  // The list's full paths relative to root, "/" between the parts.
  static std::vector<std::string> RowsUnder(const TMainForm& window,
                                            const std::filesystem::path& root) {
    std::vector<std::string> rows;
    for (const std::string& file : Files(window))
      rows.push_back(std::filesystem::path(file).lexically_relative(root).generic_string());
    return rows;
  }
};

}  // namespace tonmeld::test
