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
  // Once an element is wholly inside the range, so is all it holds.
  const inside = (el: Element) => {
    const whole = document.createRange();
    whole.selectNode(el);
    return range.compareBoundaryPoints(Range.START_TO_START, whole) <= 0 && range.compareBoundaryPoints(Range.END_TO_END, whole) >= 0;
  };
  const walk = (el: Element, level: number, within = false): void => {
    if (!within && !range.intersectsNode(el)) return;
    within ||= inside(el);
    if (undrawn(el) || el.classList.contains('katex-mathml') || level > SCRIPT_LEVELS_DRAWN) {
      // An icon holds no text: the copy is the engine's as ever.
      if (el.textContent?.trim()) found.push(el);
      return;
    }
    if (el.classList.contains('katex-html')) {
      const moved = movedParts(el);
      // With the frames around a part (a lap's, a stack's) that hold nothing else: the engine
      // would copy a frame left empty as a line of its own.
      for (const part of moved) {
        if (!within && !range.intersectsNode(part)) continue;
        let frame = part;
        while (frame.parentElement && frame.parentElement !== el && allIn(frame.parentElement, moved)) frame = frame.parentElement;
        found.push(frame);
      }
      // So are the frames of laps that hold no text at all, only a rule drawn over text.
      if (moved.size) for (const frame of el.querySelectorAll('.katex-vbox, .katex-smash')) if (allIn(frame, moved)) found.push(frame);
    }
    for (const child of el.children) walk(child, level + (scriptOf(el, child) ? 1 : 0), within);
  };
  walk(top, 0);
}

/** Whether all the text in `el` is in the parts of `moved`. */
function allIn(el: Element, moved: Set<Element>): boolean {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.nodeValue?.replace(/[\s\u200b]/g, '')) continue;
    let at = node.parentElement;
    while (at && at !== el && !moved.has(at)) at = at.parentElement;
    if (!at || (at === el && !moved.has(el))) return false;
  }
  return true;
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
  const [from, to] = isTextField(field) ? [field.selectionStart, field.selectionEnd] : [null, null];
  // Text selected in a field; a field with the focus and nothing selected copies the page's selection.
  if (isTextField(field) && from !== null && to !== null && from !== to) {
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
    // No-break spaces copy as spaces, as the engine's own copy has them.
    data.setData('text/plain', kept.replace(/\u00a0/g, ' '));
    data.setData('text/html', ranges.map(markupOf).join(''));
    e.preventDefault();
  } finally {
    for (const el of hidden) el.removeAttribute(UNCOPIED);
  }
}
