#!/usr/bin/env bash
# Resampling against sox: a 10-minute 96 kHz/24-bit stereo FLAC to 44.1 kHz/
# 16-bit FLAC with dither, by tonmeld-cli (without and with the equalizer
# chain) and by `sox in.flac -b 16 -r 44100 out.flac rate -v dither`. Prints
# each run's wall seconds, the medians and the ratios ours/sox; runs
# alternate so that a change in the machine's load hits all alike.
#   [BENCH_CPUS=LIST] bench/resample.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"
build=${1:-build}
repeats=${2:-3}
cli="$build/bin/tonmeld-cli"
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Pink noise with a tone: broadband, as music is, and no cheaper to compress.
sox -n -r 96000 -b 24 -c 2 "$work/in.flac" synth 600 pinknoise synth 600 sine mix 440 vol -6dB
echo "source: $(soxi -D "$work/in.flac") s, $(soxi -r "$work/in.flac") Hz, $(soxi -b "$work/in.flac") bit; load: $(uptime)"

ours() {  # $1: extra option (--no-eq) or nothing
  rm -rf "$work/out"
  seconds "$cli" convert --settings "$work/none.ini" -j 1 -f flac -o "$work/out" \
    --rate 44100 --bits 16 ${1:+"$1"} "$work/in.flac"
}
theirs() {
  rm -f "$work/sox.flac"
  seconds sox "$work/in.flac" -b 16 -r 44100 "$work/sox.flac" rate -v dither
}

plain=() chain=() sox=()
for _ in $(seq "$repeats"); do
  sox+=("$(theirs)")
  plain+=("$(ours --no-eq)")
  chain+=("$(ours)")
done
ms=$(median "${sox[@]}")
mp=$(median "${plain[@]}")
mc=$(median "${chain[@]}")
echo "sox:                 ${sox[*]} s"
echo "ours, --no-eq:       ${plain[*]} s"
echo "ours, with the chain: ${chain[*]} s"
echo "ratio ours/sox (medians): $(awk -v a="$mp" -v b="$ms" 'BEGIN { printf "%.3f", a / b }') without the chain, $(awk -v a="$mc" -v b="$ms" 'BEGIN { printf "%.3f", a / b }') with it"
echo "load after: $(uptime)"
