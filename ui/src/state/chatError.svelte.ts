// The refusal of the last action on the shown chat (a send, a change of its messages or of who
// takes part), shown where the user typed, until the next action or another chat.
class ChatError {
  text = $state<string | null>(null);
}

export const chatError = new ChatError();
