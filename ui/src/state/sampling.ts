// The sampling numbers a chat or a preset may set, with the one label each goes by wherever it
// is typed or named in a complaint, whether it takes whole numbers only, and a typical value.
import type { ParameterOverrides } from '../api/types';

export const SAMPLING = [
  { key: 'temperature', label: 'Temperature', whole: false, example: '0.7' },
  { key: 'max_tokens', label: 'Max tokens', whole: true, example: '4096' },
  { key: 'top_p', label: 'Top P', whole: false, example: '0.9' },
  { key: 'frequency_penalty', label: 'Frequency penalty', whole: false, example: '0' },
  { key: 'presence_penalty', label: 'Presence penalty', whole: false, example: '0' },
] as const satisfies readonly { key: keyof ParameterOverrides; label: string; whole: boolean; example: string }[];

export type SamplingKey = (typeof SAMPLING)[number]['key'];

export const SAMPLING_KEYS: readonly SamplingKey[] = SAMPLING.map((p) => p.key);
