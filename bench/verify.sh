#!/usr/bin/env bash
# What verifying outputs costs a run: a 5-minute 44.1 kHz/16-bit stereo FLAC
# (pink noise with a tone) converted to FLAC with the equalizer chain, one
# file at a time, by tonmeld-cli without and with --verify (each output
# decoded again and its samples' digest compared with the encoded ones).
# Runs alternate so that a change in the machine's load hits both alike.
# Prints each run's wall seconds, the medians, the spread (lowest and
# highest of the per-pair ratios) and the ratio of the medians; the goal is
# a ratio of 1.35 or less.
#   bench/verify.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
build=${1:-build}
repeats=${2:-7}
cli="$build/bin/tonmeld-cli"
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -b 16 -c 2 "$work/in.flac" synth 300 pinknoise synth 300 sine mix 440 vol -6dB
echo "source: $(soxi -D "$work/in.flac") s, $(soxi -r "$work/in.flac") Hz; load: $(uptime)"

seconds() {  # runs "$@", prints its wall seconds; a failed run ends the benchmark
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
run() {  # the options after the fixed ones
  rm -rf "$work/out"
  seconds "$cli" convert --settings "$work/none.ini" -j 1 -f flac -o "$work/out" "$@" \
    "$work/in.flac"
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

plain=() verified=() ratios=()
for _ in $(seq "$repeats"); do
  p=$(run)
  v=$(run --verify)
  plain+=("$p")
  verified+=("$v")
  ratios+=("$(ratio "$v" "$p")")
done
mp=$(median "${plain[@]}")
mv=$(median "${verified[@]}")
echo "flac, plain:     ${plain[*]} s (median $mp)"
echo "flac, --verify:  ${verified[*]} s (median $mv)"
echo "per-pair ratios: ${ratios[*]} (lowest $(printf '%s\n' "${ratios[@]}" | sort -n | head -1)," \
  "highest $(printf '%s\n' "${ratios[@]}" | sort -n | tail -1))"
echo "ratio of the medians: $(ratio "$mv" "$mp") (goal 1.35 or less)"
echo "load after: $(uptime)"
