#!/usr/bin/env bash
# What loudness costs a run: a 5-minute 44.1 kHz/16-bit stereo FLAC (pink
# noise with a tone) converted with the equalizer chain, one file at a time,
# to FLAC and to MP3 by tonmeld-cli without loudness, with ReplayGain values
# measured (--replaygain track) and normalised (--normalize -18, which reads
# every file twice). Prints each run's wall seconds, the medians and the
# ratios against the run without loudness; runs alternate so that a change in
# the machine's load hits all alike.
#   [BENCH_CPUS=LIST] bench/loudness.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"
build=${1:-build}
repeats=${2:-5}
cli="$build/bin/tonmeld-cli"
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -b 16 -c 2 "$work/in.flac" synth 300 pinknoise synth 300 sine mix 440 vol -6dB
echo "source: $(soxi -D "$work/in.flac") s, $(soxi -r "$work/in.flac") Hz; load: $(uptime)"

run() {  # $1: format, then the loudness options
  local format=$1
  shift
  rm -rf "$work/out"
  seconds "$cli" convert --settings "$work/none.ini" -j 1 -f "$format" -o "$work/out" "$@" \
    "$work/in.flac"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

for format in flac mp3; do
  plain=() measured=() normalised=()
  for _ in $(seq "$repeats"); do
    plain+=("$(run "$format")")
    measured+=("$(run "$format" --replaygain track)")
    normalised+=("$(run "$format" --normalize -18)")
  done
  mp=$(median "${plain[@]}")
  mm=$(median "${measured[@]}")
  mn=$(median "${normalised[@]}")
  echo "$format, no loudness:     ${plain[*]} s"
  echo "$format, --replaygain:    ${measured[*]} s"
  echo "$format, --normalize:     ${normalised[*]} s"
  echo "$format ratios (medians): measuring $(ratio "$mm" "$mp"), normalising $(ratio "$mn" "$mp")"
done
echo "load after: $(uptime)"
