// The companion's setup state: the last SetupInfo, the step under way, the setup run and
// its error. The shell shows the setup screen while `companionReady.current` is false;
// the companion view reads the same.
import * as api from '../api';
import { isCanceled, shownProgress } from '../companion';
import type { Progress, SetupInfo } from '../types';

export const companion = $state({
  /** The last GetSetupInfo answer; null until the first arrives (or when it failed). */
  setup: null as SetupInfo | null,
  /** True once the first GetSetupInfo has answered or failed. */
  known: false,
  /** The "setup:progress" payload while a step is under way. */
  progress: null as Progress | null,
  /** RunSetup is on its way. */
  running: false,
  /** The last setup failure in the program's words; empty when none. */
  error: '',
});

/** Whether the companion's engine and weights are on this machine. */
export const companionReady = {
  get current(): boolean {
    return companion.setup?.ready === true;
  },
};

// Answers can overtake one another (an "engine:status" event while setup runs): only the
// newest question's answer is taken.
let asked = 0;

/** Asks the program how far setup is. Resolves to the failure, if any. */
export async function refreshSetup(): Promise<unknown> {
  const mine = ++asked;
  try {
    const info = await api.GetSetupInfo();
    if (mine === asked) companion.setup = info;
    return null;
  } catch (e) {
    return e;
  } finally {
    companion.known = true;
  }
}

/** Runs the one-time setup, then reads the state again; a failure goes to the error box. */
export async function runSetup() {
  if (companion.running) return;
  companion.running = true;
  companion.error = '';
  try {
    await api.RunSetup();
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (!isCanceled(message)) companion.error = message;
  } finally {
    companion.running = false;
    companion.progress = null;
  }
  const failure = await refreshSetup();
  if (failure && !companion.error) companion.error = failure instanceof Error ? failure.message : String(failure);
}

let lastLabel = '';

export function onSetupProgress(p: Progress) {
  companion.progress = shownProgress(p);
  // A new step means the one before it is done (the engine staged, the weights on disk):
  // read the state again so the checklist ticks it now, not when the whole setup ends.
  if (p?.label && p.label !== lastLabel) {
    lastLabel = p.label;
    void refreshSetup();
  }
}

let warmAsked = 0;

/**
 * Asks the program to warm the companion's model (the user is about to ask something).
 * It returns at once and does nothing when there is nothing to do; asked at most every few
 * seconds, and its outcome arrives as "engine:status".
 */
export function warmModel() {
  const now = Date.now();
  if (!companionReady.current || companion.setup?.running || now - warmAsked < 5000) return;
  warmAsked = now;
  api.WarmModel().catch(() => {});
}

let subscribed = false;

/** Follows "setup:progress" and "engine:status" for the life of the page. */
export function followCompanion() {
  if (subscribed) return;
  subscribed = true;
  api.on('setup:progress', onSetupProgress);
  api.on('engine:status', () => void refreshSetup());
}
