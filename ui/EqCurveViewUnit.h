// A strip that draws the equalizer's combined response (15 bands and the
// preamp) in dB over 20 Hz .. 20 kHz on a logarithmic axis, at 44.1 kHz.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "equalizer/EqSetting.h"

namespace tonmeld {

class TEqCurveView : public QWidget {
  Q_OBJECT

 public:
  explicit TEqCurveView(QWidget* Parent = nullptr);

  // The setting to draw (its gains and preamp); repaints when it differs.
  void SetSetting(const TEqSetting& Setting);
  const TEqSetting& Setting() const { return FSetting; }

  // A target curve (a correction's response, dB at a frequency) drawn beside
  // the chain's own, with a legend; an empty function takes it away.
  void SetTarget(const std::function<double(double)>& TargetDb);
  bool HasTarget() const { return !FTarget.empty(); }
  // The target at every point it is drawn at (Hz, dB).
  const std::vector<std::pair<double, double>>& Target() const { return FTarget; }

  // How far the chain's curve rises above 0 dB (0 when it does not); the
  // strip marks that part and its hint says "Clipping risk: +x.x dB".
  double ClipRiskDb() const { return FClipRiskDb; }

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
  void UpdateClipRisk();

  TEqSetting FSetting;
  std::vector<std::pair<double, double>> FTarget;
  double FClipRiskDb = 0;
  QPointer<const QWidget> FFirstAnchor;
  QPointer<const QWidget> FLastAnchor;
};

}  // namespace tonmeld
