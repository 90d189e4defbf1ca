// The web addresses a text links to, read as the renderer reads it: Markdown links, autolinks
// and the bare addresses its linkify finds, not those in code or in a link's own label. What a
// message fetches and what an answer shows as a link follow this one reading.
import type { Token } from 'markdown-it';
import { md } from './markdown';

function linkTargets(tokens: Token[], out: string[]): void {
  for (const token of tokens) {
    if (token.type === 'link_open') {
      const href = token.attrGet('href');
      if (typeof href === 'string') out.push(href);
    }
    if (token.children) linkTargets(token.children, out);
  }
}

/** Each distinct http(s) address the text links to, in order, as the renderer writes it. */
export function webLinksIn(text: string): string[] {
  const hrefs: string[] = [];
  linkTargets(md.parse(text, {}), hrefs);
  const out: string[] = [];
  for (const href of hrefs) {
    let url: URL;
    try {
      url = new URL(href);
    } catch {
      continue; // a relative link names no page
    }
    if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname && !out.includes(href)) out.push(href);
  }
  return out;
}
