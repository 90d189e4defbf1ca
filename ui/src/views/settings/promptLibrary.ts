// The prompt library as shown: filtered by the search text, grouped by category, starred first.
import type { Prompt } from '../../api/prompts';

export const UNCATEGORISED = 'Other';

export function groupPrompts(prompts: Prompt[], query: string): [string, Prompt[]][] {
  const q = query.trim().toLocaleLowerCase();
  const hit = (p: Prompt) =>
    !q || [p.name, p.content, p.description ?? '', p.category ?? ''].some((t) => t.toLocaleLowerCase().includes(q));
  const groups = new Map<string, Prompt[]>();
  for (const p of prompts.filter(hit)) {
    const c = p.category?.trim() || UNCATEGORISED;
    groups.set(c, [...(groups.get(c) ?? []), p]);
  }
  for (const list of groups.values()) {
    list.sort((a, b) => Number(b.is_starred) - Number(a.is_starred) || a.name.localeCompare(b.name));
  }
  return [...groups.entries()].sort(([a], [b]) =>
    a === UNCATEGORISED ? 1 : b === UNCATEGORISED ? -1 : a.localeCompare(b));
}
