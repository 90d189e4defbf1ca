// A CPU profile of the page read for the benches: the functions that took most of its samples
// (self time), longest first, over the whole profile and in its busiest 200 ms.
export function hottest(profile, n = 10) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const keyOf = (id) => {
    const f = byId.get(id).callFrame;
    return `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
  };
  const samples = [];
  let t = profile.startTime;
  profile.samples.forEach((id, i) => {
    t += profile.timeDeltas[i] ?? 0;
    samples.push({ t, id, dt: profile.timeDeltas[i + 1] ?? 0 });
  });
  const busy = (s) => keyOf(s.id).startsWith('(idle)') ? 0 : s.dt;
  let best = [0, 0];
  for (let a = 0, b = 0, sum = 0; b < samples.length; b++) {
    sum += busy(samples[b]);
    while (samples[b].t - samples[a].t > 200_000) sum -= busy(samples[a++]);
    if (sum > best[0]) best = [sum, a];
  }
  const top = (list) => {
    const self = new Map();
    for (const s of list) self.set(keyOf(s.id), (self.get(keyOf(s.id)) ?? 0) + s.dt);
    return [...self].filter(([k]) => !k.startsWith('(idle)')).sort((x, y) => y[1] - x[1]).slice(0, n)
      .map(([k, us]) => `${(us / 1000).toFixed(0)} ms ${k}`);
  };
  const from = samples[best[1]]?.t ?? 0;
  return [...top(samples), `busiest 200 ms (${(best[0] / 1000).toFixed(0)} ms busy):`,
    ...top(samples.filter((s) => s.t >= from && s.t - from <= 200_000))];
}

/** Runs `run` under the CPU profiler when `on`, and prints its hottest functions under `name`. */
export async function profiled(on, page, name, run) {
  if (!on) return run();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  try {
    return await run();
  } finally {
    const { profile } = await cdp.send('Profiler.stop');
    process.stderr.write(`  ${name}, most self time:\n    ${hottest(profile).join('\n    ')}\n`);
    await cdp.detach();
  }
}
