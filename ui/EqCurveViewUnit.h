// A strip that draws the equalizer's combined response (15 bands and the
// preamp) in dB over 20 Hz .. 20 kHz on a logarithmic axis, at 44.1 kHz.
#pragma once

#include <QPointer>
#include <QWidget>

#include "equalizer/EqualizerUnit.h"

namespace tonmeld {

class TEqCurveView : public QWidget {
  Q_OBJECT

 public:
  explicit TEqCurveView(QWidget* Parent = nullptr);

  // The setting to draw; repaints when it differs.
  void SetValues(const TEqGains& Gains, int Preamp);
  const TEqGains& Gains() const { return FGains; }
  int Preamp() const { return FPreamp; }

  // Widgets (the first and last band sliders) whose horizontal centres mark
  // where the first and last band centre lie on the axis, so that each band
  // of the curve sits under its slider. Without them the axis fills the strip.
  void SetBandAnchors(const QWidget* First, const QWidget* Last);

  // Half the height of the dB axis: the smallest of 6, 12, 18, 24, 36 and 48 dB that
  // holds the whole curve (48 at most; beyond it the curve is cut off).
  double RangeDb() const;

  // Where a frequency lies along the strip, in its own coordinates.
  double XOf(double FrequencyHz) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  // The curve at every pixel column between 20 Hz and 20 kHz.
  struct Sample {
    double x;
    double db;
  };
  QVector<Sample> Curve() const;
  double LabelWidth() const;

  TEqGains FGains{};
  int FPreamp = 0;
  QPointer<const QWidget> FFirstAnchor;
  QPointer<const QWidget> FLastAnchor;
};

}  // namespace tonmeld
