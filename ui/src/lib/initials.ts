// The letters that stand for a member, a model or a service where no picture or logo is shown.
// One rule everywhere, so that a model reads alike in the chat's header and on its reply.

/**
 * The letters for `name`, or the member's own `text` when it keeps one (shown as written, up to
 * the three letters its field takes). The rule: a leading "Service: " or "service/" is dropped,
 * and so is a note in brackets, as models are often named after their service, which would give
 * every model of one service the same letters; then the first letters of the first two words,
 * or the first letter of a name of one word ("You" reads "Y", not "YO").
 */
export function initials(name: string | null | undefined, text?: string | null): string {
  const own = [...(text ?? '').trim()];
  if (own.length) return own.slice(0, 3).join('');
  let label = (name ?? '').replace(/\(.*?\)/g, ' ').trim();
  // What follows the service's name, where something does.
  const rest = label.replace(/^[^:]*:\s+|^.*\//, '').trim();
  if (rest) label = rest;
  const words = label.split(/[\s\-_/.:]+/).filter(Boolean);
  const first = (w: string) => [...w][0] ?? '';
  const letters = words.length > 1 ? first(words[0]) + first(words[1]) : first(words[0] ?? '');
  return letters.toUpperCase() || '?';
}
