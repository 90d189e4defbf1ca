import { describe, expect, test } from 'vitest';
import { ProgressBook, progressFraction, progressKey, type Progress } from './progress';
import {
  countsShown, describeToolCall, FIRST_PART_LINES, lineDiff, mcpParts, outputParts, PART_LINES, parseAskUserResult, parseBashOutput,
  pendingChange, STATE_WORD, toolState,
} from './toolView';

describe('the bash result', () => {
  test.each([
    ['plain output', 'hello\nworld', { notes: [], exitCode: 0, timedOut: false, output: 'hello\nworld' }],
    ['no output', '(no output)', { notes: [], exitCode: 0, timedOut: false, output: '' }],
    ['a failure with output', '[exit code: 2]\nls: cannot access', { notes: [], exitCode: 2, timedOut: false, output: 'ls: cannot access' }],
    ['a failure without output', '[exit code: 127]', { notes: [], exitCode: 127, timedOut: false, output: '' }],
    ['sandbox notes before the code',
      '[sandbox: the OS sandbox blocked network access.]\n[exit code: 6]\ncurl: (6) no host',
      { notes: ['[sandbox: the OS sandbox blocked network access.]'], exitCode: 6, timedOut: false, output: 'curl: (6) no host' }],
    ['a security notice', '[security notice] Command contains subshell (...) which executes in a child process\n[exit code: 3]\none',
      { notes: ['[security notice] Command contains subshell (...) which executes in a child process'], exitCode: 3, timedOut: false, output: 'one' }],
    ['a time-out', '[command timed out after 120s — session was reset; partial output below (the command may still have been running)]\npartial',
      { notes: [], exitCode: null, timedOut: true, output: 'partial' }],
    ['a refusal before the run', 'Permission denied: User denied this tool call',
      { notes: [], exitCode: null, timedOut: false, output: 'Permission denied: User denied this tool call' }],
    ['a shell that died', 'Bash error: Session ended unexpectedly',
      { notes: [], exitCode: null, timedOut: false, output: 'Bash error: Session ended unexpectedly' }],
    // Output that only looks like a note further down is output.
    ['a bracket line in the output', 'first\n[exit code: 3]', { notes: [], exitCode: 0, timedOut: false, output: 'first\n[exit code: 3]' }],
  ])('%s', (_n, out, expected) => {
    expect(parseBashOutput(out)).toEqual(expected);
  });
});

describe('an output in parts of whole lines', () => {
  const lines = (n: number, last = '\n') => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n') + (n ? last : '');
  test.each([
    ['no output', '', []],
    ['one line without its line feed', 'ok', [1]],
    ['short output', lines(3), [3]],
    ['exactly the first part', lines(FIRST_PART_LINES), [FIRST_PART_LINES]],
    ['one line past it', lines(FIRST_PART_LINES + 1), [FIRST_PART_LINES, 1]],
    ['one line past it, without the last line feed', lines(FIRST_PART_LINES + 1, ''), [FIRST_PART_LINES, 1]],
    ['several later parts', lines(FIRST_PART_LINES + 2 * PART_LINES + 5), [FIRST_PART_LINES, PART_LINES, PART_LINES, 5]],
    ['blank lines are lines', '\n'.repeat(FIRST_PART_LINES + 2), [FIRST_PART_LINES, 2]],
  ])('%s', (_n, text, counts) => {
    const parts = outputParts(text);
    // Nothing is lost, added or moved: together the parts are the output, split after line feeds.
    expect(parts.map((p) => p.text).join('')).toBe(text);
    expect(parts.map((p) => p.lines)).toEqual(counts);
    for (const p of parts.slice(0, -1)) expect(p.text.endsWith('\n')).toBe(true);
    for (const p of parts) expect(p.text.split('\n').length - (p.text.endsWith('\n') ? 1 : 0)).toBe(p.lines);
  });
});

describe('the line diff', () => {
  const show = (a: string, b: string) => lineDiff(a, b).map((l) => l.op + l.text);
  test.each([
    ['a new file', '', 'a\nb', ['+a', '+b']],
    ['one line changed in the middle', 'a\nb\nc', 'a\nB\nc', [' a', '-b', '+B', ' c']],
    ['a line inserted', 'a\nc', 'a\nb\nc', [' a', '+b', ' c']],
    ['everything removed', 'x\ny', '', ['-x', '-y']],
    ['no change', 'same', 'same', [' same']],
    // The line feed that ends a file's last line is no line of its own.
    ['a new one-line file', '', 'hello\n', ['+hello']],
    ['an edit of whole lines', 'a\nb\n', 'a\nB\n', [' a', '-b', '+B']],
    ['a blank last line', '', 'a\n\n', ['+a', '+']],
  ])('%s', (_n, a, b, expected) => {
    expect(show(a, b)).toEqual(expected);
  });

  test('a very large change falls back to all out, then all in, and keeps every line', () => {
    const a = Array.from({ length: 3000 }, (_, i) => 'a' + i).join('\n');
    const b = Array.from({ length: 3000 }, (_, i) => 'b' + i).join('\n');
    const d = lineDiff(a, b);
    expect(d.length).toBe(6000);
    expect(d[0]).toEqual({ op: '-', text: 'a0' });
    expect(d[3000]).toEqual({ op: '+', text: 'b0' });
  });
});

