import { describe, expect, test } from 'vitest';
import { CardBook } from './cards';
import { buildContent, initialValue, parseElicitation, schemaFields } from './elicitation';

const schema = {
  type: 'object',
  properties: {
    name: { type: 'string', title: 'Your name', minLength: 2, maxLength: 5, default: 'Ann' },
    age: { type: 'integer', minimum: 0, maximum: 130 },
    ratio: { type: 'number', description: 'A share', minimum: 0.5 },
    colour: { type: 'string', enum: ['r', 'g'], enumNames: ['Red', 'Green'] },
    size: { oneOf: [{ const: 1, title: 'Small' }, { const: 2, title: 'Large' }, { title: 'no const' }], default: 2 },
    agree: { type: 'boolean', default: true },
    nested: { type: 'object', properties: {} },
    list: { type: 'array' },
    junk: 'not a property',
  },
  required: ['name', 'colour', 42],
};

describe('the form of a flat schema', () => {
  test('fields in order, with their kinds, limits and choices; other shapes left out', () => {
    const f = schemaFields(schema);
    expect(f.map((x) => [x.name, x.type, x.required])).toEqual([
      ['name', 'string', true], ['age', 'integer', false], ['ratio', 'number', false],
      ['colour', 'string', true], ['size', 'number', false], ['agree', 'boolean', false], ['list', 'array', false],
    ]);
    expect(f[0]).toMatchObject({ title: 'Your name', minLength: 2, maxLength: 5 });
    expect(f[3].choices).toEqual([{ value: 'r', label: 'Red' }, { value: 'g', label: 'Green' }]);
    expect(f[4].choices).toEqual([{ value: 1, label: 'Small' }, { value: 2, label: 'Large' }]);
    expect(f.map(initialValue)).toEqual(['Ann', '', '', '', '1', true, '']);
  });

  test.each([
    [{ name: '' }, "'name' is required"],
    [{ name: 'A' }, "'name' is too short"],
    [{ name: 'Annabel' }, "'name' is too long"],
    [{ name: 'Ann' }, "'colour' is required"],
    [{ name: 'Ann', colour: '0', age: '1.5' }, "'age' must be a whole number"],
    [{ name: 'Ann', colour: '0', age: '-1' }, "'age' is below the minimum"],
    [{ name: 'Ann', colour: '0', age: '131' }, "'age' is above the maximum"],
    [{ name: 'Ann', colour: '0', ratio: 'abc' }, "'ratio' must be a number"],
    [{ name: 'Ann', colour: '0', ratio: '0.1' }, "'ratio' is below the minimum"],
    [{ name: 'Ann', colour: '7' }, "'colour' is not one of the allowed values"],
  ])('%o is refused: %s', (values, error) => {
    expect(buildContent(schemaFields(schema), values)).toEqual({ error });
  });

  test('a valid answer carries typed values, the choices\' own values, and leaves empty optional fields out', () => {
    const got = buildContent(schemaFields(schema), { name: 'Bö', age: '42', colour: '1', size: '0', agree: false, ratio: '' });
    expect(got).toEqual({ content: { name: 'Bö', age: 42, colour: 'g', size: 1, agree: false } });
  });

  test('only a web address is offered to open in url mode', () => {
    const p = (url: unknown) => parseElicitation({ request_id: 'e1', server_name: 's', message: 'Sign in', mode: 'url', url });
    expect(p('https://auth.example/x')!.url).toBe('https://auth.example/x');
    expect(p('file:///etc/passwd')!.url).toBeNull();
    expect(p('javascript:alert(1)')!.url).toBeNull();
    expect(p(5)!.url).toBeNull();
  });

  test('a request names no conversation and shows with every chat until it is resolved', () => {
    const book = new CardBook();
    book.apply('mcp-elicitation-requested', { message: 'm', mode: 'form', request_id: 'e1', schema, server_name: 'files' });
    book.apply('permission-requested', { conversation_id: 'c1', request_id: 'p1', tool_name: 'write', subject: 'x', tier: 'write',
      escape: null, grant: null, remember: null, warning: null });
    expect(book.of('c1').map((c) => c.requestId)).toEqual(['e1', 'p1']);
    expect(book.of('c2').map((c) => c.requestId)).toEqual(['e1']);
    // An ask-user withdrawal with the same id leaves it.
    expect(book.apply('ask-user-resolved', { request_id: 'e1' })).toBe(false);
    expect(book.apply('mcp-elicitation-resolved', { request_id: 'e1' })).toBe(true);
    expect(book.of('c2')).toEqual([]);
  });
});

describe('array fields', () => {
  const lists = {
    type: 'object',
    properties: {
      extras: { type: 'array', title: 'Extras', minItems: 1, maxItems: 2, default: ['crib', 'nope'],
        items: { type: 'string', enum: ['parking', 'late', 'crib'], enumNames: ['Parking', 'Late checkout', 'Crib'] } },
      rooms: { type: 'array', minItems: 2, items: { anyOf: [{ const: 1, title: 'One' }, { const: 2, title: 'Two' }] } },
      names: { type: 'array', items: { type: 'string' } },
      ages: { type: 'array', items: { type: 'integer' }, default: [30, 4] },
      flags: { type: 'array', items: { type: 'boolean' } },
      rows: { type: 'array', items: { type: 'object' } },
    },
    required: ['extras'],
  };

  test('a multi-select takes its choices from its items; lists of texts and numbers are typed one per line', () => {
    const f = schemaFields(lists);
    expect(f.map((x) => [x.name, x.type, x.items, x.required])).toEqual([
      ['extras', 'array', 'string', true], ['rooms', 'array', 'number', false],
      ['names', 'array', 'string', false], ['ages', 'array', 'integer', false],
    ]);
    expect(f[0].choices).toEqual([{ value: 'parking', label: 'Parking' }, { value: 'late', label: 'Late checkout' }, { value: 'crib', label: 'Crib' }]);
    expect(f[1].choices).toEqual([{ value: 1, label: 'One' }, { value: 2, label: 'Two' }]);
    expect(f.slice(2).map((x) => x.choices)).toEqual([null, null]);
    // Defaults: the picks that are choices, the list's lines.
    expect(f.map(initialValue)).toEqual([['2'], [], '', '30\n4']);
  });

  test('the answer carries arrays: the picked values in the choices\' order, the lines as texts or numbers', () => {
    const got = buildContent(schemaFields(lists), { extras: ['2', '0'], rooms: ['1', '0'], names: 'Ada\n\n Bo \n', ages: '30\n4' });
    expect(got).toEqual({ content: { extras: ['parking', 'crib'], rooms: [1, 2], names: ['Ada', 'Bo'], ages: [30, 4] } });
    // Empty optional lists are left out.
    expect(buildContent(schemaFields(lists), { extras: ['1'], rooms: [], names: '\n', ages: '' }))
      .toEqual({ content: { extras: ['late'] } });
  });

  test.each([
    [{ extras: [] }, "'extras' is required"],
    [{ extras: ['0', '1', '2'] }, "'extras' takes at most 2"],
    [{ extras: ['7'] }, "'extras' contains a value that is not allowed"],
    [{ extras: ['0'], rooms: ['0'] }, "'rooms' needs at least 2"],
    [{ extras: ['0'], ages: '30\nthree' }, "'ages' holds “three”, which is not a number"],
    [{ extras: ['0'], ages: '3.5' }, "'ages' holds “3.5”, which is not a whole number"],
  ])('%o is refused: %s', (values, error) => {
    expect(buildContent(schemaFields(lists), values)).toEqual({ error });
  });
});
