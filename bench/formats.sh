#!/usr/bin/env bash
# The newer output formats against their encoders alone: one 10-minute
# 44.1 kHz/16-bit stereo WAV converted by tonmeld-cli with the chain off
# (--no-eq, -j 1) and by the reference on the same WAV:
#   opus     opusenc --bitrate 128 in.wav out.opus
#   vorbis   oggenc -q 5 -o out.ogg in.wav
#   wavpack  wavpack -h in.wav -o out.wv
#   mp3vbr   lame -V 2 in.wav out.mp3
#   aac      ffmpeg -i in.wav -c:a aac -b:a 192k out.m4a
# Prints each run's wall seconds, the medians and the ratios ours/reference;
# runs alternate so that a change in the machine's load hits both alike.
#   [BENCH_CPUS=LIST] bench/formats.sh [BUILD_DIR] [REPEATS] [FORMAT...]
set -euo pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"
build=${1:-build}
repeats=${2:-3}
shift $(($# < 2 ? $# : 2))
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(opus vorbis wavpack mp3vbr aac)
cli="$build/bin/tonmeld-cli"
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Pink noise: broadband, as music is, and no cheaper to encode.
ffmpeg -v error -f lavfi -i "anoisesrc=d=600:c=pink:r=44100:a=0.3" -ac 2 -c:a pcm_s16le \
  "$work/in.wav"
echo "source: 600 s, 44100 Hz, 16 bit, stereo; load: $(uptime)"

ours() {
  rm -rf "$work/out"
  seconds "$cli" convert --settings "$work/none.ini" -j 1 --no-eq -f "$1" -o "$work/out" \
    "$work/in.wav"
}
theirs() {
  rm -f "$work"/ref.*
  case $1 in
    opus) seconds opusenc --quiet --bitrate 128 "$work/in.wav" "$work/ref.opus" ;;
    vorbis) seconds oggenc --quiet -q 5 -o "$work/ref.ogg" "$work/in.wav" ;;
    wavpack) seconds wavpack -q -h "$work/in.wav" -o "$work/ref.wv" ;;
    mp3vbr) seconds lame --quiet -V 2 "$work/in.wav" "$work/ref.mp3" ;;
    aac) seconds ffmpeg -v error -i "$work/in.wav" -c:a aac -b:a 192k "$work/ref.m4a" ;;
  esac
}

# What every run pays before its first sample: the program's start with its
# libraries (Debian's FFmpeg alone brings some 130), against an encoder's few.
mkdir "$work/empty"
start=()
for _ in $(seq "$repeats"); do start+=("$(seconds "$cli" presets --folder "$work/empty")"); done
echo "tonmeld-cli start-up alone: ${start[*]} s; median $(median "${start[@]}") s"

for format in "${formats[@]}"; do
  mine=() ref=()
  for _ in $(seq "$repeats"); do
    ref+=("$(theirs "$format")")
    mine+=("$(ours "$format")")
  done
  mo=$(median "${mine[@]}")
  mr=$(median "${ref[@]}")
  printf '%-8s reference: %s s; ours: %s s; ratio ours/reference (medians): %s\n' "$format" \
    "${ref[*]}" "${mine[*]}" "$(awk -v a="$mo" -v b="$mr" 'BEGIN { printf "%.3f", a / b }')"
done
echo "load after: $(uptime)"
