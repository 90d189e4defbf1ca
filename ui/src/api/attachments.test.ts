import { describe, expect, test } from 'vitest';
import { isFileAttachment } from './attachments';

describe('stored attachments', () => {
  test.each([
    [{ type: 'file', id: '1', storage_path: 'a/b.png', mime_type: 'image/png' }, true],
    [{ type: 'folder', storage_path: 'a', mime_type: 'inode/directory' }, false],
    [{ type: 'file', mime_type: 'image/png' }, false],
    [null, false],
  ])('%j is a stored file: %s', (value, yes) => {
    expect(isFileAttachment(value)).toBe(yes);
  });
});
