// The interface's own daily log, beside the back end's in the logs folder, written through the
// file-system plug-in (whose scope is the application-data folder). The page hands over the
// writing at its start (setLogFiles): lib/ reaches nothing of the bridge itself.

/** Folders and files below the application-data folder. */
export interface LogFiles {
  makeDir(path: string): Promise<unknown>;
  append(path: string, text: string): Promise<unknown>;
}

export type Level = 'trace' | 'debug' | 'info' | 'warn' | 'error';
const RANK: Record<Level, number> = { trace: 0, debug: 1, info: 2, warn: 3, error: 4 };

let threshold: Level = 'info';
let chain: Promise<unknown> = Promise.resolve();
let dirMade = false;
let files: LogFiles | null = null;

/** Where the log is written; until it is given, lines go nowhere. */
export function setLogFiles(given: LogFiles): void {
  files = given;
}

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
      if (!files) return;
      if (!dirMade) {
        await files.makeDir('logs');
        dirMade = true;
      }
      await files.append('logs/' + logFileName(now), line);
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
