// Highlighting and typesetting of a finished block, done once its element comes near the view:
// the markup marks what waits (code by its language, a formula by its source) and shows the
// plain text meanwhile; here each marked element is drawn as it would have been at once.
import { drawing, imageHtml, undrawnHtml } from './diagram';
import { escapeHtml, newEnv, splitLines } from './env';
import { highlight } from './highlight';
import { forgetInView, madeElements, whenInView, type ViewJob } from './lazy';
import { formulaHtml } from './math';
import { remotePictureJob, REMOTE_PICTURE } from './pictures';
import { ownMarkup, sanitizeToFragment } from './sanitize';

const MARKED = `code[data-qm-lang], [data-qm-tex], [data-qm-mermaid], img[${REMOTE_PICTURE}]`;

function highlightJob(code: Element): ViewJob {
  return () => {
    const word = code.getAttribute('data-qm-lang') ?? '';
    const lit = highlight(code.textContent ?? '', word);
    if (lit.pending) return false;
    code.removeAttribute('data-qm-lang');
    if (lit.html !== null) {
      madeElements(elementsIn(lit.html));
      // The highlighter's and the formula renderer's markup is the renderer's own (all text in it
      // escaped), so the sanitiser keeps its classes.
      const drawn = sanitizeToFragment(ownMarkup(`<code class="${escapeHtml(code.className)}">${lit.html}</code>`));
      code.replaceChildren(...(drawn.firstChild?.childNodes ?? []));
    }
    return true;
  };
}

function typesetJob(el: Element): ViewJob {
  return () => {
    const env = newEnv(splitLines(''), false);
    const html = formulaHtml(el.getAttribute('data-qm-tex') ?? '', el.tagName === 'DIV', env);
    if (env.pending) return false;
    madeElements(elementsIn(html));
    el.replaceWith(sanitizeToFragment(ownMarkup(html)));
    return true;
  };
}

function diagramJob(el: Element): ViewJob {
  return () => {
    let source = '';
    try {
      source = decodeURIComponent(el.getAttribute('data-qm-mermaid') ?? '');
    } catch {
      // Not the renderer's own encoding: nothing to draw.
    }
    const result = drawing(source);
    if (result.state === 'pending') return false;
    const html =
      result.state === 'ok' ? imageHtml(result.value, 'qm-diagram', 'Diagram') : undrawnHtml(source, newEnv(splitLines(''), false));
    el.replaceWith(sanitizeToFragment(ownMarkup(html)));
    return true;
  };
}

function elementsIn(html: string): number {
  let n = 0;
  for (let at = html.indexOf('<'); at >= 0; at = html.indexOf('<', at + 1)) n++;
  return n / 2;
}

/** Schedules the marked elements of `block`; returns them, to be forgotten if the block goes. */
export function deferInView(block: Element): Element[] {
  const marked = [...block.querySelectorAll(MARKED)];
  for (const el of marked) {
    const job =
      el.hasAttribute('data-qm-tex') ? typesetJob(el)
      : el.hasAttribute('data-qm-mermaid') ? diagramJob(el)
      : el.hasAttribute(REMOTE_PICTURE) ? remotePictureJob(el)
      : highlightJob(el);
    whenInView(el, job);
  }
  return marked;
}

export { forgetInView };
