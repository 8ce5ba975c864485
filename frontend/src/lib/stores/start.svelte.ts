// The start sequence. The frame (header, tabs, the library's pane) is drawn at once: the
// theme is already on the page and nothing in the frame waits on the program. Settings
// and the listings the library's contents need are asked together; the people and the
// lexicon, larger and not on the first screen, are asked once that screen is drawn.
import * as api from '../api';
import { forgetPageAnswers, NOT_LAUNCHED } from '../bridge';
import { afterFirstFrame } from '../idle';
import { followAnswers, loadConversations } from './chat.svelte';
import { followCompanion, refreshSetup } from './companion.svelte';
import { loadLibrary } from './library.svelte';
import { loadNarrations } from './narration.svelte';
import { startPractice } from './practice.svelte';
import { rememberPlace, route } from './route.svelte';
import { followSystemScheme, loadSettings } from './settings.svelte';
import { fail, notify } from './toasts.svelte';
import { loadUpdates } from './updates.svelte';

export const session = $state({
  started: false,
  /** True when the page was opened by hand, not through the program's launch address. */
  notLaunched: false,
});

export async function start() {
  followSystemScheme();
  rememberPlace();
  followAnswers();
  session.started = true;
  followCompanion();
  // The shell holds its splash until this answers: the setup screen or the main layout.
  const setupRead = refreshSetup();
  const settingsRead = loadSettings();
  const listed = loadLibrary({ peopleFirst: route.view === 'people' || route.view === 'lexicon' });
  // What the first screen does not show is asked for once that screen has been drawn and
  // the page is idle: each call is a little of the page's own work, which would otherwise
  // come before the first frame or the opening view.
  afterFirstFrame(() => {
    api.TakeRecoveryNotice().then((n) => n && notify(n, 'error'), () => {});
    void loadUpdates();
  });
  const failure = await settingsRead;
  if (failure instanceof Error && failure.message === NOT_LAUNCHED) {
    // Nothing will answer this page: say what to do instead, and keep saying it.
    session.notLaunched = true;
    return;
  }
  if (failure) fail(failure);
  const setupFailure = await setupRead;
  if (setupFailure) fail(setupFailure);
  afterFirstFrame(() => {
    startPractice();
    void loadNarrations();
  });
  await Promise.all([listed, loadConversations()]);
  forgetPageAnswers();
}
