// A code block: its language, a copy button and the highlighted code.
import { escapeHtml, type RenderEnv } from './env';
import { highlight } from './highlight';

export function codeHtml(code: string, word: string, env: RenderEnv, note = ''): string {
  const lit = highlight(code, word);
  if (lit.pending) env.pending = true;
  const body = lit.html ?? escapeHtml(code);
  const lang = word ? ` language-${escapeHtml(word)}` : '';
  const noteHtml = note ? `<span class="qm-code-note">${escapeHtml(note)}</span>` : '';
  return (
    `<div class="qm-code"><div class="qm-code-head"><span class="qm-code-lang">${escapeHtml(word || 'text')}</span>` +
    `${noteHtml}<button type="button" class="qm-copy" aria-label="Copy code">Copy</button></div>` +
    `<pre><code class="hljs${lang}">${body}</code></pre></div>\n`
  );
}
