#!/usr/bin/env bash
# What the headless bridge holds when fifty event streams resume at once across a 24 MiB saved
# reply (bench/shell/replay_readers_bench.cpp), beside an earlier build's figure in the same
# run; prints each figure and the ratio (ours / before).
# Usage: bench/replay_readers.sh [build-dir]
#   BEFORE=path   a bench_shell built from an earlier commit (with this benchmark's source
#                 copied into its tree)
#   REPS=3        runs of each (the median is reported)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bin="$build/bench/bench_shell"
[ -x "$bin" ] || { echo "build bench_shell first: QM_TARGET=bench_shell scripts/build" >&2; exit 1; }
reps="${REPS:-3}"

# The median held_MiB of `reps` runs of one binary.
# (The bridge prints its address line on standard output, so the figures go to a file.)
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
held() {
  for _ in $(seq "$reps"); do
    "$1" --benchmark_filter=BM_ResumingReadersAndASavedReply --benchmark_out="$out" \
      --benchmark_out_format=json >/dev/null 2>&1
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["held_MiB"])' "$out"
  done | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

ours="$(held "$bin")"
printf 'held for 50 readers: %.1f MiB\n' "$ours"
if [ -n "${BEFORE:-}" ]; then
  before="$(held "$BEFORE")"
  printf 'before:              %.1f MiB\n' "$before"
  python3 -c "import sys; print(f'ratio (ours / before): {float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$ours" "$before"
fi
