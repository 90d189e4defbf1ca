import { describe, expect, test } from 'vitest';
import { CardBook, parseAskUserCard, parsePermissionCard, permissionChoices } from './cards';

// Payloads as the back end writes them: every key present, a missing value null.
const approval = (over: Record<string, unknown> = {}) => ({
  conversation_id: 'c1', escape: null, grant: null, remember: null, request_id: 'r1',
  subject: '/w/out.txt', tier: 'write', tool_name: 'write', warning: null, ...over,
});
const escalation = (retry: boolean, network: boolean) =>
  approval({
    escalation: { network_option: network, retry_option: retry }, tier: 'exec', tool_name: 'bash',
    warning: { detail: 'blocked', kind: network ? 'sandbox_network' : 'sandbox' },
  });

describe('the choices a permission card offers', () => {
  test.each([
    ['no grant offered', approval(), ['allow-once', 'deny']],
    ['a session grant', approval({ grant: { kind: 'tool', tool: 'write' } }), ['allow-once', 'allow-session', 'deny']],
    // Remembering is a separate switch, never a choice of its own.
    ['a remembered grant without a session one', approval({ remember: { dir: '/w', kind: 'directory', tool: 'write' } }),
      ['allow-once', 'deny']],
    ['escalation with retry only', escalation(true, false), ['retry-unsandboxed', 'deny']],
    ['escalation with network only', escalation(false, true), ['allow-network-session', 'deny']],
    ['escalation with both', escalation(true, true), ['retry-unsandboxed', 'allow-network-session', 'deny']],
    // An escalation card never offers a plain allow: the back end takes it as a refusal.
    ['escalation with neither', escalation(false, false), ['deny']],
  ])('%s', (_name, payload, decisions) => {
    const card = parsePermissionCard(payload)!;
    expect(permissionChoices(card).map((c) => c.decision)).toEqual(decisions);
    // Each choice has its own key.
    const keys = permissionChoices(card).map((c) => c.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  test('the grant scopes are described by what they cover', () => {
    const text = (g: unknown) => parsePermissionCard(approval({ grant: g }))!.grant?.text;
    expect(text({ bases: ['git', 'ls'], kind: 'bash' })).toBe('commands: git, ls');
    expect(text({ kind: 'server_tool', server: 'files', tool: 'delete' })).toBe('files / delete');
    expect(text({ dir: '/home/me/p', kind: 'directory', tool: 'edit' })).toBe('writes in /home/me/p');
    expect(text(null)).toBeUndefined();
    expect(text('tool:write')).toBeUndefined();
  });
});

describe('payloads of the wrong shape', () => {
  test.each([
    ['no request id', approval({ request_id: null })],
    ['a number as request id', approval({ request_id: 7 })],
    ['no conversation', approval({ conversation_id: undefined })],
  ])('a permission card with %s is not shown', (_n, p) => {
    expect(parsePermissionCard(p)).toBeNull();
  });

  test('odd values inside a card are emptied, not trusted', () => {
    const card = parsePermissionCard(approval({
      subject: { toString: 'x' }, warning: { kind: 3, detail: ['a'] },
      escape: { network: 5, unbounded: ['/a', 2], writable_roots: 'all' },
      escalation: { retry_option: 'yes', network_option: 1 },
    }))!;
    expect(card.subject).toBe('');
    expect(card.warning).toEqual({ kind: '', detail: '' });
    expect(card.escape).toEqual({ network: null, unbounded: ['/a'], writableRoots: [] });
    // Only a real true offers a choice.
    expect(permissionChoices(card).map((c) => c.decision)).toEqual(['deny']);
  });

  test('questions: recommended first, duplicates and malformed entries dropped', () => {
    const card = parseAskUserCard({
      conversation_id: 'c1', request_id: 'q1',
      questions: [
        { header: null, id: 'a', multi: false, question: 'Which?', options: [
          { description: null, id: 'x', label: 'X', recommended: false },
          { description: 'best', id: 'y', label: 'Y', recommended: true },
          { description: null, id: 'y', label: 'Y again', recommended: false },
          { id: 9, label: 'bad id' },
          'not an option',
        ] },
        { id: 'a', question: 'repeated id', options: [], multi: false, header: null },
        { id: 'b', question: 'Free text?', options: [], multi: 'yes', header: 'Name' },
        { id: 'c' },
      ],
    })!;
    expect(card.questions.map((q) => q.id)).toEqual(['a', 'b']);
    expect(card.questions[0].options.map((o) => o.id)).toEqual(['y', 'x']);
    expect(card.questions[1]).toMatchObject({ multi: false, header: 'Name', options: [] });
  });

  test('a question request with no usable question is not shown', () => {
    expect(parseAskUserCard({ conversation_id: 'c1', request_id: 'q1', questions: [{ id: 'a' }] })).toBeNull();
    expect(parseAskUserCard({ conversation_id: 'c1', request_id: 'q1', questions: 'Which?' })).toBeNull();
  });
});

describe('the waiting cards of each conversation', () => {
  const ask = (request_id: string, conversation_id = 'c1') => ({
    conversation_id, request_id, questions: [{ header: null, id: 'a', multi: false, options: [], question: 'Why?' }],
  });

  test('several cards wait at once, oldest first, each conversation its own', () => {
    const book = new CardBook();
    book.apply('permission-requested', approval({ request_id: 'p1' }));
    book.apply('ask-user-requested', ask('q1'));
    book.apply('permission-requested', approval({ request_id: 'p2', conversation_id: 'c2' }));
    book.apply('permission-requested', approval({ request_id: 'p3' }));
    expect(book.of('c1').map((c) => c.requestId)).toEqual(['p1', 'q1', 'p3']);
    expect(book.of('c2').map((c) => c.requestId)).toEqual(['p2']);
    expect(book.of('c3')).toEqual([]);
  });

  test('a closing event removes only its own kind of card, wherever it is', () => {
    const book = new CardBook();
    book.apply('permission-requested', approval({ request_id: 'same' }));
    book.apply('ask-user-requested', ask('same', 'c2'));
    // The permission event names no conversation; it still finds its card.
    expect(book.apply('ask-user-resolved', { request_id: 'same' })).toBe(true);
    expect(book.of('c1').map((c) => c.type)).toEqual(['permission']);
    expect(book.of('c2')).toEqual([]);
    expect(book.apply('permission-resolved', { request_id: 'same' })).toBe(true);
    expect(book.count('c1')).toBe(0);
    // Closing what is not there changes nothing.
    expect(book.apply('permission-resolved', { request_id: 'same' })).toBe(false);
    expect(book.apply('permission-resolved', {})).toBe(false);
  });

  test('a repeated announcement keeps the first card and its place', () => {
    const book = new CardBook();
    book.apply('permission-requested', approval({ request_id: 'p1', subject: 'first' }));
    book.apply('permission-requested', approval({ request_id: 'p2' }));
    expect(book.apply('permission-requested', approval({ request_id: 'p1', subject: 'second' }))).toBe(false);
    const list = book.of('c1');
    expect(list.map((c) => c.requestId)).toEqual(['p1', 'p2']);
    expect(list[0].type === 'permission' && list[0].subject).toBe('first');
  });

  test('other events are not cards', () => {
    const book = new CardBook();
    expect(book.apply('chat-stream', { conversation_id: 'c1', request_id: 'x', content: 'a' })).toBe(false);
    expect(book.count('c1')).toBe(0);
  });
});

describe('the waiting cards read again after events were lost', () => {
  const ask = (request_id: string) => ({
    conversation_id: 'c1', request_id, questions: [{ header: null, id: 'a', multi: false, options: [], question: 'Why?' }],
  });
  const elicit = (request_id: string) => ({ message: 'Name?', mode: 'form', request_id, schema: {}, server_name: 'srv' });
  const ids = (book: CardBook) => book.of('c1').map((c) => c.requestId);

  test('what came unseen is shown in the order asked, what went unseen is dropped, sign-in prompts stay', () => {
    const book = new CardBook();
    book.apply('permission-requested', approval({ request_id: 'r1-answered-elsewhere' }));
    book.apply('ask-user-requested', ask('r2-still-waiting'));
    book.apply('mcp-auth-required', { conversation_id: 'c1', server_id: 's1', server_name: 'Docs' });
    const r = book.beginReload();
    expect(book.finishReload(r, {
      permissions: [approval({ request_id: 'r4-new-card' })],
      questions: [ask('r3-new-question'), ask('r2-still-waiting')],
      elicitations: [elicit('r5-new-elicitation')],
    })).toBe(true);
    expect(ids(book)).toEqual(['r2-still-waiting', 'sign-in:s1', 'r3-new-question', 'r4-new-card', 'r5-new-elicitation']);
    // The same list again changes nothing.
    expect(book.finishReload(book.beginReload(), {
      permissions: [approval({ request_id: 'r4-new-card' })],
      questions: [ask('r3-new-question'), ask('r2-still-waiting')],
      elicitations: [elicit('r5-new-elicitation')],
    })).toBe(false);
  });

  test('events that came while the read was out are newer than its list', () => {
    const book = new CardBook();
    book.apply('permission-requested', approval({ request_id: 'p-answered-meanwhile' }));
    const r = book.beginReload();
    book.apply('permission-resolved', { request_id: 'p-answered-meanwhile' });
    book.apply('ask-user-requested', ask('q-asked-meanwhile'));
    book.finishReload(r, { permissions: [approval({ request_id: 'p-answered-meanwhile' })], questions: [], elicitations: [] });
    expect(ids(book)).toEqual(['q-asked-meanwhile']);
  });

  test('a failed read changes nothing; entries of the wrong shape are not shown', () => {
    const book = new CardBook();
    book.apply('permission-requested', approval({ request_id: 'p1' }));
    expect(book.finishReload(book.beginReload(), null)).toBe(false);
    expect(ids(book)).toEqual(['p1']);
    const odd = { permissions: 'p2', questions: [7, null, { request_id: 3 }], elicitations: undefined } as never;
    book.finishReload(book.beginReload(), odd);
    // Nothing listed waits: p1 went.
    expect(ids(book)).toEqual([]);
  });
});

describe('sign-in prompts', () => {
  test('one per server and chat, however often its calls are refused; dismissing removes it', () => {
    const book = new CardBook();
    const auth = (conversation_id: string, server_id: string) =>
      ({ conversation_id, server_id, server_name: 'Docs' });
    expect(book.apply('mcp-auth-required', auth('c1', 's1'))).toBe(true);
    expect(book.apply('mcp-auth-required', auth('c1', 's1'))).toBe(false);
    expect(book.apply('mcp-auth-required', auth('c2', 's1'))).toBe(true);
    expect(book.apply('mcp-auth-required', { conversation_id: 'c1', server_name: 'no id' })).toBe(false);
    expect(book.of('c1').map((c) => c.type === 'mcp-auth' && c.server)).toEqual(['Docs']);
    expect(book.remove('sign-in:s1', 'mcp-auth')).toBe(true);
    expect(book.count('c1') + book.count('c2')).toBe(1);
  });
});
