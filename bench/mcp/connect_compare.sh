#!/usr/bin/env bash
# A cold connect of the reference MCP server up to finished tool, resource and template
# listings: ours (bench_mcp) beside the client library peer (tools/mcp-peers), over stdio and
# over streamable HTTP against one shared server, in one run. Prints each ratio (ours / peer;
# the goal is at most 1) from the medians, and the load average before and after.
# Usage: bench/mcp/connect_compare.sh [build-dir]
#   REPS=5   repetitions of each side (the median is reported)
set -euo pipefail
build="${1:-}"
. "$(dirname "$0")/peer_server.sh" sdk_connect.mjs
reps="${REPS:-5}"
QM_BENCH_MCP_URL="$url" "$bin" --benchmark_repetitions="$reps" --benchmark_min_time=0.5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$work/ours.json" \
  --benchmark_out_format=json >/dev/null
# The peer runs as many connects as ours did per repetition, at least five.
sdk_stdio="$(cd "$work" && node sdk_connect.mjs stdio "$((reps * 3))" "$server")"
sdk_http="$(cd "$work" && node sdk_connect.mjs http "$((reps * 10))" "$url")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/ours.json" "$sdk_stdio" "$sdk_http" <<'PY'
import json, sys
ours = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        print(f"{b['run_name']}: {b.get('error_message')}")
    if b.get("aggregate_name") == "median":
        ours[b["run_name"].split("/")[0]] = b["real_time"]
peer = {"BM_ColdConnectStdio": json.loads(sys.argv[2])["median_ms"], "BM_ColdConnectHttp": json.loads(sys.argv[3])["median_ms"]}
for name, p in peer.items():
    o = ours.get(name)
    if o is None:
        print(f"{name}: no result of ours")
        continue
    print(f"{name}: ours {o:.1f} ms, peer {p:.1f} ms, ratio {o / p:.2f}")
PY
