# shellcheck shell=bash
# Sourced by the benchmark scripts that time whole runs.
#
# BENCH_CPUS (e.g. "1") pins every run to those processors: on a virtual
# machine one core may be much slower than another for the same code, and
# which one a run lands on would otherwise decide more than the program.
pin=()
[ -z "${BENCH_CPUS:-}" ] || pin=(taskset -c "$BENCH_CPUS")
seconds() {  # runs "$@", prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "${pin[@]}" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
