import { describe, expect, test } from 'vitest';
import { shownPicture } from './avatarPicture';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

describe('the picture an avatar is drawn from', () => {
  test.each([
    ['a kept picture', 'image', PNG, PNG],
    ['a kept picture of a row whose avatar is its letters', 'text', PNG, null],
    ['an https address a stored row names', 'text', 'https://example.com/a.png', 'https://example.com/a.png'],
    ['a plain address', 'image', 'http://127.0.0.1/a.png', null],
    ['a vector image', 'image', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', null],
    ['a script address', 'image', 'javascript:alert(1)', null],
    ['a data address with more after it', 'image', PNG + '"><img src=x>', null],
    ['an oversized text', 'image', 'data:image/png;base64,' + 'A'.repeat(300_000), null],
    ['nothing', 'image', null, null],
  ])('%s', (_what, type, url, shown) => {
    expect(shownPicture(type, url)).toBe(shown);
  });
});
