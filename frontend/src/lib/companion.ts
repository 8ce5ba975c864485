// Rules of the companion's setup screen and status dot, free of Svelte and the DOM.
import type { Progress, SetupInfo } from './types';

/** A "setup:progress" payload is shown while a step is under way: with a label, below 1. */
export function shownProgress(p: Progress | null | undefined): Progress | null {
  return p && p.label && p.pct < 1 ? p : null;
}

/** The status dot's text: "companion (compact) · cpu" while running, "companion · idle" otherwise. */
export function statusText(setup: SetupInfo | null): string {
  const name = setup?.modelLabel ? setup.modelLabel.toLowerCase() : 'companion';
  if (!setup?.running) return `${name} · idle`;
  return `${name} · ${setup.engine === 'cuda' ? 'gpu' : 'cpu'}`;
}

/** A fraction as a whole percentage, kept within 0–100. */
export function percent(pct: number): number {
  return Math.round(Math.min(1, Math.max(0, Number.isFinite(pct) ? pct : 0)) * 100);
}

export type SetupButton = 'Download and install' | 'Setting up…' | 'Try again';

export function setupButton(running: boolean, error: string): SetupButton {
  if (running) return 'Setting up…';
  return error ? 'Try again' : 'Download and install';
}

/** A stopped operation ("context canceled") is never shown to the user. */
export function isCanceled(message: string): boolean {
  return /context canceled/.test(message);
}
