import { describe } from '../../lib/log';

/**
 * Runs one thing the user asked for; answers the back end's refusal text to show beside the
 * control, or null when it went through. `then` (a reload of what is shown) runs only after a
 * step that went through.
 */
export async function attempt(step: () => Promise<unknown>, then?: () => Promise<unknown>): Promise<string | null> {
  try {
    await step();
    await then?.();
    return null;
  } catch (e) {
    return describe(e);
  }
}
