#!/usr/bin/env bash
# "tools/call" round trips through one connection of the reference MCP server, 1, 8 and 32 calls
# in flight, over stdio and streamable HTTP: ours (bench_mcp) beside the client library peer
# (tools/mcp-peers) against the same servers, in one run. Prints each ratio (ours / peer; the
# goal is at most 1).
#
# Both sides are sampled alike: ROUNDS rounds, each running every setting once per side, ours
# and the peer's runs interleaved (who goes first alternates), each run a fresh process with one
# connection (over stdio a fresh server too) that first runs WARMUP untimed batches and then
# times BATCHES batches one by one. The reference server is a script whose engine compiles its
# request path over the first few thousand requests; a server measured while it still does so
# mostly shows its own warm-up (at 8 in flight three times its settled batch time). A run
# reports its median batch; a setting shows the median over the rounds of those and their
# spread (lowest-highest), the ratio of the two medians and the range of the per-round ratios.
# The load average is printed before, after each round and at the end: the machine may be
# shared, and a ratio measured under a moving load says little.
# AGAINST=<other build-dir> adds that build's bench_mcp (another version of our client) as a
# third side of every round, so that two clients are compared run by run under the same load:
# it prints the per-round ratio ours / that build and in how many rounds ours was faster.
# PEER_TOKEN=1 adds the peer once more as a side of every round, its calls asking for progress:
# our calls always carry a progress token (the timeout that progress resets needs it) and the
# plain peer's do not, and the reference server spends measurably more on a request with one.
# That side gives the ratio of the two clients sending the same requests.
# FORM picks our calling form: Async (the default; one thread starts a batch's calls and each
# answer is completed on the reader, as the peer runs its calls on one thread) or Threads (the
# waiting call, one thread per call in flight). The other build runs the same form, or the
# waiting one when it has no forms.
# Usage: bench/mcp/call_compare.sh [build-dir]
#   ROUNDS=5 BATCHES=500 WARMUP=1000 SETTINGS="stdio/1 stdio/8 stdio/32 http/1 http/8 http/32" HARNESS=1 AGAINST= PEER_TOKEN= FORM=Async
set -euo pipefail
build="${1:-}"
. "$(dirname "$0")/peer_server.sh" sdk_calls.mjs
rounds="${ROUNDS:-5}"
batches="${BATCHES:-500}"
warmup="${WARMUP:-1000}"
settings="${SETTINGS:-stdio/1 stdio/8 stdio/32 http/1 http/8 http/32}"
results="$work/results"
: >"$results"
load() { cut -d' ' -f1-3 /proc/loadavg; }

against="${AGAINST:+$AGAINST/bench/bench_mcp}"
[ -z "$against" ] || [ -x "$against" ] || { echo "no bench_mcp in $AGAINST" >&2; exit 1; }
sides=(ours peer)
[ -z "$against" ] || sides+=(base)
[ "${PEER_TOKEN:-}" != 1 ] || sides+=(peertoken)

form="${FORM:-Async}"
case "$form" in Async | Threads) ;; *) echo "FORM is Async or Threads" >&2; exit 1 ;; esac
# The benchmark of `form` in a program; a build from before the two forms has only the waiting
# one, under the name without a form.
bench_name() {  # program
  if "$1" --benchmark_list_tests 2>/dev/null | grep -q "^BM_CallRoundTrip$form"; then echo "BM_CallRoundTrip$form"
  else echo BM_CallRoundTrip; fi
}
ours_name="$(bench_name "$bin")"
[ -z "$against" ] || base_name="$(bench_name "$against")"
echo "ours: $ours_name${against:+, the other build: $base_name}"

ours() {  # mode n round [side program benchmark]
  local name=Stdio side="${4:-ours}" program="${5:-$bin}" bench="${6:-$ours_name}"
  [ "$1" = http ] && name=Http
  QM_BENCH_MCP_URL="$url" QM_BENCH_MCP_BATCHES="$batches" QM_BENCH_MCP_WARMUP="$warmup" "$program" \
    --benchmark_filter="^$bench$name/$2(/|\$)" --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit(b.get("error_message"))
print(json.dumps({"median_us": b["median_us"], "p90_us": b["p90_us"], "mean_us": b["real_time"],
                  "cpu_us": b["client_cpu_us"], "switches": b["switches"]}))' |
    sed "s|^|$side $1/$2 $3 |" >>"$results"
}
base() { ours "$@" base "$against" "$base_name"; }
peer() {  # mode n round [side progress]
  local t="$server"
  [ "$1" = http ] && t="$url"
  # Over HTTP the library warns once per call made with progress (its abort listeners pile up).
  (cd "$work" && WARMUP="$warmup" PROGRESS="${5:-0}" NODE_NO_WARNINGS=1 node sdk_calls.mjs "$1" "$2" "$batches" "$t") |
    sed "s|^|${4:-peer} $1/$2 $3 |" >>"$results"
}
peertoken() { peer "$@" peertoken 1; }