describe('one tool call as shown', () => {
  test.each([
    ['bash', { command: 'ls  -la\n/tmp' }, 'ls -la /tmp', 'bash'],
    ['read', { path: '/w/a.txt' }, '/w/a.txt', 'file-read'],
    ['grep', { pattern: 'TODO', path: 'src' }, 'TODO in src', 'file-read'],
    ['glob', { pattern: '**/*.ts' }, '**/*.ts', 'file-read'],
    ['write', { path: '/w/new.txt', content: 'x' }, '/w/new.txt', 'file-change'],
    ['edit', { path: '/w/e.txt', old_string: 'a', new_string: 'b' }, '/w/e.txt', 'file-change'],
    ['web_fetch', { url: 'https://example.org/a' }, 'https://example.org/a', 'web'],
    ['web_search', { query: 'svelte runes' }, 'svelte runes', 'web'],
    ['skill', { name: 'pdf-tools' }, 'pdf-tools', 'skill'],
    ['ask_user', { questions: [{ id: 'a', question: 'Which?' }, { id: 'b', question: 'Why?' }] }, 'Which? · Why?', 'ask-user'],
    ['mcp__files__delete', { target: '/tmp/x' }, '/tmp/x', 'mcp'],
    ['something_else', { q: 'v' }, 'v', 'other'],
  ])('%s', (name, args, summary, kind) => {
    const v = describeToolCall(name, JSON.stringify(args), null);
    expect(v.summary).toBe(summary);
    expect(v.detail.kind).toBe(kind);
    expect(v.state).toBe('running');
  });

  test('input that is not JSON, or not an object, gives an empty display, not a failure', () => {
    expect(describeToolCall('bash', 'not json', 'x').summary).toBe('');
    expect(describeToolCall('write', '[1,2]', null).detail).toMatchObject({ kind: 'file-change', path: '', diff: [] });
    expect(describeToolCall('bash', JSON.stringify({ command: 42 }), null).summary).toBe('');
  });

  test('a long summary is cut to one line', () => {
    const v = describeToolCall('bash', JSON.stringify({ command: 'x'.repeat(300) }), null);
    expect(v.summary.length).toBe(101);
    expect(v.summary.endsWith('…')).toBe(true);
  });

  test.each([
    ['many lines', 'echo a\n'.repeat(10_000), 'echo a echo a '.repeat(8).slice(0, 100) + '…'],
    ['a command behind blanks', ' '.repeat(5_000) + 'rm -rf\t\n build ', 'rm -rf build'],
    ['one word longer than the line', 'y'.repeat(50_000), 'y'.repeat(100) + '…'],
  ])('the summary of %s is its words on one bounded line', (_what, command, summary) => {
    expect(describeToolCall('bash', JSON.stringify({ command }), null).summary).toBe(summary);
  });

  test('the sources of a web call are the distinct addresses in its result', () => {
    const out = 'See https://a.example/x and (https://b.example/y). Again https://a.example/x';
    const v = describeToolCall('web_search', '{"query":"q"}', out);
    expect(v.detail.kind === 'web' && v.detail.sources).toEqual(['https://a.example/x', 'https://b.example/y']);
  });

  test.each([
    ['mcp__files__delete', { server: 'files', tool: 'delete' }],
    ['mcp__my_srv__read__all', { server: 'my_srv', tool: 'read__all' }],
    ['files/delete', { server: 'files', tool: 'delete' }],
    ['bash', null],
    ['/x', null],
  ])('the server and tool of %s', (name, parts) => {
    expect(mcpParts(name)).toEqual(parts);
  });

  test.each([
    ['success', 'x', 'success'], ['error', 'x', 'error'], ['cancelled', null, 'cancelled'],
    ['pending', null, 'pending'], [null, null, 'running'], [null, 'x', 'success'],
    // Held by a card of the user, and what it came to once the answer let it run (or not).
    ['waiting', null, 'waiting'], ['waiting', 'x', 'success'], ['waiting', 'Permission denied: User denied this tool call', 'denied'],
  ])('saved status %s with output %s is %s', (status, output, state) => {
    expect(toolState(status, output)).toBe(state);
  });
});

