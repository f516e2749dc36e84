#include "ui/EqCurveViewUnit.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "equalizer/CorrectionFit.h"
#include "equalizer/EqResponse.h"

namespace tonmeld {

namespace {

constexpr double kLowHz = 20;
constexpr double kHighHz = 20000;
constexpr double kRanges[] = {6, 12, 18, 24, 36, 48};
constexpr int kPad = 2;  // between the plot and the strip's edges
constexpr int kTargetPoints = 400;
// The target's colour: apart from the highlight the chain's curve takes.
const QColor kTargetColour(214, 110, 0);
const QColor kClipColour(210, 30, 30);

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

void TEqCurveView::SetSetting(const TEqSetting& Setting) {
  if (Setting.SameLevels(FSetting)) return;
  FSetting = Setting;
  UpdateClipRisk();
  update();
}

void TEqCurveView::UpdateClipRisk() {
  const double peak = EqResponsePeak(FSetting.Gains, FSetting.Preamp).Db;
  FClipRiskDb = peak > kHeadroomToleranceDb ? peak : 0;
  // Shown rounded up (past the preamp's own rounding): a risk never reads
  // as +0.0.
  const QString hint =
      FClipRiskDb > 0
          ? QStringLiteral("Clipping risk: +%1 dB")
                .arg(std::ceil((FClipRiskDb - kHeadroomToleranceDb) * 10) / 10, 0, 'f', 1)
          : QString();
  setToolTip(hint);
  setStatusTip(hint);
}

void TEqCurveView::SetTarget(const std::function<double(double)>& TargetDb) {
  FTarget.clear();
  if (TargetDb) {
    FTarget.reserve(kTargetPoints + 1);
    for (int i = 0; i <= kTargetPoints; ++i) {
      const double hz = kLowHz * std::pow(kHighHz / kLowHz, double(i) / kTargetPoints);
      FTarget.emplace_back(hz, TargetDb(hz));
    }
  }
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
  const TEqResponse response(FSetting.Gains, FSetting.Preamp);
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
  for (const auto& [hz, db] : FTarget) peak = std::max(peak, std::fabs(db));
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
  const double range = RangeDb();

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
    // Where the chain rises above 0 dB a full-scale input would clip.
    if (FClipRiskDb > 0) {
      QPainterPath above;
      above.addRect(QRectF(plot.left(), plot.top(), plot.width(), mid - plot.top()));
      QColor clipFill = kClipColour;
      clipFill.setAlpha(70);
      p.setClipPath(above);
      p.fillPath(area, clipFill);
      p.setPen(QPen(kClipColour, 2));
      p.drawPath(line);
    }
    p.restore();
  }
  if (!FTarget.empty()) {
    QPainterPath target;
    for (std::size_t i = 0; i < FTarget.size(); ++i) {
      const QPointF point(XOf(FTarget[i].first), y(FTarget[i].second));
      if (i == 0)
        target.moveTo(point);
      else
        target.lineTo(point);
    }
    p.save();
    p.setClipRect(plot);
    p.setPen(QPen(kTargetColour, 1.5, Qt::DashLine));
    p.drawPath(target);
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

  // The legend, top right inside the plot, when there are two curves.
  if (!FTarget.empty()) {
    const QFontMetricsF metrics(small);
    const QString names[] = {QStringLiteral("Equalizer"), QStringLiteral("Target")};
    const QColor colours[] = {isEnabled() ? pal.color(QPalette::Active, QPalette::Highlight)
                                          : pal.color(QPalette::Disabled, QPalette::WindowText),
                              kTargetColour};
    const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::DashLine};
    constexpr double kSwatch = 16;
    double right = plot.right() - 4;
    for (int i = 1; i >= 0; --i) {
      const double textWidth = metrics.horizontalAdvance(names[i]);
      const double left = right - textWidth - kSwatch - 4;
      const double top = plot.top() + 2;
      QColor back = pal.color(group, QPalette::Base);
      back.setAlpha(200);
      p.fillRect(QRectF(left - 2, top, right - left + 4, textHeight), back);
      p.setPen(QPen(colours[i], 1.5, styles[i]));
      p.drawLine(QPointF(left, top + textHeight / 2),
                 QPointF(left + kSwatch, top + textHeight / 2));
      p.setPen(pal.color(group, QPalette::WindowText));
      p.drawText(QRectF(left + kSwatch + 4, top, textWidth + 1, textHeight), Qt::AlignVCenter,
                 names[i]);
      right = left - 10;
    }
  }
}

}  // namespace tonmeld
