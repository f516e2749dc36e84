#!/usr/bin/env bash
# Full tags on against off: 100 tagged 3-second FLAC files with a 500 KB
# cover each, converted to MP3 one after the other by tonmeld-cli. Prints
# each run's seconds and the ratio on/off of the medians; runs alternate so
# that a change in the machine's load hits both alike.
#   bench/full-tags.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
build=${1:-build}
repeats=${2:-3}
cli="$build/bin/tonmeld-cli"
[ -x "$cli" ] || { echo "no $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
ffmpeg -v error -f lavfi -i "sine=f=440:d=3" -ac 2 -ar 44100 "$work/tone.wav"
# About 500 KB of JPEG noise.
ffmpeg -v error -f lavfi -i "nullsrc=s=760x560,geq=random(1)*255:random(2)*255:random(3)*255" \
  -frames:v 1 -q:v 2 "$work/cover.jpg"
flac -s "$work/tone.wav" -o "$work/one.flac"
metaflac --set-tag="TITLE=Title of the track" --set-tag="ARTIST=Artist" --set-tag="ALBUM=Album" \
  --set-tag="ALBUMARTIST=Album Artist" --set-tag=DATE=2021 --set-tag=TRACKNUMBER=3 \
  --set-tag=TRACKTOTAL=12 --set-tag=DISCNUMBER=1 --set-tag=GENRE=Jazz \
  --set-tag="REPLAYGAIN_TRACK_GAIN=-6.50 dB" \
  --import-picture-from="3|image/jpeg|Front||$work/cover.jpg" "$work/one.flac"
for i in $(seq -w 1 100); do cp "$work/one.flac" "$work/src/track$i.flac"; done
echo "cover: $(stat -c %s "$work/cover.jpg") bytes; load: $(uptime)"

run() {  # $1: on|off
  local out="$work/out-$1"
  rm -rf "$out"
  local extra=()
  [ "$1" = off ] && extra=(--no-full-tags)
  local start end
  start=$(date +%s.%N)
  "$cli" convert --settings "$work/none.ini" --no-eq -j 1 -f mp3 -o "$out" "${extra[@]}" \
    "$work/src" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

on=() off=()
for _ in $(seq "$repeats"); do
  off+=("$(run off)")
  on+=("$(run on)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mon=$(median "${on[@]}")
moff=$(median "${off[@]}")
echo "off: ${off[*]} s"
echo "on:  ${on[*]} s"
echo "ratio on/off (medians): $(awk -v a="$mon" -v b="$moff" 'BEGIN { printf "%.3f", a / b }')"
echo "load after: $(uptime)"
