// A pass-through on 127.0.0.1 in front of the program that can cut the page's event stream at a
// chosen event, as a proxy or a sleeping machine cuts it: the event that trips the cut is not
// passed on, so the page can only learn of it when its stream comes back. Commands and the page
// itself pass unchanged; the Host header is the program's, as the program requires.
import http from 'node:http';

/** The fields of one server-sent events block ("id", "event", "data"; comments left out). */
function fields(block) {
  const out = { id: null, event: null, data: null };
  for (const line of block.split('\n')) {
    const m = /^(id|event|data): ?(.*)$/.exec(line);
    if (m) out[m[1]] = m[1] === 'data' && out.data !== null ? out.data + '\n' + m[2] : m[2];
  }
  return out;
}

export async function startGate(program) {
  /** Every event stream opened through the gate: the id it resumed from and the events it passed. */
  const streams = [];
  const open = new Set();  // the streams passing now, to end with the gate
  let trip = null;
  let refusing = false;

  const server = http.createServer((req, res) => {
    const isEvents = req.url.startsWith('/events');
    if (isEvents && refusing) return req.socket.destroy();
    const target = new URL(program.url);
    const up = http.request({ host: target.hostname, port: target.port, method: req.method, path: req.url,
      headers: { ...req.headers, host: target.host } }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      if (!isEvents) return answer.pipe(res);
      const stream = { resumedFrom: req.headers['last-event-id'] ?? null, events: [] };
      streams.push(stream);
      const live = { res, answer };
      open.add(live);
      // A page that went (a reload) ends its stream; the program's side goes with it.
      res.on('close', () => {
        open.delete(live);
        answer.destroy();
      });
      // Passed on a whole block at a time, so that the cut falls between events.
      let pending = '';
      answer.setEncoding('utf8');
      answer.on('data', (text) => {
        if (res.destroyed) return;
        pending += text;
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const block = pending.slice(0, end + 2);
          pending = pending.slice(end + 2);
          const f = fields(block);
          if (f.event && trip && trip.match(f)) {
            const { resolve } = trip;
            trip = null;
            res.destroy();
            answer.destroy();
            resolve(f);
            return;
          }
          if (f.event) stream.events.push(f.event);
          res.write(block);
        }
      });
      answer.on('end', () => res.end());
    });
    up.on('error', () => res.destroy());
    req.pipe(up);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));

  return {
    /** The program's page address through the gate. */
    pageUrl() {
      const u = new URL(program.url);
      u.port = String(server.address().port);
      return u.href;
    },
    /**
     * Cuts the event stream at the first event for which `match({id, event, data})` holds, which
     * is not passed on; resolves with that event once cut.
     */
    cutAt(match) {
      return new Promise((resolve) => (trip = { match, resolve }));
    },
    /** While on, event streams are refused at once (the page keeps trying). */
    refuse(on) {
      refusing = on;
    },
    /** Ends every event stream open through the gate now, as a network drop does. */
    cut() {
      for (const { res, answer } of open) {
        res.destroy();
        answer.destroy();
      }
      open.clear();
    },
    /** How many event streams are open through it. */
    open: () => open.size,
    streams,
    close: () => new Promise((r) => {
      for (const { res, answer } of open) {
        res.destroy();
        answer.destroy();
      }
      server.closeAllConnections();
      server.close(r);
    }),
  };
}
