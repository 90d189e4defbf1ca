// What the reader copies with a selection (Ctrl+C, the context menu's Copy): the text the page
// shows there. The engine's own copy takes the text the page holds, which is more: characters
// that draw nothing, a phantom's text, a formula's parts drawn where they are not seen, and the
// copy of each formula kept for screen readers. Those parts are taken out of the drawing for as
// long as the engine reads the selection, in the same task, so nothing on screen moves; what the
// engine reads then is what the reader saw, laid out as the engine lays out any copy.
import { withoutUndrawn } from '../lib/undrawn';
import { movedParts, SCRIPT_LEVELS_DRAWN, scriptOf, undrawn } from './unseen';

const UNCOPIED = 'data-qm-uncopied';

/** The elements in a selected range whose text is not seen. */
function unseenIn(range: Range, found: Element[]): void {
  const start = range.commonAncestorContainer;
  const root = start.nodeType === Node.ELEMENT_NODE ? (start as Element) : start.parentElement;
  if (!root) return;
  // A selection inside a formula or a figure: the levels and the hidden parts count from its top.
  const top = root.closest('.katex, math, svg') ?? root;
  const walk = (el: Element, level: number): void => {
    if (!range.intersectsNode(el)) return;
    if (undrawn(el) || el.classList.contains('katex-mathml') || level > SCRIPT_LEVELS_DRAWN) {
      found.push(el);
      return;
    }
    if (el.classList.contains('katex-html')) for (const part of movedParts(el)) if (range.intersectsNode(part)) found.push(part);
    for (const child of el.children) walk(child, level + (scriptOf(el, child) ? 1 : 0));
  };
  walk(top, 0);
}

function isTextField(el: Element | null): el is HTMLTextAreaElement | HTMLInputElement {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && /^(?:text|search|url|email|tel|)$/.test(el.type));
}

/** The markup of a range as copied: without the elements taken out, each text without what draws nothing. */
function markupOf(range: Range): string {
  const box = document.createElement('div');
  box.append(range.cloneContents());
  for (const el of box.querySelectorAll(`[${UNCOPIED}]`)) el.remove();
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) node.nodeValue = withoutUndrawn(node.nodeValue ?? '');
  return box.innerHTML;
}

/** Puts on the clipboard what the page shows of the selection, where that is less than it holds. */
export function copySelection(e: ClipboardEvent): void {
  const data = e.clipboardData;
  if (!data) return;
  const field = document.activeElement;
  if (isTextField(field)) {
    const [from, to] = [field.selectionStart, field.selectionEnd];
    if (from === null || to === null || from === to) return;
    const text = field.value.slice(from, to);
    const kept = withoutUndrawn(text);
    if (kept === text) return;
    data.setData('text/plain', kept);
    e.preventDefault();
    return;
  }
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed) return;
  const ranges = Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i));
  const hidden: Element[] = [];
  for (const range of ranges) unseenIn(range, hidden);
  for (const el of hidden) el.setAttribute(UNCOPIED, '');
  try {
    const text = selection.toString();
    const kept = withoutUndrawn(text);
    // What shows all it holds is copied by the engine as always.
    if (!hidden.length && kept === text) return;
    data.setData('text/plain', kept);
    data.setData('text/html', ranges.map(markupOf).join(''));
    e.preventDefault();
  } finally {
    for (const el of hidden) el.removeAttribute(UNCOPIED);
  }
}
