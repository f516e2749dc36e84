#include "equalizer/CorrectionFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "equalizer/EqResponse.h"

namespace tonmeld {

namespace {

constexpr int kMin = -15;
constexpr int kMax = 15;
constexpr int kValues = kMax - kMin + 1;
constexpr int kPreampCoordinate = kEqBandCount;  // the 16th value the fit chooses
constexpr int kCoordinates = kEqBandCount + 1;
constexpr double kLowHz = 20;
constexpr double kHighHz = 20000;

std::vector<double> LogGrid(double pointsPerOctave) {
  const int steps = static_cast<int>(std::ceil(pointsPerOctave * std::log2(kHighHz / kLowHz)));
  std::vector<double> grid(static_cast<std::size_t>(steps) + 1);
  for (int k = 0; k <= steps; ++k)
    grid[static_cast<std::size_t>(k)] = kLowHz * std::pow(kHighHz / kLowHz, double(k) / steps);
  return grid;
}

// What each band contributes at every grid point for each whole-dB gain,
// and the preamp's level: the chain's response is their sum. Computed once.
struct Tables {
  std::vector<double> grid;
  // [band][gain - kMin][point]
  std::array<std::array<std::vector<double>, kValues>, kEqBandCount> band;
  std::array<double, kValues> preampDb{};

  Tables() : grid(LogGrid(48)) {
    for (int n = 0; n < kEqBandCount; ++n)
      for (int v = kMin; v <= kMax; ++v) {
        std::vector<double>& column = band[n][v - kMin];
        column.assign(grid.size(), 0.0);
        if (v == 0) continue;
        TEqGains gains{};
        gains[n] = v;
        const TEqResponse response(gains, 0);
        for (std::size_t k = 0; k < grid.size(); ++k) column[k] = response.Db(grid[k]);
      }
    for (int p = kMin; p <= kMax; ++p) preampDb[p - kMin] = TEqResponse(TEqGains{}, p).Db(1000);
  }

  // Coordinate c (a band, or the preamp) at value v, at point k.
  double At(int c, int v, std::size_t k) const {
    return c == kPreampCoordinate ? preampDb[v - kMin] : band[c][v - kMin][k];
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// Solves M x = b (n x n, row-major) by elimination with partial pivoting.
std::vector<double> Solve(std::vector<double> m, std::vector<double> b, int n) {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(m[r * n + col]) > std::fabs(m[pivot * n + col])) pivot = r;
    if (pivot != col) {
      for (int c = 0; c < n; ++c) std::swap(m[col * n + c], m[pivot * n + c]);
      std::swap(b[col], b[pivot]);
    }
    const double d = m[col * n + col];
    if (std::fabs(d) < 1e-300) continue;
    for (int r = col + 1; r < n; ++r) {
      const double f = m[r * n + col] / d;
      if (f == 0) continue;
      for (int c = col; c < n; ++c) m[r * n + c] -= f * m[col * n + c];
      b[r] -= f * b[col];
    }
  }
  std::vector<double> x(n, 0.0);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int c = r + 1; c < n; ++c) s -= m[r * n + c] * x[c];
    const double d = m[r * n + r];
    x[r] = std::fabs(d) < 1e-300 ? 0 : s / d;
  }
  return x;
}

// A start for the search: the least-squares fit with each band taken as
// linear in its gain (its shape at +6 dB, scaled), rounded and clamped.
std::array<int, kCoordinates> LinearStart(const Tables& t, const std::vector<double>& target) {
  const std::size_t points = t.grid.size();
  std::vector<double> m(kCoordinates * kCoordinates, 0.0), b(kCoordinates, 0.0);
  auto basis = [&](int c, std::size_t k) {
    return c == kPreampCoordinate ? 1.0 : t.band[c][6 - kMin][k] / 6;
  };
  for (std::size_t k = 0; k < points; ++k)
    for (int i = 0; i < kCoordinates; ++i) {
      const double bi = basis(i, k);
      b[i] += bi * target[k];
      for (int j = 0; j < kCoordinates; ++j) m[i * kCoordinates + j] += bi * basis(j, k);
    }
  // A touch of ridge: the 19 kHz band barely shows below 20 kHz.
  for (int i = 0; i < kCoordinates; ++i) m[i * kCoordinates + i] += 1e-6 * points;
  const std::vector<double> x = Solve(m, b, kCoordinates);
  std::array<int, kCoordinates> start{};
  for (int i = 0; i < kCoordinates; ++i)
    start[i] =
        std::clamp(static_cast<int>(std::lround(std::clamp(x[i], -100.0, 100.0))), kMin, kMax);
  return start;
}

}  // namespace

