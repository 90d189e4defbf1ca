#!/usr/bin/env bash
# A cold connect of the reference MCP server up to finished tool, resource and template
# listings: ours (bench_mcp) beside the client library peer (tools/mcp-peers), over stdio and
# over streamable HTTP against one shared server, in one run. Prints each ratio (ours / peer;
# the goal is at most 1) from the medians, and the load average before and after.
# Usage: bench/mcp/connect_compare.sh [build-dir]
#   REPS=5   repetitions of each side (the median is reported)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
bin="$build/bench/bench_mcp"
peers="$here/tools/mcp-peers"
server="$peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
[ -x "$bin" ] || { echo "build bench_mcp first: QM_TARGET=bench_mcp scripts/build" >&2; exit 1; }
[ -f "$server" ] || { echo "run scripts/bootstrap first (tools/mcp-peers)" >&2; exit 1; }
reps="${REPS:-5}"

work="$(mktemp -d)"
# The peer script resolves its imports from the pinned packages.
ln -s "$peers/node_modules" "$work/node_modules"
cp "$here/bench/mcp/sdk_connect.mjs" "$work/"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
PORT="$port" node "$server" streamableHttp >/dev/null 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
url="http://127.0.0.1:$port/mcp"
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

echo "machine CPUs: $(nproc --all); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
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
