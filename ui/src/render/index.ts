// A plain stand-in for the Markdown pipeline: escaped text in paragraphs. The real pipeline
// replaces this module with the same exports.

export interface RenderHost {
  settings(): { renderSvgFigures: boolean; renderOpenuiBlocks: boolean };
  openExternal(url: string): void;
  theme(): 'light' | 'dark';
}

export function setRenderHost(_host: RenderHost): void {
  // Plain paragraphs need nothing of the host.
}

export interface MessageRenderer {
  update(fullText: string): void;
  finish(fullText: string): void;
  destroy(): void;
}

function paint(el: HTMLElement, text: string): void {
  el.replaceChildren();
  for (const para of text.split(/\n{2,}/)) {
    if (!para.trim()) continue;
    const p = document.createElement('p');
    p.textContent = para;
    el.append(p);
  }
}

export function createMessageRenderer(el: HTMLElement): MessageRenderer {
  let pending: string | null = null;
  let frame = 0;
  return {
    update(text) {
      pending = text;
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (pending !== null) paint(el, pending);
      });
    },
    finish(text) {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      pending = null;
      paint(el, text);
    },
    destroy() {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      el.replaceChildren();
    },
  };
}
