// What the stored messages do not hold, by message id: a saved reply's notice and image warning,
// the image warning of a question's failed turn. Kept in the page's storage, so a reload shows
// them again; the rules are in keptNotes.ts. Whether a question's turn failed, and its error,
// are the program's to say (turnFailures).
import { parseKept, type KeptNotes } from './keptNotes';

const KEY = 'quillmere.keptNotes';

class KeptNotesStore {
  notes = $state<KeptNotes>(read());

  /** Holds `next` as the notes, and stores them. */
  keep(next: KeptNotes): void {
    if (next === this.notes) return;
    this.notes = next;
    try {
      localStorage.setItem(KEY, JSON.stringify(next));
    } catch {
      // Without storage the notes last while the page runs.
    }
  }
}

function read(): KeptNotes {
  try {
    return parseKept(localStorage.getItem(KEY));
  } catch {
    return {};
  }
}

export const keptNotes = new KeptNotesStore();
