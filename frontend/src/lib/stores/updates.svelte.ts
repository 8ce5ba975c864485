// The update manager: the last update status, the version the user put off for now, the
// last error and a busy flag; its actions run one at a time.
import * as api from '../api';
import type { UpdateStatus } from '../types';

export const updates = $state({
  status: null as UpdateStatus | null,
  dismissed: '',
  error: '',
  busy: false,
});

/** The banner is offered for an available version that is neither skipped nor put off. */
export function offered(s: UpdateStatus | null, dismissed: string): boolean {
  return !!s && s.available && !s.skipped && s.latest !== '' && s.latest !== dismissed;
}

let subscribed = false;

/** Takes the status at start and every pushed change. */
export async function loadUpdates() {
  if (!subscribed) {
    subscribed = true;
    api.on('update:status', (s) => (updates.status = s));
  }
  try {
    updates.status = await api.GetUpdateStatus();
  } catch {
    // Outside the program's window there is no updater; the banner stays away.
  }
}

async function run(action: () => Promise<unknown>) {
  if (updates.busy) return;
  updates.busy = true;
  updates.error = '';
  try {
    await action();
  } catch (e) {
    updates.error = e instanceof Error ? e.message : String(e);
  } finally {
    updates.busy = false;
  }
}

export const download = () => run(() => api.DownloadUpdate());
export const install = () => run(() => api.InstallUpdate());
export const openPage = () => run(() => api.OpenReleasePage());
export const skip = () =>
  run(async () => {
    updates.status = await api.SkipUpdate();
  });

/** "Not now": the banner stays away until a newer version appears. */
export function dismiss() {
  if (updates.status) updates.dismissed = updates.status.latest;
}

/** Megabytes with one decimal below 100 MB. */
export function megabytes(bytes: number): string {
  const mb = bytes / 1048576;
  return mb < 100 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}
