// A machine path as the user reads it: the home folder as "~", without direction controls that
// could make it read as another path.
import { withBidiControlsShown } from './bidi';

// The folders under the home folder the skills come from, as the back end names them.
const HOME_SKILL_FOLDERS: Record<string, string> = { claude: '.claude/skills', agents: '.agents/skills' };

/** The home folder, read off the skill sources that live under it; null when none says. */
export function homeFromSkillSources(sources: readonly { source: string; path: string }[]): string | null {
  for (const s of sources) {
    const rel = HOME_SKILL_FOLDERS[s.source];
    if (!rel) continue;
    for (const sep of ['/', '\\']) {
      const tail = sep + rel.replaceAll('/', sep);
      if (s.path.endsWith(tail) && s.path.length > tail.length) return s.path.slice(0, -tail.length);
    }
  }
  return null;
}

/** The path with the home folder written "~" (only as a whole folder), and any direction control shown as its code. */
export function readablePath(path: string, home: string | null): string {
  let p = path;
  if (home) {
    const h = home.replace(/[\\/]+$/, '');
    if (h && p === h) p = '~';
    else if (h && p.startsWith(h) && (p[h.length] === '/' || p[h.length] === '\\')) p = '~' + p.slice(h.length);
  }
  return withBidiControlsShown(p);
}
