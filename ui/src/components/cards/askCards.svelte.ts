// The cards that wait for the user load apart from the main bundle, which opens the chat without
// them: the chat fetches them once it is up (a local file: a few milliseconds), and a card that
// comes before that fetches them itself. A card whose code has not come yet is not drawn, and the
// lists that give a new card the focus count it as new once it is drawn.
import { describe, log } from '../../lib/log';

type Loaded = typeof import('./askCards');

class AskCards {
  loaded = $state.raw<Loaded | null>(null);
  private loading: Promise<Loaded> | null = null;

  load(): Promise<Loaded> {
    this.loading ??= import('./askCards').then((m) => (this.loaded = m)).catch((e) => {
      this.loading = null;
      throw e;
    });
    return this.loading;
  }

  /** Whether the cards can be drawn now; asks for their code when they cannot. */
  ready(): boolean {
    if (this.loaded) return true;
    void this.load().catch((e) => log('error', 'cards: ' + describe(e)));
    return false;
  }
}

export const askCards = new AskCards();
