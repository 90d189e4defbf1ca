// The three permission modes a chat (or the default for new chats) can run in, named once so
// that every place the user chooses one reads the same words. Each says what runs without a
// question: "Ask me" does not ask for everything, and a command that ran unasked is no fault.
export type PermissionMode = 'ask' | 'auto' | 'yolo';

export const PERMISSION_MODES: readonly { value: PermissionMode; label: string; hint: string }[] = [
  { value: 'ask', label: 'Ask me',
    hint: 'Asks before a file is changed or a command leaves the sandbox. Reading, commands that ' +
      'stay in the sandbox, and calls you allowed for this session or on this device run without a question.' },
  { value: 'auto', label: 'Automatic review',
    hint: 'A reviewer model decides where Ask me would ask you; writes inside the working folder run without a question.' },
  { value: 'yolo', label: 'Run without asking',
    hint: 'Every call runs without a question; writes to protected places are still refused.' },
];

/** What the mode lets run without a question, for the line under its choice. */
export const permissionModeHint = (mode: string | null | undefined): string =>
  PERMISSION_MODES.find((m) => m.value === mode)?.hint ?? '';
