// What a permission card says beyond its choices: its heading and what the call needs outside
// the sandbox. Pure, so that what the card says can be checked without a page.
import type { PermissionCard } from '../../state/cards';

/** A card raised before a command runs offers the network alone; one raised after a block can always retry. */
export const beforeTheRun = (card: PermissionCard): boolean => !!card.escalation && !card.escalation.retry;

/** What the call needs outside the sandbox, less what the warning above it already says. */
export function escapeNeeds(card: PermissionCard): string[] {
  const e = card.escape;
  if (!e) return [];
  const said = card.warning?.detail.trim() ?? '';
  const out: string[] = [];
  if (e.network && e.network.trim() !== said) out.push('network: ' + e.network);
  for (const root of e.writableRoots) out.push('writes in ' + root);
  for (const path of e.unbounded) out.push('reaches ' + path);
  return out;
}
