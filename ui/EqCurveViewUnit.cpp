#include "ui/EqCurveViewUnit.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "equalizer/EqResponse.h"

namespace tonmeld {

namespace {

constexpr double kLowHz = 20;
constexpr double kHighHz = 20000;
constexpr double kRanges[] = {6, 12, 18, 24, 36, 48};
constexpr int kPad = 2;  // between the plot and the strip's edges

// x = offset + scale * ln(f)
struct Axis {
  double offset;
  double scale;
};

// The smallest range that holds a curve reaching `peak` dB.
double RangeFor(double peak) {
  for (const double range : kRanges)
    if (peak <= range + 1e-9) return range;
  return kRanges[std::size(kRanges) - 1];
}

QString DbText(double db) {
  if (db > 0) return QStringLiteral("+%1").arg(db);
  if (db == 0) return QStringLiteral("0 dB");
  return QString::number(db);
}

}  // namespace

TEqCurveView::TEqCurveView(QWidget* Parent) : QWidget(Parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TEqCurveView::SetValues(const TEqGains& Gains, int Preamp) {
  if (Gains == FGains && Preamp == FPreamp) return;
  FGains = Gains;
  FPreamp = Preamp;
  update();
}

void TEqCurveView::SetBandAnchors(const QWidget* First, const QWidget* Last) {
  FFirstAnchor = First;
  FLastAnchor = Last;
  update();
}

double TEqCurveView::LabelWidth() const {
  QFont small = font();
  small.setPointSizeF(font().pointSizeF() * 0.85);
  const QFontMetricsF metrics(small);
  return std::max(metrics.horizontalAdvance(QStringLiteral("+48")),
                  metrics.horizontalAdvance(DbText(0))) +
         6;
}

double TEqCurveView::XOf(double FrequencyHz) const {
  Axis axis{};
  bool anchored = false;
  if (FFirstAnchor && FLastAnchor && FFirstAnchor->window() == window()) {
    const double first =
        mapFrom(window(), FFirstAnchor->mapTo(window(), FFirstAnchor->rect().center())).x() + 0.5;
    const double last =
        mapFrom(window(), FLastAnchor->mapTo(window(), FLastAnchor->rect().center())).x() + 0.5;
    const double lowCentre = EqCenterFrequencies.front(), highCentre = EqCenterFrequencies.back();
    if (last - first > 20) {
      axis.scale = (last - first) / std::log(highCentre / lowCentre);
      axis.offset = first - axis.scale * std::log(lowCentre);
      anchored = true;
    }
  }
  if (!anchored) {
    const double left = LabelWidth() + kPad, right = width() - kPad;
    axis.scale = std::max(1.0, right - left) / std::log(kHighHz / kLowHz);
    axis.offset = left - axis.scale * std::log(kLowHz);
  }
  return axis.offset + axis.scale * std::log(FrequencyHz);
}

QVector<TEqCurveView::Sample> TEqCurveView::Curve() const {
  const TEqResponse response(FGains, FPreamp);
  const double x0 = XOf(kLowHz), x1 = XOf(kHighHz);
  const double perPixel = std::log(kHighHz / kLowHz) / std::max(1.0, x1 - x0);
  QVector<Sample> curve;
  const int columns = static_cast<int>(std::ceil(x1 - x0));
  curve.reserve(columns + 1);
  for (int i = 0; i <= columns; ++i) {
    const double x = std::min(x0 + i, x1);
    curve.push_back({x, response.Db(kLowHz * std::exp((x - x0) * perPixel))});
  }
  return curve;
}

double TEqCurveView::RangeDb() const {
  double peak = 0;
  for (const Sample& s : Curve()) peak = std::max(peak, std::fabs(s.db));
  return RangeFor(peak);
}

QSize TEqCurveView::sizeHint() const { return {400, std::max(56, 4 * fontMetrics().height())}; }

QSize TEqCurveView::minimumSizeHint() const { return {120, 3 * fontMetrics().height()}; }

void TEqCurveView::paintEvent(QPaintEvent* /*Event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QPalette& pal = palette();

  const QVector<Sample> curve = Curve();
  double peak = 0;
  for (const Sample& s : curve) peak = std::max(peak, std::fabs(s.db));
  const double range = RangeFor(peak);

  const double x0 = XOf(kLowHz), x1 = XOf(kHighHz);
  const QRectF plot(x0, kPad + 0.5, x1 - x0, height() - 2 * kPad - 1);
  const double mid = plot.center().y(), half = plot.height() / 2 - 1;
  auto y = [&](double db) { return mid - std::clamp(db, -range, range) / range * half; };

  p.fillRect(plot, pal.color(group, QPalette::Base));
  QColor grid = pal.color(group, QPalette::Mid);
  grid.setAlpha(90);
  p.setPen(QPen(grid, 1, Qt::DotLine));
  for (const int centre : EqCenterFrequencies) {
    const double x = XOf(centre);
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  for (const double db : {range / 2, -range / 2})
    p.drawLine(QPointF(plot.left(), y(db)), QPointF(plot.right(), y(db)));
  p.setPen(QPen(pal.color(group, QPalette::Mid), 1));
  p.drawLine(QPointF(plot.left(), mid), QPointF(plot.right(), mid));

  if (!curve.isEmpty()) {
    QPainterPath line;
    line.moveTo(curve.front().x, y(curve.front().db));
    for (const Sample& s : curve) line.lineTo(s.x, y(s.db));
    QPainterPath area = line;
    area.lineTo(curve.back().x, mid);
    area.lineTo(curve.front().x, mid);
    area.closeSubpath();
    QColor stroke = isEnabled() ? pal.color(QPalette::Active, QPalette::Highlight)
                                : pal.color(QPalette::Disabled, QPalette::WindowText);
    QColor fill = stroke;
    fill.setAlpha(50);
    p.save();
    p.setClipRect(plot);
    p.fillPath(area, fill);
    p.setPen(QPen(stroke, 1.5));
    p.drawPath(line);
    p.restore();
  }
  p.setPen(QPen(pal.color(group, QPalette::Mid), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(plot);

  // The dB scale, left of the plot.
  QFont small = font();
  small.setPointSizeF(font().pointSizeF() * 0.85);
  p.setFont(small);
  p.setPen(pal.color(group, QPalette::WindowText));
  const double textHeight = QFontMetricsF(small).height();
  for (const double db : {range, 0.0, -range}) {
    const double top = std::clamp(y(db) - textHeight / 2, 0.0, height() - textHeight);
    p.drawText(QRectF(0, top, std::max(0.0, x0 - 4), textHeight), Qt::AlignRight | Qt::AlignVCenter,
               DbText(db));
  }
}

}  // namespace tonmeld
