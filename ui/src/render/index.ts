// The render pipeline of message bodies: Markdown with tables, links, images, highlighted code,
// formulas, diagrams, figures and openui-lang charts, rendered block by block while an answer
// streams.
import 'katex/dist/katex.min.css';
import './render.css';

export type { RenderHost, RenderSettings } from './host';
export { setRenderHost } from './host';
export type { MessageRenderer } from './stream';
export { createMessageRenderer, themeChanged } from './stream';

// What a reply's Copy takes is worked out by a chunk of its own, loaded once a reply shows: the
// page needs it only when Copy is pressed, and by then it is in, so the copy is made at once.
type CopyModule = typeof import('./copy');
let copyModule: CopyModule | null = null;
let copyLoading: Promise<CopyModule> | null = null;

/** Loads what a reply's Copy needs; the same promise every time. */
export function loadCopy(): Promise<CopyModule> {
  return (copyLoading ??= import('./copy').then((m) => (copyModule = m)));
}

/** A reply's text as its Copy takes it, once `loadCopy` has loaded what works it out; else null. */
export function copiedTextNow(text: string): string | null {
  return copyModule ? copyModule.copiedText(text) : null;
}
// Thinking tags are split by the application's helper; it is offered here beside the renderer.
export { splitThinking, type ThinkingSplit } from '../lib/thinking';
