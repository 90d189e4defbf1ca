// Where a text first stands in what an element shows: the range of the first of the given
// words (sought in that order, ignoring case) that one of the element's text nodes holds, or null.
export function findText(root: Node, words: readonly string[]): Range | null {
  const doc = root.ownerDocument ?? (root as Document);
  for (const word of words) {
    const text = word.trim();
    if (!text) continue;
    // Matched on the text as it stands, so that the range's offsets are the node's own.
    const wanted = new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'iu');
    const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const found = wanted.exec(node.nodeValue ?? '');
      if (!found) continue;
      const range = doc.createRange();
      range.setStart(node, found.index);
      range.setEnd(node, found.index + found[0].length);
      return range;
    }
  }
  return null;
}
