// What a click inside a rendered message does. Only the renderer's own controls act (an answer's
// HTML cannot carry their classes: the sanitiser takes every class off it), and no link ever
// navigates the page or opens a tab of its own: web, mail and phone links, whatever element
// carries them and whichever button clicks them, go to the opener.
import { withoutUndrawn } from '../lib/undrawn';
import { renderHost } from './host';
import { showSeries } from './openui/chart';
import { isOpenableUrl } from './sanitize';

const XLINK = 'http://www.w3.org/1999/xlink';

/**
 * Copies a code block's text, without the characters that draw nothing; where the page has no
 * clipboard API, through a selection.
 */
export async function copyText(code: Element): Promise<void> {
  const text = withoutUndrawn(code.textContent ?? '');
  if (navigator.clipboard) {
    await navigator.clipboard.writeText(text);
    return;
  }
  const selection = getSelection();
  const range = document.createRange();
  range.selectNodeContents(code);
  selection?.removeAllRanges();
  selection?.addRange(range);
  const copied = document.execCommand('copy');
  selection?.removeAllRanges();
  if (!copied) throw new Error('copy refused');
}

function onCopy(copy: HTMLElement): void {
  // The code the block shows: the one inside its own frame, never another element of the block.
  const code = copy.closest('.qm-code')?.querySelector(':scope > pre > code');
  if (!code) return;
  void copyText(code).then(() => {
    copy.textContent = 'Copied';
    setTimeout(() => (copy.textContent = 'Copy'), 1500);
  });
}

function linkTarget(link: Element): string | null {
  return link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href');
}

/** Handles clicks in `root`; the function it returns stops that. */
export function wireClicks(root: HTMLElement): () => void {
  const within = <T extends Element>(el: T | null | undefined): T | null => (el && root.contains(el) ? el : null);

  const follow = (event: MouseEvent, target: Element): boolean => {
    const link = within(target.closest('a, area'));
    if (!link) return false;
    event.preventDefault();
    const href = linkTarget(link);
    if (href && isOpenableUrl(href)) renderHost().openExternal(href);
    return true;
  };

  const onClick = (event: MouseEvent): void => {
    const target = event.target as Element | null;
    if (!target?.closest) return;
    const copy = within(target.closest<HTMLElement>('button.qm-copy'));
    if (copy) {
      onCopy(copy);
      return;
    }
    const tile = within(target.closest<HTMLElement>('button.qm-chart-tile'));
    if (tile) {
      showSeries(tile);
      return;
    }
    follow(event, target);
  };

  // A middle click opens a link in a tab of the browser's own unless the page takes it.
  const onAuxClick = (event: MouseEvent): void => {
    const target = event.target as Element | null;
    if (event.button !== 1 || !target?.closest) return;
    follow(event, target);
  };

  root.addEventListener('click', onClick);
  root.addEventListener('auxclick', onAuxClick);
  return () => {
    root.removeEventListener('click', onClick);
    root.removeEventListener('auxclick', onAuxClick);
  };
}
