import { describe, expect, test } from 'vitest';
import { assetUrl, dataUrl, isFileAttachment } from './attachments';

describe('stored attachments', () => {
  test.each([
    ['/home/a/att/ab/cd.png', 'asset://localhost/home/a/att/ab/cd.png'],
    ['/home/a b/att/x#y?.png', 'asset://localhost/home/a%20b/att/x%23y%3F.png'],
    ['/d/%41/é.png', 'asset://localhost/d/%2541/%C3%A9.png'],
  ])('the asset address of %s', (path, url) => {
    expect(assetUrl(path)).toBe(url);
  });

  test('a data URL carries the bytes exactly, also past one chunk of conversion', () => {
    const bytes = Uint8Array.from({ length: 0x8000 * 2 + 5 }, (_, i) => (i * 7) % 256);
    const url = dataUrl('image/png', bytes);
    expect(url.startsWith('data:image/png;base64,')).toBe(true);
    const back = Uint8Array.from(atob(url.slice(url.indexOf(',') + 1)), (c) => c.charCodeAt(0));
    expect(back).toEqual(bytes);
  });

  test.each([
    [{ type: 'file', id: '1', storage_path: 'a/b.png', mime_type: 'image/png' }, true],
    [{ type: 'folder', storage_path: 'a', mime_type: 'inode/directory' }, false],
    [{ type: 'file', mime_type: 'image/png' }, false],
    [null, false],
  ])('%j is a stored file: %s', (value, yes) => {
    expect(isFileAttachment(value)).toBe(yes);
  });
});
