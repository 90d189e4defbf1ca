// The client library peer of bench_mcp: the same cold connect and listings against the same
// server, timed per iteration. Prints the median in milliseconds.
// Usage: node sdk_connect.mjs stdio|http N SERVER_SCRIPT_OR_URL
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [mode, count, target] = process.argv.slice(2);

async function all(list, key, client) {
  const out = [];
  let cursor;
  do {
    const page = await client[list](cursor ? { cursor } : {});
    out.push(...page[key]);
    cursor = page.nextCursor;
  } while (cursor !== undefined);
  return out;
}

async function once() {
  const client = new Client({ name: "bench", version: "1.0.0" });
  const transport =
    mode === "stdio"
      ? new StdioClientTransport({ command: "node", args: [target, "stdio"], env: { PATH: process.env.PATH, HOME: process.env.HOME } })
      : new StreamableHTTPClientTransport(new URL(target));
  await client.connect(transport);
  const tools = await all("listTools", "tools", client);
  const resources = await all("listResources", "resources", client);
  const templates = await all("listResourceTemplates", "resourceTemplates", client);
  if (!tools.length || !resources.length || !templates.length) throw new Error("a listing came back empty");
  if (mode === "http") await transport.terminateSession();
  await client.close();
}

const times = [];
for (let i = 0; i < Number(count); i++) {
  const t0 = process.hrtime.bigint();
  await once();
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ median_ms: times[Math.floor(times.length / 2)], runs: times.length }));
