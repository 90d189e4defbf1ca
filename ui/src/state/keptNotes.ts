// What a turn told the user that its stored messages do not hold: the notice a saved reply
// ended with (an error after partial output, the output limit), the images a model without
// vision left out, and the error of a turn that saved no answer at all. The page keeps them by
// message id, so that a reload or a restart shows them again where they were. Pure: the store
// over it reads and writes the page's storage.
import type { Message } from '../api/types';
import type { LiveTurn } from './liveTurn';

export interface ImageWarning {
  images: number;
  annotated: boolean;
}

export interface KeptNote {
  /** On a reply, the notice it ended with; on a question, the error of the turn that failed it. */
  notice: string | null;
  warning: ImageWarning | null;
  /** On a question: its turn failed and saved no answer, so it can be retried. */
  failed: boolean;
  /** On a reply: the user stopped it before its end. */
  stopped?: boolean;
  /** When it was kept (ms); the oldest go first once there are too many. */
  at: number;
}

export type KeptNotes = Record<string, KeptNote>;

/** How many messages keep a note; a note older than that many turns is let go. */
export const MAX_KEPT = 500;

/**
 * The notes after a closed turn. A saved reply keeps its notice and warning; a turn that saved
 * nothing keeps its error and warning on `questionId`, the message it answered. A saved reply
 * ends the failure of the question it answers. A cancelled turn changes nothing.
 */
export function afterTurn(notes: KeptNotes, t: LiveTurn, questionId: string | null, now: number): KeptNotes {
  if (t.status === 'complete' && t.saved) {
    const next = { ...notes };
    const parent = t.saved.parent_id;
    if (parent && next[parent]?.failed) delete next[parent];
    if (t.notice || t.warning || t.stopped) {
      next[t.saved.id] = { notice: t.notice, warning: t.warning, failed: false, ...(t.stopped ? { stopped: true } : {}), at: now };
    }
    return bounded(next);
  }
  if (t.status === 'error' && questionId) {
    return bounded({ ...notes, [questionId]: { notice: t.notice, warning: t.warning, failed: true, at: now } });
  }
  return notes;
}

function bounded(notes: KeptNotes): KeptNotes {
  const ids = Object.keys(notes);
  if (ids.length <= MAX_KEPT) return notes;
  const keep = ids.sort((a, b) => notes[b].at - notes[a].at).slice(0, MAX_KEPT);
  return Object.fromEntries(keep.map((id) => [id, notes[id]]));
}

const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);

function warningOf(v: unknown): ImageWarning | null {
  if (!v || typeof v !== 'object') return null;
  const w = v as Record<string, unknown>;
  const images = typeof w.images === 'number' && Number.isInteger(w.images) && w.images > 0 ? w.images : 0;
  return images ? { images, annotated: w.annotated === true } : null;
}

/** The notes as stored; whatever does not read as a note is left out. */
export function parseKept(text: string | null): KeptNotes {
  let v: unknown;
  try {
    v = JSON.parse(text ?? '{}');
  } catch {
    return {};
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: KeptNotes = {};
  for (const [id, raw] of Object.entries(v as Record<string, unknown>)) {
    if (!raw || typeof raw !== 'object') continue;
    const n = raw as Record<string, unknown>;
    const note: KeptNote = {
      notice: textOrNull(n.notice), warning: warningOf(n.warning), failed: n.failed === true,
      at: typeof n.at === 'number' && Number.isFinite(n.at) ? n.at : 0,
    };
    if (n.stopped === true) note.stopped = true;
    if (note.notice !== null || note.warning || note.failed || note.stopped) out[id] = note;
  }
  return bounded(out);
}

/**
 * The failure shown under question `id` of the branch `messages`: its kept failed turn, while no
 * reply follows it and it is not being answered again (`answering`, the question of a turn that
 * runs).
 */
export function failureShown(notes: KeptNotes, messages: Message[], id: string, answering: string | null): KeptNote | null {
  const note = notes[id];
  if (!note?.failed || answering === id) return null;
  const at = messages.findIndex((m) => m.id === id);
  if (at < 0 || messages[at].sender_type !== 'user') return null;
  const next = messages[at + 1];
  return next && next.sender_type !== 'user' ? null : note;
}

/** The line that tells which images a model without vision did not see. */
export function imageWarningText(w: ImageWarning): string {
  return `This model cannot see images: ${w.images} image${w.images === 1 ? ' was' : 's were'} left out.`;
}
