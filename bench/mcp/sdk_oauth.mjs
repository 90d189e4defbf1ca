// The client library peer of BM_OAuthConnectAndList: connect to the protected endpoint with
// the access token in its request headers, list the tools, end the session; timed per run.
// Prints the median in milliseconds.
// Usage: node sdk_oauth.mjs N URL ACCESS_TOKEN
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [count, url, token] = process.argv.slice(2);

async function once() {
  const client = new Client({ name: "bench", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  const { tools } = await client.listTools();
  if (!tools.length) throw new Error("no tools");
  await transport.terminateSession();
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
