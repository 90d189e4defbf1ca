#!/usr/bin/env bash
# Connecting and listing an OAuth-protected endpoint of the loopback fake with a stored grant:
# ours (bench_mcp) beside the client library peer given the same access token, against the
# same fake server in the same run; then 50 concurrent first uses of an expiring grant.
# Usage: bench/mcp/oauth_compare.sh [build-dir]
set -euo pipefail
build="${1:-}"
. "$(dirname "$0")/peer_server.sh" sdk_oauth.mjs
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
QM_BENCH_OAUTH_PEER="$work" "$bin" --benchmark_filter='OAuth|Fifty' --benchmark_counters_tabular=true
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