const std::vector<double>& CorrectionFitGrid() { return GetTables().grid; }

TCorrectionFit FitToTarget(const std::function<double(double)>& TargetDb) {
  const std::vector<double>& grid = CorrectionFitGrid();
  std::vector<double> target(grid.size());
  for (std::size_t k = 0; k < grid.size(); ++k) target[k] = TargetDb(grid[k]);
  return FitToTarget(target);
}

TCorrectionFit FitToTarget(const std::vector<double>& TargetDb) {
  const Tables& t = GetTables();
  const std::size_t points = t.grid.size();
  if (TargetDb.size() != points) throw std::invalid_argument("target does not match the grid");
  for (const double v : TargetDb)
    if (!std::isfinite(v)) throw std::invalid_argument("target is not finite");

  std::array<int, kCoordinates> value = LinearStart(t, TargetDb);
  // Residual: target minus the chain's response.
  std::vector<double> r(TargetDb);
  for (std::size_t k = 0; k < points; ++k)
    for (int c = 0; c < kCoordinates; ++c) r[k] -= t.At(c, value[c], k);

  // The change of the squared error when coordinate c goes from value[c] to v
  // (and, with c2 >= 0, c2 to v2 at the same time).
  auto change = [&](int c, int v, int c2, int v2) {
    double delta = 0;
    for (std::size_t k = 0; k < points; ++k) {
      double d = t.At(c, v, k) - t.At(c, value[c], k);
      if (c2 >= 0) d += t.At(c2, v2, k) - t.At(c2, value[c2], k);
      delta += d * (d - 2 * r[k]);
    }
    return delta;
  };
  auto apply = [&](int c, int v) {
    for (std::size_t k = 0; k < points; ++k) r[k] -= t.At(c, v, k) - t.At(c, value[c], k);
    value[c] = v;
  };
  constexpr double kGain = -1e-12;  // less is an improvement, not rounding

  // Local search on the whole-dB lattice: the best value of each coordinate
  // in turn; when none improves, moves of two neighbouring bands (or a band
  // and the preamp) together, which overlapping bands need.
  for (int round = 0; round < 200; ++round) {
    bool improved = false;
    for (int c = 0; c < kCoordinates; ++c) {
      double best = kGain;
      int bestValue = value[c];
      for (int v = kMin; v <= kMax; ++v) {
        if (v == value[c]) continue;
        const double delta = change(c, v, -1, 0);
        if (delta < best) best = delta, bestValue = v;
      }
      if (bestValue != value[c]) {
        apply(c, bestValue);
        improved = true;
      }
    }
    if (improved) continue;
    double best = kGain;
    int bc1 = -1, bv1 = 0, bc2 = -1, bv2 = 0;
    for (int c1 = 0; c1 < kEqBandCount; ++c1)
      for (int c2 = c1 + 1; c2 < kCoordinates; ++c2) {
        if (c2 != kPreampCoordinate && c2 - c1 > 2) continue;
        for (int d1 = -2; d1 <= 2; ++d1)
          for (int d2 = -2; d2 <= 2; ++d2) {
            const int v1 = value[c1] + d1, v2 = value[c2] + d2;
            if (d1 == 0 || d2 == 0 || v1 < kMin || v1 > kMax || v2 < kMin || v2 > kMax) continue;
            const double delta = change(c1, v1, c2, v2);
            if (delta < best) best = delta, bc1 = c1, bv1 = v1, bc2 = c2, bv2 = v2;
          }
      }
    if (bc1 < 0) break;
    apply(bc1, bv1);
    apply(bc2, bv2);
  }

  TCorrectionFit fit;
  for (int n = 0; n < kEqBandCount; ++n) fit.Gains[n] = value[n];
  fit.FittedPreamp = value[kPreampCoordinate];
  double sum = 0;
  for (std::size_t k = 0; k < points; ++k) {
    sum += r[k] * r[k];
    if (std::fabs(r[k]) > fit.MaxErrorDb) {
      fit.MaxErrorDb = std::fabs(r[k]);
      fit.MaxErrorHz = t.grid[k];
    }
  }
  fit.RmsDb = std::sqrt(sum / static_cast<double>(points));
  fit.Preamp = HeadroomPreamp(fit.Gains, fit.FittedPreamp);
  fit.PeakDb = EqResponsePeak(fit.Gains, fit.Preamp).Db;
  return fit;
}

