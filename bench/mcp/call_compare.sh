#!/usr/bin/env bash
# "tools/call" round trips through one connection of the reference MCP server, 1 and 8 calls in
# flight, over stdio and streamable HTTP: ours (bench_mcp) beside the client library peer
# (tools/mcp-peers) against the same HTTP server, in one run. Prints each ratio (ours / peer;
# the goal is at most 1). Ours: the median over repetitions of the mean batch time; the peer:
# the median batch time. Both keep one connection per configuration and first run WARMUP
# batches on it: the reference server is a script whose engine compiles its request path over
# the first few thousand requests, and a server measured while it still does so mostly shows
# its own warm-up (at 8 in flight three times its settled batch time).
# Usage: bench/mcp/call_compare.sh [build-dir]     REPS=5  BATCHES=500  WARMUP=1000
set -euo pipefail
build="${1:-}"
. "$(dirname "$0")/peer_server.sh" sdk_calls.mjs
reps="${REPS:-5}"
batches="${BATCHES:-500}"
export WARMUP="${WARMUP:-1000}" QM_BENCH_MCP_WARMUP="${WARMUP:-1000}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
QM_BENCH_MCP_URL="$url" "$bin" --benchmark_filter='BM_CallRoundTrip' --benchmark_repetitions="$reps" \
  --benchmark_min_time=0.5 --benchmark_report_aggregates_only=true --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json >/dev/null
peer=()
for mode in stdio http; do
  for n in 1 8; do
    t="$server"; [ "$mode" = http ] && t="$url"
    peer+=("$mode/$n=$(cd "$work" && node sdk_calls.mjs "$mode" "$n" "$batches" "$t")")
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/ours.json" "${peer[@]}" <<'PY'
import json, sys
ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        print(f"{b['run_name']}: {b.get('error_message')}")
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/")
        ours[("stdio" if name[0].endswith("Stdio") else "http") + "/" + name[1]] = b["real_time"]
for arg in sys.argv[2:]:
    key, text = arg.split("=", 1)
    p = json.loads(text)["median_us"]
    o = ours.get(key)
    if o is None:
        print(f"{key}: no result of ours")
        continue
    print(f"tools/call {key} in flight: ours {o:.0f} us, peer {p:.0f} us per batch, ratio {o / p:.2f}")
PY
