// Choices the user makes for the next message only, beside its text and attachments.
class SendOptions {
  /** Whether the back end may search the web for this message. */
  search = $state(false);
}

export const sendOptions = new SendOptions();
