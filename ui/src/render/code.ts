// A code block: its language, a copy button and the highlighted code.
import { withBidiControlsShown } from '../lib/bidi';
import { escapeHtml, type RenderEnv } from './env';
import { highlight, highlightReady, languageModule } from './highlight';

// Highlighting costs about a millisecond per kilobyte: longer code is shown as plain text, code
// being written is highlighted each frame only while short, and finished code that is not short
// (or whose language is still loading) is highlighted once it comes into view.
export const HIGHLIGHT_LIMIT = 100_000;
const LIVE_HIGHLIGHT_LIMIT = 32_000;
const EAGER_HIGHLIGHT_LIMIT = 8_000;

function bodyHtml(code: string, word: string, env: RenderEnv): { body: string; lazy: boolean } {
  const name = languageModule(word);
  const plain =
    env.plain || name === null || code.length > HIGHLIGHT_LIMIT || (env.live && code.length > LIVE_HIGHLIGHT_LIMIT);
  if (plain) return { body: escapeHtml(code), lazy: false };
  if (env.lazy && !env.live && (code.length > EAGER_HIGHLIGHT_LIMIT || !highlightReady(name))) {
    return { body: escapeHtml(code), lazy: true };
  }
  const lit = highlight(code, word);
  if (lit.pending) env.pending = true;
  return { body: lit.html ?? escapeHtml(code), lazy: false };
}

export function codeHtml(code: string, word: string, env: RenderEnv, note = ''): string {
  // Code is read to be run or pasted: a direction control in it is shown as a mark where it
  // stands instead of reordering the line, and the block's Copy takes the text as shown.
  const { body, lazy } = bodyHtml(withBidiControlsShown(code), word, env);
  const lang = word ? ` language-${escapeHtml(word)}` : '';
  const noteHtml = note ? `<span class="qm-code-note">${escapeHtml(note)}</span>` : '';
  const mark = lazy ? ` data-qm-lang="${escapeHtml(word)}"` : '';
  return (
    `<div class="qm-code"><div class="qm-code-head"><span class="qm-code-lang">${escapeHtml(word || 'text')}</span>` +
    `${noteHtml}<button type="button" class="qm-copy" aria-label="Copy code">Copy</button></div>` +
    // A long line scrolls the block sideways: the block takes the focus, so that the arrow keys
    // can scroll it without a mouse.
    `<pre tabindex="0"><code class="hljs${lang}"${mark}>${body}</code></pre></div>\n`
  );
}