std::string FitText(const TCorrectionFit& Fit) {
  char text[128];
  std::snprintf(text, sizeof text, "Fit: RMS %.1f dB, max %.1f dB at %.0f Hz (at %g kHz)",
                Fit.RmsDb, Fit.MaxErrorDb, Fit.MaxErrorHz, kEqResponseRate / 1000);
  return text;
}

TImportedCorrection ImportCorrection(const std::string& FileName) {
  TImportedCorrection imported;
  imported.Correction = ReadCorrectionFile(FileName);
  const TCorrection& correction = imported.Correction;
  imported.Fit = FitToTarget([&](double hz) { return correction.ResponseDb(hz); });
  return imported;
}

TEqPeak EqResponsePeak(const TEqGains& Gains, int Preamp, double Rate) {
  // A band's own centre is where it peaks; between neighbours the curve is
  // smooth, and each local maximum near the highest is then narrowed down
  // between its neighbouring points: a grid point alone can miss the top of
  // two overlapping boosts by a few thousandths of a dB.
  static const std::vector<double> grid = [] {
    std::vector<double> points = LogGrid(96);
    for (const int centre : EqCenterFrequencies)
      if (centre > kLowHz && centre < kHighHz) points.push_back(centre);
    std::sort(points.begin(), points.end());
    return points;
  }();
  constexpr double kCandidateDb = 0.05;  // far more than a grid point can miss
  const TEqResponse response(Gains, Preamp, Rate);
  std::vector<double> db(grid.size());
  for (std::size_t k = 0; k < grid.size(); ++k) db[k] = response.Db(grid[k]);
  const auto top = std::max_element(db.begin(), db.end());
  TEqPeak peak{*top, grid[static_cast<std::size_t>(top - db.begin())], Rate};
  const double floor = peak.Db - kCandidateDb;
  for (std::size_t k = 1; k + 1 < grid.size(); ++k) {
    if (db[k] < floor || db[k] <= db[k - 1] || db[k] < db[k + 1]) continue;
    // Golden-section search on a log axis between the neighbours.
    constexpr double kRatio = 0.6180339887498949;
    double lo = std::log(grid[k - 1]), hi = std::log(grid[k + 1]);
    double x1 = hi - kRatio * (hi - lo), x2 = lo + kRatio * (hi - lo);
    double f1 = response.Db(std::exp(x1)), f2 = response.Db(std::exp(x2));
    for (int i = 0; i < 48; ++i) {
      if (f1 < f2) {
        lo = x1, x1 = x2, f1 = f2;
        x2 = lo + kRatio * (hi - lo);
        f2 = response.Db(std::exp(x2));
      } else {
        hi = x2, x2 = x1, f2 = f1;
        x1 = hi - kRatio * (hi - lo);
        f1 = response.Db(std::exp(x1));
      }
    }
    const double x = f1 > f2 ? x1 : x2, value = std::max(f1, f2);
    if (value > peak.Db) peak = {value, std::exp(x), Rate};
  }
  return peak;
}

TEqPeak EqResponsePeak(const TEqGains& Gains, int Preamp) {
  TEqPeak peak{-std::numeric_limits<double>::infinity(), 0, 0};
  for (const double rate : kEqChainRates) {
    const TEqPeak atRate = EqResponsePeak(Gains, Preamp, rate);
    if (atRate.Db > peak.Db) peak = atRate;
  }
  return peak;
}

int HeadroomPreamp(const TEqGains& Gains, int Preamp) {
  const double peak = EqResponsePeak(Gains, Preamp).Db;
  if (peak <= kHeadroomToleranceDb) return Preamp;
  const int lower = static_cast<int>(std::ceil(peak - kHeadroomToleranceDb));
  return std::max(kMin, Preamp - lower);
}

}  // namespace tonmeld
