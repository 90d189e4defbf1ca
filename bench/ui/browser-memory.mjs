// The memory of the browser a bench started: chromium and every process below it, as the
// proportional (Pss) and resident (Rss) sizes /proc gives, now or the highest while a page draws.
import { readdirSync, readFileSync } from 'node:fs';

/** Pss and Rss, in kB, of the browser this script started (the one open) and every process below it. */
export function browserMemory() {
  const parents = new Map();
  const names = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      names.set(Number(name), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch {}
  }
  const roots = [...parents].filter(([pid, parent]) => parent === process.pid && /chrom/.test(names.get(pid))).map(([pid]) => pid);
  if (roots.length !== 1) throw new Error(`expected one browser below this script, found ${roots.length}`);
  const tree = new Set(roots);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) if (tree.has(parent) && !tree.has(pid)) { tree.add(pid); grew = true; }
  }
  let pss = 0;
  let rss = 0;
  for (const pid of tree) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {}
  }
  return { pss, rss };
}

/** Samples the browser's memory every 200 ms until `stop()`, which gives the highest Pss and Rss seen. */
export function sampler() {
  const peak = { pss: 0, rss: 0 };
  const take = () => {
    try {
      const m = browserMemory();
      peak.pss = Math.max(peak.pss, m.pss);
      peak.rss = Math.max(peak.rss, m.rss);
    } catch {}
  };
  take();
  const timer = setInterval(take, 200);
  return () => {
    clearInterval(timer);
    take();
    return peak;
  };
}
