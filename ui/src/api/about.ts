// The key-pair commands and the application shell's updater, dialog and process plug-ins.
import { invoke } from '../bridge/bridge';
import { saveFileDialog, writeTextFile } from './shell';

export interface KeyPair {
  public_key: string;
  private_key: string;
}
export const generateKeypair = () => invoke<KeyPair>('generate_keypair');
export const importKeypair = (json: string) => invoke<KeyPair>('import_keypair', { json });
export const exportKeypair = (publicKey: string, privateKey: string) =>
  invoke<string>('export_keypair', { publicKey, privateKey });

export const saveDialog = (title: string, defaultPath: string) =>
  saveFileDialog(title, defaultPath, [{ name: 'JSON', extensions: ['json'] }]);
export { writeTextFile };

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}
export const checkForUpdate = () => invoke<UpdateInfo | null>('plugin:updater|check');
export const downloadAndInstall = () => invoke<null>('plugin:updater|download_and_install');
export const restartApp = () => invoke<null>('plugin:process|restart');

/** The user of this device, as the people of a conversation show them. */
export interface SelfUser {
  id: string;
  username: string;
  display_name: string;
  avatar_type: string;
  avatar_bg: string | null;
  avatar_text: string | null;
  avatar_image_url: string | null;
}
export const getSelfUser = () => invoke<SelfUser | null>('get_self_user');
