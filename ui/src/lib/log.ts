// The interface's own daily log, beside the back end's in the logs folder, written through the
// file-system plug-in (whose scope is the application-data folder).
import { appendAppDataText, makeAppDataDir } from '../api/shell';

export type Level = 'trace' | 'debug' | 'info' | 'warn' | 'error';
const RANK: Record<Level, number> = { trace: 0, debug: 1, info: 2, warn: 3, error: 4 };

let threshold: Level = 'info';
let chain: Promise<unknown> = Promise.resolve();
let dirMade = false;

export function parseLevel(v: string | null | undefined): Level {
  return v && v in RANK ? (v as Level) : 'info';
}
export function setLogLevel(level: Level): void {
  threshold = level;
}

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
export function logFileName(d: Date): string {
  return `quillmere-frontend-${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}.log`;
}

export function describe(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.stack || e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

export function log(level: Level, message: string): void {
  if (RANK[level] < RANK[threshold]) return;
  const now = new Date();
  const line = `${now.toISOString()} ${level.toUpperCase().padEnd(5)} ${message.replace(/\n/g, '\n    ')}\n`;
  chain = chain
    .then(async () => {
      if (!dirMade) {
        await makeAppDataDir('logs');
        dirMade = true;
      }
      await appendAppDataText('logs/' + logFileName(now), line);
    })
    .catch(() => {
      // A page opened outside the application has no log; nothing to tell.
    });
}

export function catchUncaught(): void {
  document.addEventListener('securitypolicyviolation', (e) =>
    log('warn', `policy refused ${e.blockedURI || 'inline code'} (${e.violatedDirective})`),
  );
  window.addEventListener('error', (e) => log('error', 'uncaught: ' + describe(e.error ?? e.message)));
  window.addEventListener('unhandledrejection', (e) =>
    log('error', 'unhandled rejection: ' + describe(e.reason)),
  );
}