describe('the answers to the questions', () => {
  const answered = 'The user answered your questions. Continue with their answers in mind.\n' +
    JSON.stringify({ answers: [
      { id: 'colour', question: 'Which colour?', selected: ['Red'], note: 'It is calm' },
      { id: 'why', question: 'Why that one?', free_text: 'Because' },
      { id: 'more', question: 'Anything else?', skipped: true },
    ], status: 'answered' });
  test.each([
    ['answered, with a pick and a note, words of their own, and a skip', answered, {
      status: 'answered', answers: [
        { question: 'Which colour?', selected: ['Red'], freeText: null, note: 'It is calm', skipped: false },
        { question: 'Why that one?', selected: [], freeText: 'Because', note: null, skipped: false },
        { question: 'Anything else?', selected: [], freeText: null, note: null, skipped: true },
      ] }],
    ['dismissed', 'The user dismissed the questions without answering.\n{"status":"declined"}', { status: 'declined', answers: [] }],
    ['closed before an answer', 'The questions closed before the user answered.\n{"status":"cancelled"}', { status: 'cancelled', answers: [] }],
    ['an error text', 'failed to parse tool arguments: expected object', null],
    ['a status the tool never gives', 'x\n{"status":"maybe"}', null],
  ])('%s', (_n, out, expected) => {
    expect(parseAskUserResult(out)).toEqual(expected);
  });

  test('the card of an answered call carries the answers, not only the raw text', () => {
    const d = describeToolCall('ask_user', JSON.stringify({ questions: [{ id: 'colour', question: 'Which colour?' }] }), answered).detail;
    expect(d.kind === 'ask-user' && d.result?.answers.map((a) => a.selected)).toEqual([['Red'], [], []]);
  });
});

describe('the change a waiting write would make', () => {
  const call = (name: string, args: object, output: string | null = null) =>
    ({ kind: 'tool', id: name, name, input: JSON.stringify(args), output });
  const parts = [
    { kind: 'text', text: 'Writing' },
    call('write', { path: '/w/a.txt', content: 'old' }, 'File written'),
    call('write', { path: '/w/b.txt', content: 'other' }),
    call('write', { path: '/w/a.txt', content: 'one\ntwo' }),
    call('edit', { path: '/w/a.txt', old_string: 'one', new_string: 'uno' }),
  ];
  const show = (tool: string, path: string) => pendingChange(parts, tool, path)?.map((l) => l.op + l.text) ?? null;
  test.each([
    ['the waiting write of that path, not the one already done', 'write', '/w/a.txt', ['+one', '+two']],
    ['an edit: the text replaced against its replacement', 'edit', '/w/a.txt', ['-one', '+uno']],
    ['no waiting call of that path', 'write', '/w/c.txt', null],
    ['a tool that writes nothing', 'bash', '/w/a.txt', null],
  ])('%s', (_n, tool, path, expected) => {
    expect(show(tool, path)).toEqual(expected);
  });
});

