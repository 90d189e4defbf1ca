// The client library peer of bench_mcp's call round trips: one connection, batches of N echo
// calls in flight at once, timed per batch. Prints the median, 90th percentile and mean batch
// times in microseconds (bench_mcp reports the same three of its batches).
// With PROGRESS=1 every call asks for progress, so that its request carries a progress token as
// bench_mcp's calls do (they always subscribe to progress, for the timeout that progress resets).
// Usage: [WARMUP=20] [PROGRESS=1] node sdk_calls.mjs stdio|http N BATCHES SERVER_SCRIPT_OR_URL
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [mode, inFlight, batches, target] = process.argv.slice(2);
const client = new Client({ name: "bench", version: "1.0.0" });
const transport =
  mode === "stdio"
    ? new StdioClientTransport({ command: "node", args: [target, "stdio"], env: { PATH: process.env.PATH, HOME: process.env.HOME } })
    : new StreamableHTTPClientTransport(new URL(target));
await client.connect(transport);
const options = process.env.PROGRESS === "1" ? { onprogress: () => {} } : undefined;
const batch = () =>
  Promise.all(
    Array.from({ length: Number(inFlight) }, () =>
      client.callTool({ name: "echo", arguments: { message: "round trip" } }, undefined, options),
    ),
  );
const warmup = Number(process.env.WARMUP ?? 20);
for (let i = 0; i < warmup; i++) await batch();  // warm-up batches (WARMUP), as many as bench_mcp runs
const times = [];
for (let i = 0; i < Number(batches); i++) {
  const t0 = process.hrtime.bigint();
  await batch();
  times.push(Number(process.hrtime.bigint() - t0) / 1e3);
}
times.sort((a, b) => a - b);
if (mode === "http") await transport.terminateSession();
await client.close();
const mean = times.reduce((a, b) => a + b, 0) / times.length;
console.log(
  JSON.stringify({
    median_us: times[Math.floor(times.length / 2)],
    p90_us: times[Math.floor((times.length * 9) / 10)],
    mean_us: mean,
    batches: times.length,
  }),
);
