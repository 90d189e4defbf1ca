#!/usr/bin/env bash
# grep and glob beside ripgrep and fd on the same trees, in one run; prints each ratio
# (ours / peer; below 1.5 is the goal). Trees: a copy of /usr/include and a generated tree of
# 100,000 small files, both in a private temporary folder removed at the end.
# Usage: bench/grep_glob.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bin="$build/bench/bench_grep_glob"
[ -x "$bin" ] || { echo "build bench_grep_glob first: QM_TARGET=bench_grep_glob scripts/build" >&2; exit 1; }
command -v rg >/dev/null && command -v fdfind >/dev/null || { echo "rg and fdfind are needed (scripts/bootstrap)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r /usr/include "$work/include"
python3 - "$work/gen" <<'PY'
import os, sys
root = sys.argv[1]
exts = [".rs", ".py", ".txt", ".json", ".c"]
n = 0
for a in range(50):
    for b in range(40):
        d = os.path.join(root, f"d{a}", f"e{b}")
        os.makedirs(d)
        for c in range(50):
            with open(os.path.join(d, f"f{c}{exts[c % len(exts)]}"), "w") as f:
                f.write(f"fn item_{n}() {{}}\n")
            n += 1
print(f"generated {n} files", file=sys.stderr)
PY
# Warm the page cache for both tools alike.
rg -c zzz "$work" >/dev/null 2>&1 || true

QM_BENCH_TREE="$work/include" QM_BENCH_GEN="$work/gen" "$bin" --benchmark_repetitions=${REPS:-5} \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$work/out.json" \
  --benchmark_out_format=json >/dev/null
python3 - "$work/out.json" <<'PY'
import json, sys
rows = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
pairs = [(f"grep pattern {i}", f"BM_QmGrep/{i}/real_time", f"BM_RipgrepPeer/{i}/real_time") for i in range(3)]
pairs += [("glob *.h, /usr/include copy", "BM_QmGlobTree/real_time", "BM_FdPeerTree/real_time"),
          ("glob *.rs, 100,000 files", "BM_QmGlobGenerated/real_time", "BM_FdPeerGenerated/real_time")]
for name, ours, peer in pairs:
    o, p = rows[ours], rows[peer]
    print(f"{name:32s} ours {o:8.1f} ms  peer {p:8.1f} ms  ratio {o / p:5.2f}")
PY