describe('MCP progress', () => {
  test('many notifications in one frame are handed on once, the last of each tool kept', () => {
    const frames: (() => void)[] = [];
    const flushed: Map<string, Progress | null>[] = [];
    const book = new ProgressBook((c) => flushed.push(c), (run) => frames.push(run));
    for (let i = 1; i <= 500; i++) book.apply({ conversation_id: 'c1', tool_name: 'mcp__s__t', progress: i, total: 500, message: null });
    book.apply({ conversation_id: 'c1', tool_name: 'mcp__s__u', progress: 1, total: null, message: 'starting' });
    book.apply({ conversation_id: 'c1', tool_name: 7, progress: 1 });
    expect(frames.length).toBe(1);
    expect(flushed.length).toBe(0);
    frames[0]();
    expect(flushed.length).toBe(1);
    expect([...flushed[0].values()]).toEqual([
      { progress: 500, total: 500, message: null },
      { progress: 1, total: null, message: 'starting' },
    ]);
    // The next notification asks for the next frame.
    book.apply({ conversation_id: 'c1', tool_name: 'mcp__s__t', progress: 'x', total: 500 });
    expect(frames.length).toBe(2);
  });

  // The page's record of bars, as the store keeps it: a null change removes the key.
  function shownBars() {
    const frames: (() => void)[] = [];
    const shown: Record<string, Progress> = {};
    const book = new ProgressBook((changes) => {
      for (const [k, v] of changes) if (v) shown[k] = v; else delete shown[k];
    }, (run) => frames.push(run));
    const frame = () => frames.splice(0).forEach((run) => run());
    return { book, shown, frame };
  }
  const call = { conversation_id: 'c1', tool_name: 'mcp__Asker__book' };
  const step = (n: number) => ({ ...call, progress: n, total: 4, message: `step ${n}` });

  test('the next call of a tool starts without the bar its last call left', () => {
    const { book, shown, frame } = shownBars();
    book.apply(step(3), 'mcp-tool-progress');
    frame();
    expect(shown[progressKey('c1', 'mcp__Asker__book')]).toEqual({ progress: 3, total: 4, message: 'step 3' });
    book.apply({ ...call, tool_output: 'booked' }, 'tool-call-completed');
    book.apply({ ...call, tool_input: '{}' }, 'tool-call-started');
    frame();
    expect(shown).toEqual({});
    // Its own notification brings the bar back; another conversation's call of the tool is apart.
    book.apply(step(1), 'mcp-tool-progress');
    book.apply({ ...step(2), conversation_id: 'c2' }, 'mcp-tool-progress');
    frame();
    book.apply({ ...call, conversation_id: 'c2' }, 'tool-call-completed');
    frame();
    expect(Object.values(shown)).toEqual([{ progress: 1, total: 4, message: 'step 1' }]);
  });

  test.each([
    [['mcp-tool-progress', 'tool-call-completed'], undefined],
    [['tool-call-started', 'mcp-tool-progress'], 2],
    [['mcp-tool-progress', 'chat-stream'], 2],
  ])('within one frame, %j leaves the bar at %s', (names, left) => {
    const { book, shown, frame } = shownBars();
    for (const name of names) book.apply(name === 'mcp-tool-progress' ? step(2) : call, name);
    frame();
    expect(shown[progressKey('c1', 'mcp__Asker__book')]?.progress).toBe(left);
  });

  test.each([
    [{ progress: 5, total: 10, message: null }, 0.5],
    [{ progress: 15, total: 10, message: null }, 1],
    [{ progress: 3, total: null, message: null }, null],
    [{ progress: 3, total: 0, message: null }, null],
  ])('the bar of %o is %s', (p, f) => {
    expect(progressFraction(p)).toBe(f);
  });
});

describe('what came of a call, on its badge', () => {
  const write = JSON.stringify({ path: '/w/new.txt', content: 'one line' });
  const edit = JSON.stringify({ path: '/w/e.txt', old_string: 'a', new_string: 'b' });
  const timedOut = 'Permission denied: Approval request timed out (no user answer). Do not retry the same call; ask the user how to proceed.';
  // name, input, output, saved status → the badge's word, and whether the change or lines are counted
  test.each([
    ['write', write, 'Created /w/new.txt (1 lines, 8 bytes)', 'success', 'done', true],
    ['write', write, null, null, 'running', true],
    ['write', write, null, 'waiting', 'waiting for you', true],
    ['ask_user', '{"questions":[{"question":"Which?"}]}', null, 'waiting', 'waiting for you', true],
    ['write', write, 'Permission denied: User denied this tool call', 'success', 'denied', false],
    ['write', write, 'Permission denied: User denied this tool call', null, 'denied', false],
    ['write', write, 'Permission denied: Approval request cancelled', 'success', 'cancelled', false],
    ['write', write, timedOut, 'success', 'timed out', false],
    ['write', write, 'Write error: Failed to write file: read-only file system', 'success', 'failed', false],
    ['edit', edit, 'Edit error: File not found: /w/e.txt', null, 'failed', false],
    ['edit', edit, 'Permission denied: Auto-review was cancelled', 'success', 'cancelled', false],
    ['edit', edit, null, 'error', 'failed', false],
    ['edit', edit, null, 'cancelled', 'cancelled', false],
    ['read', '{"path":"/w/a"}', 'Permission denied: Blocked by policy', 'success', 'denied', false],
    ['read', '{"path":"/w/a"}', 'line one\nline two', 'success', 'done', true],
    ['bash', '{"command":"rm -rf /"}', 'Permission denied: User denied this tool call', 'success', 'denied', false],
    ['bash', '{"command":"sleep 999"}', '[command timed out after 120s — session was reset; partial output below]\nzz', 'success', 'timed out', false],
    ['bash', '{"command":"make"}', 'Command aborted: generation was stopped.', null, 'cancelled', false],
    // Output that only mentions a refusal further down is the command's output.
    ['bash', '{"command":"cat log"}', 'ok\nPermission denied: x', 'success', 'done', true],
  ])('%s with %s → %s (%s) reads "%s"', (name, input, output, status, word, counted) => {
    const v = describeToolCall(name, input, output, status);
    expect(STATE_WORD[v.state]).toBe(word);
    expect(countsShown(v.state)).toBe(counted);
  });
});
