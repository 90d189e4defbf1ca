// The web addresses a user names in a message, fetched and handed to the model with it: those the
// renderer would show as links in the same text, so that what is fetched is what reads as a link.
import { webLinksIn } from '../render/links';

/** Each distinct http(s) address the text links to, in order. */
export function urlsIn(text: string): string[] {
  return webLinksIn(text);
}
