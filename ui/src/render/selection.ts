// Where the reader is: the focus and the selection, which a chunk let go of would lose. The
// selection is followed as the page tells of it rather than asked for when needed: asking lays
// out the whole page first, which in a long answer costs more than letting a chunk go.
let selection: Range | null = null;
let followingSelection = false;

function selectedRange(): Range | null {
  if (!followingSelection) {
    followingSelection = true;
    const follow = (): void => {
      const current = document.getSelection();
      selection = current && current.rangeCount > 0 ? current.getRangeAt(0) : null;
    };
    document.addEventListener('selectionchange', follow);
    follow();
  }
  return selection && !selection.collapsed ? selection : null;
}

export interface Reader {
  focused: Element | null;
  selected: Range | null;
}

/** Where the reader is now. */
export function readerNow(): Reader {
  return { focused: document.activeElement, selected: selectedRange() };
}

/** Whether the reader's focus or selection is in `el`. */
export function readerIn(el: Element, reader: Reader): boolean {
  return el.contains(reader.focused) || !!reader.selected?.intersectsNode(el);
}
