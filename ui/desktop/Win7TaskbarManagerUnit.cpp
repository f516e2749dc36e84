/*
 * Forwards a run's state and progress to one desktop display held for the whole process. The free
 * functions clean up the arguments and pass them to the held ITaskbarProgress, which is either the
 * Windows shell's button or a D-Bus signal sender, chosen at compile time. Setting a state or
 * value returns false until a display has been created or supplied. The Windows display also needs
 * the window to be set, because it asks for that window's handle on every call.
 */
#include "ui/desktop/Win7TaskbarManagerUnit.h"

#include <QPointer>
#include <algorithm>

#ifdef _WIN32
// The shell's header builds on windows.h.
#include <windows.h>

#include <shobjidl.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>
#endif

namespace tonmeld {

namespace {

std::unique_ptr<ITaskbarProgress> TaskbarList;
// Becomes null by itself when the widget is destroyed, so a late update sees handle 0 and not a
// dangling pointer.
QPointer<QWidget> TaskbarWindow;

// Relies on tbsNone being the first enumerator and tbsPaused the last; a state added outside that
// range would be treated as invalid.
bool ValidState(TTaskbarState state) { return state >= tbsNone && state <= tbsPaused; }

#ifdef _WIN32

TBPFLAG TaskbarFlag(TTaskbarState state) {
  switch (state) {
    case tbsIndeterminate:
      return TBPF_INDETERMINATE;
    case tbsNormal:
      return TBPF_NORMAL;
    case tbsError:
      return TBPF_ERROR;
    case tbsPaused:
      return TBPF_PAUSED;
    default:
      return TBPF_NOPROGRESS;
  }
}

// The shell's taskbar button of the main window.
class TShellTaskbar final : public ITaskbarProgress {
 public:
  // Takes over the caller's reference without AddRef; the destructor gives it back, which is why
  // copying is disabled.
  explicit TShellTaskbar(ITaskbarList3* list) : FList(list) {}
  ~TShellTaskbar() override { FList->Release(); }
  TShellTaskbar(const TShellTaskbar&) = delete;
  TShellTaskbar& operator=(const TShellTaskbar&) = delete;

  bool Init() { return FList->HrInit() == S_OK; }
  bool SetProgressState(TTaskbarState state) override {
    return FList->SetProgressState(reinterpret_cast<HWND>(TaskbarWindowHandle()),
                                   TaskbarFlag(state)) == S_OK;
  }
  bool SetProgressValue(std::uint64_t completed, std::uint64_t total) override {
    return FList->SetProgressValue(reinterpret_cast<HWND>(TaskbarWindowHandle()), completed,
                                   total) == S_OK;
  }

 private:
  ITaskbarList3* FList;
};

// COM is initialised on the window thread by QApplication.
std::unique_ptr<ITaskbarProgress> CreateDesktopProgress() {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&list))) ||
      !list)
    return nullptr;
  // From here the wrapper owns the list, so a failed Init releases it on return.
  auto taskbar = std::make_unique<TShellTaskbar>(list);
  if (!taskbar->Init()) return nullptr;
  return taskbar;
}

#else

// The launcher-entry signal: every update names the desktop file and
// carries the whole state, so that a dock that starts listening mid-run
// shows the right thing at the next update.
class TLauncherEntry final : public ITaskbarProgress {
 public:
  explicit TLauncherEntry(QDBusConnection bus) : FBus(std::move(bus)) {}

  bool SetProgressState(TTaskbarState state) override {
    // Only visibility is sent, so indeterminate, normal, error and paused look the same here.
    FVisible = ValidState(state) && state != tbsNone;
    if (!FVisible) FProgress = 0;  // the next run starts from an empty bar
    return Send();
  }
  bool SetProgressValue(std::uint64_t completed, std::uint64_t total) override {
    // As on the Windows taskbar, a value shows the bar.
    FVisible = true;
    // A total of 0 gives 0 and avoids the division; 3 of 4 gives 0.75, and 5 of 4 is held at 1.
    FProgress = total == 0 ? 0.0
                           : std::clamp(static_cast<double>(completed) / static_cast<double>(total),
                                        0.0, 1.0);
    return Send();
  }

 private:
  bool Send() {
    QDBusMessage signal = QDBusMessage::createSignal("/com/canonical/unity/launcherentry/tonmeld",
                                                     "com.canonical.Unity.LauncherEntry", "Update");
    QVariantMap properties;
    properties.insert("progress", FProgress);
    properties.insert("progress-visible", FVisible);
    signal << QString::fromLatin1(kLauncherAppUri) << properties;
    // True means the message was queued on the bus, not that a dock showed it.
    return FBus.send(signal);
  }

  QDBusConnection FBus;
  double FProgress = 0;
  bool FVisible = false;
};

std::unique_ptr<ITaskbarProgress> CreateDesktopProgress() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  return std::make_unique<TLauncherEntry>(bus);
}

#endif

}  // namespace

bool CreateTaskbarList() {
  if (TaskbarList) return true;
  try {
    TaskbarList = CreateDesktopProgress();
  } catch (...) {
    TaskbarList.reset();
  }
  return TaskbarList != nullptr;
}

bool TaskbarAvailable() { return TaskbarList != nullptr; }

void SetTaskbarWindow(QWidget* window) { TaskbarWindow = window; }

// Goes up to the top-level window, since a child widget has no taskbar button; winId() creates the
// native window if there is none yet.
WId TaskbarWindowHandle() { return TaskbarWindow ? TaskbarWindow->window()->winId() : WId(0); }

bool SetTaskbarState(TTaskbarState state) {
  if (!TaskbarAvailable()) return false;
  return TaskbarList->SetProgressState(ValidState(state) ? state : tbsNone);
}

bool SetTaskbarProgress(std::int64_t completed, std::int64_t total) {
  if (!TaskbarAvailable()) return false;
  // Negatives become 0 before the cast, as -1 would otherwise turn into the largest 64-bit value.
  return TaskbarList->SetProgressValue(
      static_cast<std::uint64_t>(std::max<std::int64_t>(completed, 0)),
      static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0)));
}

// The window pointer is kept, so a display created later uses the same window.
void ReleaseTaskbarList() { TaskbarList.reset(); }

void SetTaskbarList(std::unique_ptr<ITaskbarProgress> list) { TaskbarList = std::move(list); }

}  // namespace tonmeld
