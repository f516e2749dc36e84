#!/usr/bin/env bash
# What verifying outputs costs a run: a 5-minute 44.1 kHz/16-bit stereo FLAC
# (pink noise with a tone) converted to FLAC with the equalizer chain, one
# file at a time, by tonmeld-cli without and with --verify (each output
# decoded again and its samples' digest compared with the encoded ones).
# Runs alternate so that a change in the machine's load hits both alike.
# Prints each run's wall seconds, the medians, the spread (lowest and
# highest of the per-pair ratios) and the ratio of the medians; the goal is
# a ratio of 1.35 or less. On a shared machine the wall times wander with
# the others' load: the processor seconds (user and system, the encoder
# included) are printed the same way, as the steadier measure of the work
# verification adds.
#   bench/verify.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
build=${1:-build}
repeats=${2:-7}
cli="$build/bin/tonmeld-cli"
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -b 16 -c 2 "$work/in.flac" synth 300 pinknoise synth 300 sine mix 440 vol -6dB
echo "source: $(soxi -D "$work/in.flac") s, $(soxi -r "$work/in.flac") Hz; load: $(uptime)"

seconds() {  # runs "$@"; prints its wall and processor seconds; a failure ends the benchmark
  /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$work/time"
}
run() {  # the options after the fixed ones
  rm -rf "$work/out"
  seconds "$cli" convert --settings "$work/none.ini" -j 1 -f flac -o "$work/out" "$@" \
    "$work/in.flac"
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

plain=() verified=() ratios=() plainCpu=() verifiedCpu=() cpuRatios=()
for _ in $(seq "$repeats"); do
  read -r p pc <<<"$(run)"
  read -r v vc <<<"$(run --verify)"
  plain+=("$p") verified+=("$v") ratios+=("$(ratio "$v" "$p")")
  plainCpu+=("$pc") verifiedCpu+=("$vc") cpuRatios+=("$(ratio "$vc" "$pc")")
done
spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print "lowest " lo ", highest " hi }'; }
report() {  # $1: what; then the plain, the verified and the ratios, each a quoted list
  local what=$1 p=($2) v=($3) r=($4)
  local mp mv
  mp=$(median "${p[@]}")
  mv=$(median "${v[@]}")
  echo "$what, plain:     ${p[*]} s (median $mp)"
  echo "$what, --verify:  ${v[*]} s (median $mv)"
  echo "$what, per-pair ratios: ${r[*]} ($(spread "${r[@]}"))"
  echo "$what, ratio of the medians: $(ratio "$mv" "$mp") (goal 1.35 or less)"
}
report "wall" "${plain[*]}" "${verified[*]}" "${ratios[*]}"
report "processor" "${plainCpu[*]}" "${verifiedCpu[*]}" "${cpuRatios[*]}"
echo "load after: $(uptime)"
