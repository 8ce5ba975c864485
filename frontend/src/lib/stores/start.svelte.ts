// The start sequence: settings and theme first, then the library's listings.
import * as api from '../api';
import { loadLibrary } from './library.svelte';
import { followSystemScheme, loadSettings } from './settings.svelte';
import { notify } from './toasts.svelte';
import { loadUpdates } from './updates.svelte';

export const session = $state({ started: false });

export async function start() {
  followSystemScheme();
  const settingsRead = loadSettings();
  api.TakeRecoveryNotice().then((n) => n && notify(n, 'error'), () => {});
  void loadUpdates();
  await settingsRead;
  session.started = true;
  await loadLibrary();
}
