// The time of a correction's fit to the 15 bands (the goal: under 50 ms),
// for a parametric headphone correction and a graphic curve, against the
// reference of one evaluation of the chain's response on the fit's grid.
// The first fit builds the bands' tables once; it is timed apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "equalizer/CorrectionFile.h"
#include "equalizer/CorrectionFit.h"
#include "equalizer/EqResponse.h"

namespace tonmeld {
namespace {

const char* const kHeadphone =
    "Preamp: -6.4 dB\n"
    "Filter 1: ON LSC Fc 105 Hz Gain 5.8 dB Q 0.70\n"
    "Filter 2: ON PK Fc 190 Hz Gain -2.4 dB Q 0.65\n"
    "Filter 3: ON PK Fc 1350 Hz Gain 1.7 dB Q 1.30\n"
    "Filter 4: ON PK Fc 2900 Hz Gain -3.6 dB Q 2.10\n"
    "Filter 5: ON PK Fc 5400 Hz Gain 4.1 dB Q 3.40\n"
    "Filter 6: ON PK Fc 7300 Hz Gain -2.9 dB Q 4.60\n"
    "Filter 7: ON PK Fc 9600 Hz Gain 2.2 dB Q 2.80\n"
    "Filter 8: ON HSC Fc 10000 Hz Gain 1.5 dB Q 0.70\n";
const char* const kGraphic =
    "GraphicEQ: 20 4; 60 3; 200 -2; 500 -3; 1000 0; 2000 2; 3000 -4; 5000 3; 8000 -6; "
    "12000 1; 20000 -8\n";

void Fit(benchmark::State& state, const char* text) {
  const TCorrection correction = ParseCorrection(text);
  for (auto _ : state) {
    TCorrectionFit fit = FitToTarget([&](double hz) { return correction.ResponseDb(hz); });
    benchmark::DoNotOptimize(fit);
  }
}
void BM_FitHeadphone(benchmark::State& state) { Fit(state, kHeadphone); }
void BM_FitGraphic(benchmark::State& state) { Fit(state, kGraphic); }

// Reference: the chain's response at every grid point once.
void BM_ResponseOnGrid(benchmark::State& state) {
  const TEqGains gains = {2, 1, 0, -3, -6, -4, -4, -3, -2, -2, -7, 0, -4, 0, -3};
  for (auto _ : state) {
    const TEqResponse response(gains, -3);
    double sum = 0;
    for (const double hz : CorrectionFitGrid()) sum += response.Db(hz);
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_FitHeadphone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitGraphic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResponseOnGrid)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tonmeld

int main(int argc, char** argv) {
  // The one-time tables, timed before anything else touches them.
  const auto start = std::chrono::steady_clock::now();
  const tonmeld::TCorrection c = tonmeld::ParseCorrection(tonmeld::kHeadphone);
  benchmark::DoNotOptimize(tonmeld::FitToTarget([&](double hz) { return c.ResponseDb(hz); }));
  std::printf(
      "first fit (with the band tables): %.1f ms\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
