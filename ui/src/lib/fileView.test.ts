import { describe, expect, test } from 'vitest';
import { capped, officeBlocks, sourceLink, viewKindOf } from './fileView';

describe('how a stored file opens', () => {
  test.each([
    // name as stored, declared type, how it opens
    ['files/ab.txt', 'text/plain', 'text'],
    ['files/ab.CSV', 'text/csv', 'text'],
    ['files/ab.md', '', 'text'],
    ['files/ab.json', 'application/json', 'text'],
    ['files/ab.pdf', 'application/pdf', 'text'],
    ['files/ab.PDF', 'application/octet-stream', 'text'],
    // A PDF sent as its text alone is stored as .txt and still declared a PDF.
    ['files/ab.txt', 'application/pdf', 'text'],
    ['files/ab.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'office'],
    ['files/ab.XLSX', 'application/octet-stream', 'office'],
    ['files/ab.pptm', '', 'office'],
    // The stored path's extension decides, as it does for the back end's extractor.
    ['files/ab.txt', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'text'],
    ['files/ab.png', 'image/png', 'image'],
    ['files/ab.bin', 'IMAGE/JPEG', 'image'],
    ['files/ab.mp4', 'video/mp4', null],
    ['files/ab.txt', 'video/mp4', null],
    ['files/ab.zip', 'application/zip', null],
    ['files/ab.doc', 'application/msword', null],
    ['files/ab.dat', 'application/octet-stream', null],
    // A folder's name, not the file's, holds the dot.
    ['files.docx/ab', 'text/plain', 'text'],
  ])('%s (%s) opens as %s', (storage_path, mime_type, kind) => {
    expect(viewKindOf({ storage_path, mime_type })).toBe(kind);
  });
});

describe('which source addresses open as links', () => {
  test.each([
    ['https://example.com/a?b=1#c', 'https://example.com/a?b=1#c'],
    ['HTTP://Example.COM', 'http://example.com/'],
    // What the parser reads is what opens: the tab inside the scheme is gone from both.
    ['ht\ttps://example.com/', 'https://example.com/'],
    ['javascript:alert(1)', null],
    ['JavaScript:alert(1)', null],
    [' javascript:alert(1)', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['file:///etc/passwd', null],
    ['mailto:someone@example.com', null],
    ['tel:+123', null],
    ['ftp://example.com/file', null],
    ['//example.com/path', null],
    ['/relative/path', null],
    ['example.com', null],
    ['', null],
  ])('%j → %j', (url, href) => {
    expect(sourceLink(url)).toBe(href);
  });
});

describe('a long text shown cut', () => {
  test('short texts are whole; long ones cut at the cap, counting what is left out', () => {
    expect(capped('abc', 3)).toEqual({ shown: 'abc', hidden: 0 });
    expect(capped('abcdef', 4)).toEqual({ shown: 'abcd', hidden: 2 });
  });
  test('a character outside the basic plane is never split', () => {
    expect(capped('ab😀cd', 3)).toEqual({ shown: 'ab', hidden: 4 });
  });
});

describe('an office document read as its headings, lists and text', () => {
  test.each([
    ['a Word document as the reader writes it',
      '# Harbour report\n\nThe tides were high.\n\n- North pier\n  - East berth\n- South pier\nLast words\n\n',
      [{ kind: 'heading', level: 1, text: 'Harbour report' }, { kind: 'text', text: 'The tides were high.' },
        { kind: 'list', items: [{ depth: 0, text: 'North pier' }, { depth: 1, text: 'East berth' }, { depth: 0, text: 'South pier' }] },
        { kind: 'text', text: 'Last words' }]],
    ['a table and a slide keep their lines',
      '| a | b |\n| --- | --- |\n| 1 | 2 |\n\n--- Slide 1 ---\nTitle\n',
      [{ kind: 'text', text: '| a | b |\n| --- | --- |\n| 1 | 2 |' }, { kind: 'text', text: '--- Slide 1 ---\nTitle' }]],
    ['marks that are not the reader’s stay text',
      '#nospace\n####### seven\n#   \n -odd\n<b>bold</b>\r\nnext',
      [{ kind: 'text', text: '#nospace\n####### seven\n#   \n -odd\n<b>bold</b>\nnext' }]],
    ['nothing', '', []],
  ])('%s', (_, text, blocks) => {
    expect(officeBlocks(text)).toEqual(blocks);
  });
});
