import { listAutoReviewMarkers } from '../api/autoReview';
import { events } from '../events/router';
import { log, describe } from '../lib/log';
import { ReviewBook, type ReviewNotice } from './reviewNotices';

class ReviewNotices {
  private book = new ReviewBook();
  private loaded = new Set<string>();
  version = $state(0);

  constructor() {
    events.on('auto-review-decided', (_e, p) => {
      if (this.book.applyEvent(p)) this.version++;
    });
  }

  /** Brings the saved markers of a conversation once, when it is first shown. */
  async load(conv: string): Promise<void> {
    if (this.loaded.has(conv)) return;
    this.loaded.add(conv);
    try {
      this.book.applyMarkers(conv, await listAutoReviewMarkers(conv));
      this.version++;
    } catch (e) {
      this.loaded.delete(conv);
      log('warn', 'review markers: ' + describe(e));
    }
  }

  forCall(conv: string, ids: (string | null | undefined)[]): ReviewNotice[] {
    void this.version;
    return this.book.forCall(conv, ids);
  }
  unattached(conv: string): ReviewNotice[] {
    void this.version;
    return this.book.unattached(conv);
  }
  markOverridden(conv: string, decisionId: string): void {
    this.book.markOverridden(conv, decisionId);
    this.version++;
  }
}

export const reviewNotices = new ReviewNotices();
