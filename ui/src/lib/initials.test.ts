import { expect, test } from 'vitest';
import { initials } from './initials';

test.each([
  // Two words and more: the first letters of the first two.
  ['Scripted Model', null, 'SM'],
  ['Scripted Other', null, 'SO'],
  ['scripted-model', null, 'SM'],
  ['OpenAI-compatible server', null, 'OC'],
  ['GPT 4o Mini', null, 'G4'],
  // One word: its first letter, not two that read as a word of their own.
  ['You', null, 'Y'],
  ['Galadriel', null, 'G'],
  // The service before the model's own name would give all of its models the same letters.
  ['Anthropic: Claude Sonnet 4', null, 'CS'],
  ['Anthropic: Claude Opus 4', null, 'CO'],
  ['openai/gpt-4o', null, 'G4'],
  ['GPUStack (local)', null, 'G'],
  // A name that is all prefix keeps what it has.
  ['Service:', null, 'S'],
  ['trailing/', null, 'T'],
  // Letters beyond the basic plane are not cut in half.
  ['𝒜lpha 𝒷eta', null, '𝒜𝒷'],
  ['élan vital', null, 'ÉV'],
  // The member's own letters, as written.
  ['Scripted Model', 'Qm', 'Qm'],
  ['Scripted Model', ' ABCD ', 'ABC'],
  ['Scripted Model', '   ', 'SM'],
  // Nothing to go by.
  ['', null, '?'],
  [null, null, '?'],
  ['( )', null, '?'],
])('%j with its own letters %j reads %j', (name, text, letters) => {
  expect(initials(name, text)).toBe(letters);
});
