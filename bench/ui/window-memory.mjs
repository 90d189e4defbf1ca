// The window's idle memory with today's interface beside the placeholder page the program
// served before the interface was written (ui/ at commit 260d659), in one run: the same program
// sources built twice, once with each page, each started in a fresh profile on a private Xvfb,
// left idle for a while after its first paint, then measured over the program and every
// process below it (WebKit's web and network processes): resident (Rss) and proportional (Pss)
// sizes from /proc. The two alternate, round by round, so that both see the same machine.
//   node bench/ui/window-memory.mjs [--rounds 3] [--idle 15]
// QUILLMERE_PROGRAM names today's build (default build/quillmere). The placeholder's build is
// kept in $TMPDIR/qm-window-memory-baseline and rebuilt (incrementally) when HEAD moves.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, symlinkSync,
  writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const OLD_PAGE_COMMIT = '260d659';
const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = arg('rounds', 3);
const idleSeconds = arg('idle', 15);
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const today = process.env.QUILLMERE_PROGRAM || join(root, 'build', 'quillmere');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!existsSync(today)) throw new Error('no program at ' + today + ' (build first, or set QUILLMERE_PROGRAM)');
if (!existsSync('/usr/bin/Xvfb')) {
  console.log('window memory: no Xvfb, not measured');
  process.exit(0);
}

// --- the placeholder page's build -------------------------------------------------------------
// Today's sources with ui/ as it was at the placeholder's commit, built into a folder of its own
// outside the worktree; only the program and its window module.
function baselineProgram() {
  const base = join(tmpdir(), 'qm-window-memory-baseline');
  const src = join(base, 'src');
  const head = execFileSync('git', ['-C', root, 'rev-parse', 'HEAD'], { encoding: 'utf8' }).trim();
  const stamp = join(base, 'head');
  const program = join(src, 'build', 'quillmere');
  if (existsSync(program) && existsSync(stamp) && readFileSync(stamp, 'utf8') === head) return program;
  mkdirSync(src, { recursive: true });
  const extract = (tree, paths) =>
    execFileSync('sh', ['-c', `git -C "$0" archive ${tree} ${paths} | tar -x -C "$1"`, root, src], { stdio: 'inherit' });
  extract('HEAD', '');
  rmSync(join(src, 'ui'), { recursive: true, force: true });
  extract(OLD_PAGE_COMMIT, 'ui');
  // The packages the builds need (the front end's tools, the bash grammar) are today's.
  for (const dir of ['ui', 'tools/catalog', 'tools/turndown', 'tools/tree-sitter-bash', 'tools/mcp-peers']) {
    const from = join(root, dir, 'node_modules');
    const to = join(src, dir, 'node_modules');
    if (existsSync(from) && existsSync(join(src, dir)) && !existsSync(to)) symlinkSync(realpathSync(from), to);
  }
  console.log('building the program with the placeholder page in ' + src + ' ...');
  execFileSync(join(src, 'scripts', 'build'), ['-DQM_TESTS_BY_PROGRAM=OFF', '-DQM_DEBUG_INFO=lines'], {
    cwd: src, stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, QM_TARGET: 'quillmere quillmere_window',
      CMAKE_BUILD_PARALLEL_LEVEL: process.env.CMAKE_BUILD_PARALLEL_LEVEL || '6' },
  });
  writeFileSync(stamp, head);
  return program;
}

// --- measuring --------------------------------------------------------------------------------
// `pid` and every process below it.
function tree(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const set = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, pp] of parent) if (set.has(pp) && !set.has(p)) set.add(p), (grew = true);
  }
  return [...set];
}

// Rss and Pss in kB of one process, from its rollup of mappings.
function sizes(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (key) => Number((text.match(new RegExp('^' + key + ':\\s+(\\d+)', 'm')) || [0, 0])[1]);
    return { rss: field('Rss'), pss: field('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}

async function startXvfb() {
  const server = spawn('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', () => reject(new Error('Xvfb ended')));
  });
  return { display: ':' + number, stop: () => server.kill() };
}

// One start of `program` in a fresh profile: its idle sizes once the page has painted.
async function idleSizes(program, display) {
  const home = mkdtempSync(join(tmpdir(), 'qm-window-memory-'));
  const env = { HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_RUNTIME_DIR: home, NO_COLOR: '1',
    QUILLMERE_TEST_MOCK_KEYRING: '1', QUILLMERE_TEST_FIRST_PAINT: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    DISPLAY: display, PATH: process.env.PATH };
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  try {
    await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(program + ' painted nothing in 120 s')), 120000);
      child.stdout.on('data', (d) => {
        text += d;
        if (text.includes('QUILLMERE_FIRST_PAINT')) clearTimeout(timer), resolve();
      });
      child.once('exit', () => reject(new Error(program + ' ended before it painted')));
    });
    child.stdout.resume();
    await sleep(idleSeconds * 1000);
    const procs = tree(child.pid);
    const total = { rss: 0, pss: 0, processes: procs.length, byName: {} };
    for (const pid of procs) {
      const s = sizes(pid);
      let name = '?';
      try {
        name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      } catch {}
      total.rss += s.rss;
      total.pss += s.pss;
      total.byName[name] = (total.byName[name] || 0) + s.rss;
    }
    return total;
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    if (child.exitCode === null) await new Promise((r) => child.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  }
}

const old = baselineProgram();
const x = await startXvfb();
const figures = { today: [], old: [] };
try {
  for (let round = 0; round < rounds; round++) {
    // Alternating which goes first, so neither always follows the other's leftovers.
    const order = round % 2 ? ['old', 'today'] : ['today', 'old'];
    for (const which of order) figures[which].push(await idleSizes(which === 'today' ? today : old, x.display));
  }
} finally {
  x.stop();
}

const row = (label, list) => {
  const rss = median(list.map((f) => f.rss));
  const pss = median(list.map((f) => f.pss));
  const names = Object.keys(list[0].byName).sort();
  const each = names.map((n) => `${n} ${mb(median(list.map((f) => f.byName[n] || 0)))}`).join(', ');
  console.log(`${label.padEnd(22)} Rss ${mb(rss).padStart(9)}   Pss ${mb(pss).padStart(9)}   ` +
    `(Rss of each round: ${list.map((f) => mb(f.rss)).join(', ')}; by process: ${each})`);
  return { rss, pss };
};
console.log(`window idle memory, ${idleSeconds} s after the first paint, median of ${rounds} rounds:`);
const a = row("today's interface", figures.today);
const b = row('placeholder page', figures.old);
console.log(`ratio today/placeholder: Rss ${(a.rss / b.rss).toFixed(2)}x, Pss ${(a.pss / b.pss).toFixed(2)}x; ` +
  `the interface costs ${mb(a.rss - b.rss)} Rss, ${mb(a.pss - b.pss)} Pss more`);
