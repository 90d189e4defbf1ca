#!/usr/bin/env bash
# grep and glob beside ripgrep and fd on the same trees, in one run; prints each ratio
# (ours / peer; at most 1.5 is the goal) from the medians of several runs, and the load
# average before and after. grep goes through the tool's own entry with its search policy.
# Trees: a copy of /usr/include and generated trees of 1,000, 10,000 and 100,000 small files,
# in a private temporary folder removed at the end.
# Usage: bench/grep_glob.sh [build-dir]
#   REPS=5        runs per benchmark (the median is reported)
#   CPUS=0,1      the CPUs both tools are pinned to (taskset); empty: not pinned
#   CPU_SETS="0-1 0-5 0-12"  several CPU sets one after another on the same trees (in place
#                 of CPUS): how the figures grow with the cores
#   BEFORE=path   a bench_grep_glob built from an earlier commit, run beside this one on each
#                 CPU set: its figures and ratios are printed before this build's
#   FILTER=regex  only the benchmarks whose names match
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
bin="$build/bench/bench_grep_glob"
[ -x "$bin" ] || { echo "build bench_grep_glob first: QM_TARGET=bench_grep_glob scripts/build" >&2; exit 1; }
command -v rg >/dev/null && command -v fdfind >/dev/null || { echo "rg and fdfind are needed (scripts/bootstrap)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r /usr/include "$work/include"
# Files of one line each, 50 to a folder; one in 200 also holds the marker the "common"
# query looks for.
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
exts = [".rs", ".py", ".txt", ".json", ".c"]
for name, (tops, subs) in {"gen1k": (1, 20), "gen10k": (5, 40), "gen100k": (50, 40)}.items():
    n = 0
    for a in range(tops):
        for b in range(subs):
            d = os.path.join(work, name, f"d{a}", f"e{b}")
            os.makedirs(d)
            for c in range(50):
                with open(os.path.join(d, f"f{c}{exts[c % len(exts)]}"), "w") as f:
                    f.write(f"fn item_{n}() {{}}\n")
                    if n % 200 == 0:
                        f.write("// TODO(common) marker\n")
                n += 1
    print(f"{name}: {n} files", file=sys.stderr)
PY
# Warm the page cache for both tools alike.
rg -c zzz "$work" >/dev/null 2>&1 || true

sets=()
if [ -n "${CPU_SETS-}" ]; then read -r -a sets <<<"$CPU_SETS"; else sets=("${CPUS-0,1}"); fi
bins=("after=$bin")
if [ -n "${BEFORE-}" ]; then
  [ -x "$BEFORE" ] || { echo "BEFORE=$BEFORE is not a program" >&2; exit 1; }
  bins=("before=$BEFORE" "after=$bin")
fi
echo "machine CPUs: $(nproc --all)"
outs=()
for set in "${sets[@]}"; do
  pin=()
  [ -n "$set" ] && pin=(taskset -c "$set")
  for entry in "${bins[@]}"; do
    label="${entry%%=*}" program="${entry#*=}"
    out="$work/out-${label}-${set:-all}.json"
    echo "cpus ${set:-all} ($label): load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    QM_BENCH_TREE="$work/include" QM_BENCH_GEN="$work/gen100k" QM_BENCH_GEN_10K="$work/gen10k" \
      QM_BENCH_GEN_1K="$work/gen1k" "${pin[@]}" "$program" --benchmark_repetitions="${REPS:-5}" \
      --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
      --benchmark_filter="${FILTER:-.}" --benchmark_report_aggregates_only=true --benchmark_format=json \
      --benchmark_out="$out" --benchmark_out_format=json >/dev/null
    outs+=("${set:-all}" "$label" "$out")
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "${outs[@]}" <<'PY'
import json, sys
args = sys.argv[1:]
runs = {}  # (cpus, label) -> {run name: median ms}
for i in range(0, len(args), 3):
    cpus, label, path = args[i:i + 3]
    rows = runs.setdefault((cpus, label), {})
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"]] = b["real_time"]
        if b.get("error_occurred"):
            print(f"{cpus} {label} {b['run_name']}: {b.get('error_message')}")
def pairs(rows):
    for run in sorted(rows):
        if run.startswith("grep/") and run.endswith("/qm/real_time"):
            peer = run.replace("/qm/", "/rg/")
            if peer in rows:
                yield run[len("grep/"):-len("/qm/real_time")], rows[run], rows[peer]
    for name, ours, peer in [("glob *.h, /usr/include copy", "BM_QmGlobTree/real_time", "BM_FdPeerTree/real_time"),
                             ("glob *.rs, 100,000 files", "BM_QmGlobGenerated/real_time", "BM_FdPeerGenerated/real_time")]:
        if ours in rows and peer in rows:
            yield name, rows[ours], rows[peer]
for cpus in dict.fromkeys(c for c, _ in runs):
    after = {n: (o, p) for n, o, p in pairs(runs[(cpus, "after")])}
    before = {n: (o, p) for n, o, p in pairs(runs.get((cpus, "before"), {}))}
    print(f"\ncpus {cpus}" + ("   (ours / peer = ratio, in ms; before, then after)" if before else "   (ours / peer = ratio, in ms)"))
    for name, (o, p) in after.items():
        line = f"  {name:44s}"
        if name in before:
            bo, bp = before[name]
            line += f" {bo:8.1f} / {bp:8.1f} = {bo / bp:5.2f}  |"
        line += f" {o:8.1f} / {p:8.1f} = {o / p:5.2f}"
        print(line)
PY
