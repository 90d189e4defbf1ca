import { describe } from '../../lib/log';

/**
 * Runs one thing the user asked for; answers the back end's refusal text to show beside the
 * control, or null when it went through.
 */
export async function attempt(step: () => Promise<unknown>): Promise<string | null> {
  try {
    await step();
    return null;
  } catch (e) {
    return describe(e);
  }
}
