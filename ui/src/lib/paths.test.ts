import { expect, test } from 'vitest';
import { homeFromSkillSources, readablePath } from './paths';

test.each([
  ['a Unix home', [{ source: 'user', path: '/data/skills' }, { source: 'agents', path: '/home/ann/.agents/skills' }], '/home/ann'],
  ['a Windows home', [{ source: 'claude', path: 'C:\\Users\\Ann\\.claude\\skills' }], 'C:\\Users\\Ann'],
  ['no source under the home folder', [{ source: 'user', path: '/data/skills' }], null],
  ['a source that is not where it should be', [{ source: 'claude', path: '/elsewhere/skills' }], null],
])('the home folder from %s', (_n, sources, home) => {
  expect(homeFromSkillSources(sources)).toBe(home);
});

test.each([
  ['/home/ann/.local/share/app/logs/today.log', '/home/ann', '~/.local/share/app/logs/today.log'],
  ['/home/ann', '/home/ann/', '~'],
  // Only a whole folder is the home folder.
  ['/home/anne/notes', '/home/ann', '/home/anne/notes'],
  ['C:\\Users\\Ann\\AppData\\x.log', 'C:\\Users\\Ann', '~\\AppData\\x.log'],
  ['/srv/logs/a.log', null, '/srv/logs/a.log'],
  ['/home/ann/\u202egol.txt', '/home/ann', '~/[U+202E]gol.txt'],
])('%s with home %j reads %j', (path, home, shown) => {
  expect(readablePath(path, home)).toBe(shown);
});