echo "load average before: $(load)"
if [ "${HARNESS:-1}" = 1 ]; then
  "$bin" --benchmark_filter='^BM_BatchHarness/8' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print("batch harness alone (8 calls that do nothing): {:.0f} us wall, {:.0f} us processor, "
              "{:.1f} context switches per batch".format(b["real_time"], b["client_cpu_us"], b["switches"]))'
fi
turn=0
for round in $(seq 1 "$rounds"); do
  for s in $settings; do
    mode="${s%/*}" n="${s#*/}"
    # Who goes first turns round, so that no side always runs right after the same other one.
    for i in "${!sides[@]}"; do "${sides[$(((i + turn) % ${#sides[@]}))]}" "$mode" "$n" "$round"; done
    turn=$((turn + 1))
  done
  echo "load average after round $round: $(load)"
done
python3 - "$results" $settings <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    side, setting, rnd, text = line.split(" ", 3)
    runs.setdefault((side, setting), {})[int(rnd)] = json.loads(text)
def med(xs):
    return statistics.median(xs)
for setting in sys.argv[2:]:
    o, p = runs.get(("ours", setting), {}), runs.get(("peer", setting), {})
    rounds = sorted(set(o) & set(p))
    if not rounds:
        print(f"{setting}: no result of {'ours' if not o else 'the peer'}")
        continue
    om = [o[r]["median_us"] for r in rounds]
    pm = [p[r]["median_us"] for r in rounds]
    ratios = [a / b for a, b in zip(om, pm)]
    print(f"tools/call {setting} in flight, {len(rounds)} rounds, median batch: "
          f"ours {med(om):.0f} us ({min(om):.0f}-{max(om):.0f}), peer {med(pm):.0f} us ({min(pm):.0f}-{max(pm):.0f}), "
          f"ratio {med(om) / med(pm):.2f} (rounds {min(ratios):.2f}-{max(ratios):.2f})")
    print(f"    mean batch: ours {med([o[r]['mean_us'] for r in rounds]):.0f} us, "
          f"peer {med([p[r]['mean_us'] for r in rounds]):.0f} us; 90th percentile: "
          f"ours {med([o[r]['p90_us'] for r in rounds]):.0f} us, peer {med([p[r]['p90_us'] for r in rounds]):.0f} us; "
          f"ours per batch: {med([o[r]['cpu_us'] for r in rounds]):.0f} us processor, "
          f"{med([o[r]['switches'] for r in rounds]):.1f} context switches")
    def against(side):
        """The rounds both ours and `side` ran, ours / its median per round, and its medians."""
        other = runs.get((side, setting), {})
        paired = [r for r in rounds if r in other]
        return (other, [o[r]["median_us"] / other[r]["median_us"] for r in paired],
                [other[r]["median_us"] for r in paired])
    b, vs, bm = against("base")
    if vs:
        print(f"    against the other build: its median batch {med(bm):.0f} us ({min(bm):.0f}-{max(bm):.0f}), "
              f"ours / its per round {med(vs):.3f} ({min(vs):.2f}-{max(vs):.2f}), ours faster in {sum(v < 1 for v in vs)} "
              f"of {len(vs)} rounds; its per batch: {med([b[r]['cpu_us'] for r in rounds if r in b]):.0f} us processor, "
              f"{med([b[r]['switches'] for r in rounds if r in b]):.1f} context switches")
    t, vs, tm = against("peertoken")
    if vs:
        print(f"    against the peer with progress tokens: its median batch {med(tm):.0f} us ({min(tm):.0f}-{max(tm):.0f}), "
              f"ratio {med([o[r]['median_us'] for r in rounds if r in t]) / med(tm):.2f} (rounds {min(vs):.2f}-{max(vs):.2f})")
PY
echo "load average at the end: $(load)"
