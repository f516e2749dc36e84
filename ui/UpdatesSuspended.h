// Suspends a widget's repainting for a bulk change; it repaints once at the
// end, also when an error leaves the change, and on request in between.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

namespace tonmeld {

class TUpdatesSuspended {
 public:
  explicit TUpdatesSuspended(QWidget* widget)
      : FWidget(widget), FWasEnabled(widget->updatesEnabled()) {
    FWidget->setUpdatesEnabled(false);
  }
  ~TUpdatesSuspended() { FWidget->setUpdatesEnabled(FWasEnabled); }
  TUpdatesSuspended(const TUpdatesSuspended&) = delete;
  TUpdatesSuspended& operator=(const TUpdatesSuspended&) = delete;

  // Paints the changes so far, at most once per `PauseMs`: a long change
  // would otherwise leave the widget unpainted (black on some desktops) until
  // it ends, and painting after every step would cost more than the change.
  void ShowProgress(qint64 PauseMs = 200) {
    if (!FWasEnabled || (FShown.isValid() && FShown.elapsed() < PauseMs)) return;
    FShown.start();
    FWidget->setUpdatesEnabled(true);
    FWidget->repaint();
    FWidget->setUpdatesEnabled(false);
  }

 private:
  QWidget* FWidget;
  bool FWasEnabled;
  QElapsedTimer FShown;
};

}  // namespace tonmeld
