// The settings' questions before something is deleted, asked in the page's own dialog, which
// SettingsView shows; never the browser's.
import { Confirmer } from '../../lib/confirm.svelte';

export const settingsQuestions = new Confirmer();

/** Settles true only once the user confirms the deletion that `title` names. */
export const confirmDelete = (title: string, message: string, confirmLabel = 'Delete') =>
  settingsQuestions.ask({ title, message, confirmLabel, danger: true });
