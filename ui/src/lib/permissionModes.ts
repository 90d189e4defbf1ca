// The three permission modes a chat (or the default for new chats) can run in, named once so
// that every place the user chooses one reads the same words.
export type PermissionMode = 'ask' | 'auto' | 'yolo';

export const PERMISSION_MODES: readonly { value: PermissionMode; label: string }[] = [
  { value: 'ask', label: 'Ask me' },
  { value: 'auto', label: 'Automatic review' },
  { value: 'yolo', label: 'Run without asking' },
];
