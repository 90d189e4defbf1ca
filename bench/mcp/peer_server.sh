# Sourced by the MCP comparison scripts: checks the bench program and the pinned peers, copies
# the peer client script ($1) into a work folder that resolves its imports from the pinned
# packages, and starts the reference server over streamable HTTP on a free port. Sets here,
# build, bin, peers, work and url; the server and the work folder go when the script exits.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${build:-$here/build}"
bin="$build/bench/bench_mcp"
peers="$here/tools/mcp-peers"
server="$peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
[ -x "$bin" ] || { echo "build bench_mcp first: QM_TARGET=bench_mcp scripts/build" >&2; exit 1; }
[ -f "$server" ] || { echo "run scripts/bootstrap first (tools/mcp-peers)" >&2; exit 1; }

work="$(mktemp -d)"
ln -s "$peers/node_modules" "$work/node_modules"
cp "$here/bench/mcp/$1" "$work/"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
PORT="$port" node "$server" streamableHttp >/dev/null 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
url="http://127.0.0.1:$port/mcp"
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
