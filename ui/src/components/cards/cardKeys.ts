// Keys inside a waiting card: a letter picks its choice, Esc refuses. Typing in one of the
// card's own fields is left alone, and a held Enter (a repeat that began elsewhere, such as in
// the composer) never presses a choice.
export interface CardKeyOptions {
  keys: () => { key: string; run: () => void }[];
  escape: () => void;
}

export function cardKeys(o: CardKeyOptions): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.isComposing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      o.escape();
      return;
    }
    if (e.key === 'Enter' && e.repeat) {
      e.preventDefault();
      return;
    }
    const t = e.target as HTMLElement | null;
    const typing = !!t && (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && (t as HTMLInputElement).type === 'text'));
    if (typing || e.ctrlKey || e.metaKey || e.altKey || e.key.length !== 1) return;
    const hit = o.keys().find((k) => k.key === e.key.toLowerCase());
    if (hit) {
      e.preventDefault();
      hit.run();
    }
  };
}
