// The render pipeline of message bodies: Markdown with tables, links, images, highlighted code,
// formulas, diagrams, figures and openui-lang charts, rendered block by block while an answer
// streams.
import 'katex/dist/katex.min.css';
import './render.css';

export type { RenderHost, RenderSettings } from './host';
export { setRenderHost } from './host';
export type { MessageRenderer } from './stream';
export { createMessageRenderer, themeChanged } from './stream';
export { copiedText } from './copy';
// Thinking tags are split by the application's helper; it is offered here beside the renderer.
export { splitThinking, type ThinkingSplit } from '../lib/thinking';
