// Suspends a widget's repainting for a bulk change; it repaints once at the
// end, also when an error leaves the change.
#pragma once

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

 private:
  QWidget* FWidget;
  bool FWasEnabled;
};

}  // namespace tonmeld
