import { describe, expect, test } from 'vitest';
import { baseName, bytesToBase64, dialogPaths, formatSize, kindOf, mimeOf, pack, tooLargeText } from './attachments';

const bytes = new Uint8Array([0, 1, 2, 250, 255]);

describe('packing an attachment', () => {
  test.each([
    ['notes.txt', 'text/plain', { file: { name: 'notes.txt', content: 'hello', mimeType: 'text/plain' } }],
    ['main.rs', '', { file: { name: 'main.rs', content: 'hello', mimeType: 'text/plain' } }],
    ['paper.pdf', 'application/pdf', { file: { name: 'paper.pdf', content: 'extracted', base64: 'AAEC+v8=', mimeType: 'application/pdf' } }],
    ['Report.DOCX', '', { file: { name: 'Report.DOCX', content: '', base64: 'AAEC+v8=', mimeType: 'application/octet-stream' } }],
    ['clip.mp4', 'video/mp4', { file: { name: 'clip.mp4', content: '', base64: 'AAEC+v8=', mimeType: 'video/mp4' } }],
    ['pic.png', 'image/png', { image: { name: 'pic.png', base64: 'data:image/png;base64,AAEC+v8=', mimeType: 'image/png' } }],
    ['shot', 'image/webp', { image: { name: 'shot', base64: 'data:image/webp;base64,AAEC+v8=', mimeType: 'image/webp' } }],
  ])('%s (%s)', (name, mime, expected) => {
    expect(pack({ name, mime, text: 'hello', bytes, pdfText: 'extracted' })).toEqual(expected);
  });

  test.each([
    ['a.PDF', '', 'pdf'], ['x.xlsm', '', 'office'], ['y.mkv', '', 'video'], ['z.JPEG', '', 'image'],
    ['.bashrc', '', 'text'], ['data', 'application/pdf', 'pdf'], ['README', '', 'text'],
  ])('%s is a %s file', (name, mime, kind) => {
    expect(kindOf(name, mime)).toBe(kind);
  });

  test('base64 of more bytes than one call can spread', () => {
    const big = new Uint8Array(100_000).map((_, i) => i % 256);
    expect(atob(bytesToBase64(big)).length).toBe(100_000);
    expect(atob(bytesToBase64(big)).charCodeAt(99_999)).toBe(99_999 % 256);
  });

  test('the size limit is 200 MB in all, refused before reading with the total', () => {
    expect(tooLargeText(209_715_200)).toBeNull();
    expect(tooLargeText(209_715_201)).toMatch(/^Attachments are too large to send \(200\.0 MB, limit 200 MB\)\. Remove some attachments/);
    expect(tooLargeText(300 * 1_048_576)).toContain('(300.0 MB, limit 200 MB)');
    expect([formatSize(12), formatSize(2048), formatSize(5 * 1_048_576)]).toEqual(['12 B', '2.0 KB', '5.0 MB']);
  });
});

describe('files named by a picked path', () => {
  test.each([
    ['/home/u/notes.txt', 'notes.txt'], ['/home/u/proj/', 'proj'], ['/home/u/proj//', 'proj'], ['/', '/'], ['rel', 'rel'],
  ])('%s is named %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  test.each([
    ['a.PDF', 'application/pdf'], ['b.jpg', 'image/jpeg'], ['c.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
    ['d.mov', 'video/quicktime'], ['main.rs', 'text/plain'], ['Makefile', 'text/plain'],
  ])('%s has the type %s, which packs it as its kind', (name, mime) => {
    expect(mimeOf(name)).toBe(mime);
    expect(kindOf(name, mimeOf(name))).toBe(kindOf(name, ''));
  });

  test('base64 read by the back end is sent as it came', () => {
    expect(pack({ name: 'p.pdf', mime: 'application/pdf', base64: 'JVBERi0=', pdfText: 't' }))
      .toEqual({ file: { name: 'p.pdf', content: 't', base64: 'JVBERi0=', mimeType: 'application/pdf' } });
  });

  test.each([
    [null, []], ['', []], ['/a', ['/a']], [['/a', '/b'], ['/a', '/b']], [['/a', 3, null, ''], ['/a']], [{ path: '/a' }, []], [7, []],
  ])('the dialog answering %j gives %j', (answer, paths) => {
    expect(dialogPaths(answer)).toEqual(paths);
  });
});
