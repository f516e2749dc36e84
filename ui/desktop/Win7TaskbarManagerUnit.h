// The run's progress on the application's button in the desktop's task bar,
// launcher or dock. One progress display for the whole program, created at
// start-up when the desktop offers one:
//  - Linux and other freedesktop systems: the launcher-entry signal
//    (com.canonical.Unity.LauncherEntry.Update) on the session bus, which
//    docks and task managers show on the entry of tonmeld.desktop;
//  - Windows: the shell's ITaskbarList3 on the main window's button.
// Without one every call returns false and nothing else happens.
#pragma once

#include <cstdint>
#include <memory>

#include <QWidget>  // WId

namespace tonmeld {

enum TTaskbarState { tbsNone, tbsIndeterminate, tbsNormal, tbsError, tbsPaused };

// One progress display on the desktop.
class ITaskbarProgress {
 public:
  virtual ~ITaskbarProgress() = default;
  // True when the desktop accepted the call.
  virtual bool SetProgressState(TTaskbarState state) = 0;
  virtual bool SetProgressValue(std::uint64_t completed, std::uint64_t total) = 0;
};

// The application id the launcher entry is addressed to: the name of the
// installed desktop file.
inline constexpr const char* kLauncherAppUri = "application://tonmeld.desktop";

// Creates the display once; true when one is held afterwards. Any failure
// leaves none and returns false.
bool CreateTaskbarList();
bool TaskbarAvailable();
// The window whose button shows the progress (the main window).
void SetTaskbarWindow(QWidget* window);
WId TaskbarWindowHandle();
bool SetTaskbarState(TTaskbarState state);
bool SetTaskbarProgress(std::int64_t completed, std::int64_t total);
// Lets the display go; the window that created it calls this as it goes,
// while the desktop connection (COM, the bus) is still there.
void ReleaseTaskbarList();
// Replaces the display (tests use a recording one); null removes it.
void SetTaskbarList(std::unique_ptr<ITaskbarProgress> list);

}  // namespace tonmeld
