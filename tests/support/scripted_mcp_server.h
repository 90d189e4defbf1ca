#pragma once
// A small MCP server over standard input and output, written to a private folder for each
// test and run by node: it answers the handshake and tools/list, and shows the fault under
// test through what it records. FAKE_MODE picks the behaviour:
//   normal  answers everything it knows;
//   change  200 ms after the handshake adds a tool and announces the change once;
//   silent  reads and never answers;
//   badutf8 answers the handshake with a line that is not UTF-8, and nothing else;
//   otherid answers the handshake under another request's id;
//   slow    answers every tools/list after the first one FAKE_DELAY_MS late.
// Modes combine ("change slow").
// FAKE_LOG names a file that gets "start <pid>" once and "list" per tools/list. The tool "env"
// carries the server's whole environment as its description.

#include <string>

#include "tests/support/temp_folder.h"

namespace qm::test {

inline constexpr const char* kFakeServerJs = R"JS(
const fs = require('fs');
const readline = require('readline');
const mode = process.env.FAKE_MODE || 'normal';
const log = process.env.FAKE_LOG;
const note = (line) => { if (log) fs.appendFileSync(log, line + '\n'); };
note('start ' + process.pid);
let tools = [
  {name: 'echo', description: 'Echoes its input', inputSchema: {type: 'object'}},
  {name: 'env', description: JSON.stringify(process.env), inputSchema: {type: 'object'}},
  {name: 'bare', inputSchema: {type: 'object'}},
];
let listed = 0;
const send = (m) => process.stdout.write(JSON.stringify(m) + '\n');
const rl = readline.createInterface({input: process.stdin});
rl.on('line', (line) => {
  let m;
  try { m = JSON.parse(line); } catch (e) { return; }
  if (mode.includes('silent')) return;
  if (m.method === 'initialize' && mode.includes('badutf8')) {
    process.stdout.write(Buffer.from([0x7b, 0x22, 0xff, 0xfe, 0x22, 0x7d, 0x0a]));
  } else if (m.method === 'initialize' && mode.includes('otherid')) {
    send({jsonrpc: '2.0', id: m.id + 1000, result: {protocolVersion: m.params.protocolVersion, capabilities: {}}});
  } else if (m.method === 'initialize') {
    send({jsonrpc: '2.0', id: m.id, result: {protocolVersion: m.params.protocolVersion,
      capabilities: {tools: {listChanged: true}}, serverInfo: {name: 'fake', version: '1.0.0'}}});
  } else if (m.method === 'notifications/initialized') {
    if (mode.includes('change')) setTimeout(() => {
      tools = tools.concat([{name: 'added/one', description: 'New',
        inputSchema: {type: 'object', properties: {zeta: {type: 'string'}, alpha: {type: 'number'}}}}]);
      send({jsonrpc: '2.0', method: 'notifications/tools/list_changed'});
    }, 200);
  } else if (m.method === 'tools/list') {
    note('list');
    listed += 1;
    const answer = () => send({jsonrpc: '2.0', id: m.id, result: {tools}});
    if (mode.includes('slow') && listed > 1) setTimeout(answer, Number(process.env.FAKE_DELAY_MS || '1000'));
    else answer();
  } else if (m.id !== undefined && m.method !== undefined) {
    send({jsonrpc: '2.0', id: m.id, error: {code: -32601, message: 'Method not found'}});
  }
});
rl.on('close', () => process.exit(0));
)JS";

// The script's path in `dir`.
inline std::string write_fake_server(const TempFolder& dir) {
  return dir.write("fake_mcp_server.js", kFakeServerJs).string();
}

}  // namespace qm::test
