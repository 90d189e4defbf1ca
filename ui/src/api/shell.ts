// Commands of the application shell's plug-ins.
import { invoke } from '../bridge/bridge';

export const setWindowTheme = (theme: 'light' | 'dark' | null) =>
  invoke<null>('plugin:window|set_theme', { label: 'main', value: theme });

/** The window's file dialog: the picked paths as the plug-in answers them, or null when cancelled. */
export const openFileDialog = (options: { multiple: boolean; directory: boolean }) =>
  invoke<unknown>('plugin:dialog|open', options);

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });

export interface FileFilter {
  name: string;
  extensions: string[];
}
/** The window's save dialog: the path the user chose (which the page may then write), or null when cancelled. */
export const saveFileDialog = (title: string, defaultPath: string, filters: FileFilter[]) =>
  invoke<string | null>('plugin:dialog|save', { title, defaultPath, filters });
/** Writes UTF-8 text to a file, such as one the save dialog answered. */
export const writeTextFile = (path: string, text: string) =>
  invoke<null>('plugin:fs|write_text_file', { path, data: Array.from(new TextEncoder().encode(text)) });

/** Appends UTF-8 text to a file below the application-data folder. */
export function appendAppDataText(path: string, text: string): Promise<null> {
  return invoke<null>('plugin:fs|write_text_file', {
    path,
    data: Array.from(new TextEncoder().encode(text)),
    options: { baseDir: 'AppData', append: true, create: true },
  });
}

export const makeAppDataDir = (path: string) =>
  invoke<null>('plugin:fs|mkdir', { path, options: { baseDir: 'AppData', recursive: true } });
