// The user's settings (theme, text size, line length) and the theme on screen.
import * as api from '../api';
import { readPref, writePref } from '../prefs';
import { DEFAULT_SETTINGS, isDark, nextTheme } from '../theme';
import type { Settings } from '../types';
import { createSettingsSaver } from '../ui-rules';
import { fail } from './toasts.svelte';

export const settings = $state({
  current: { ...DEFAULT_SETTINGS } as Settings,
  /** Whether the page is drawn dark right now. */
  dark: false,
});

const LIGHT_SCHEME = '(prefers-color-scheme: light)';
const prefersLight = () => typeof matchMedia === 'function' && matchMedia(LIGHT_SCHEME).matches;

export function applyTheme() {
  const t = settings.current.theme;
  settings.dark = isDark(t, prefersLight());
  document.documentElement.classList.toggle('dark', settings.dark);
  writePref('dovaren:theme', t);
}

/** Re-applies the theme whenever the system's colour scheme changes. */
export function followSystemScheme() {
  if (typeof matchMedia === 'function') matchMedia(LIGHT_SCHEME).addEventListener('change', applyTheme);
}

/**
 * Takes the settings the program holds and shows them (the defaults when it cannot say).
 * Resolves to the failure, if any, for the start sequence to judge.
 */
export async function loadSettings(): Promise<unknown> {
  let failure: unknown = null;
  try {
    settings.current = await api.GetSettings();
  } catch (e) {
    failure = e;
  }
  applyTheme();
  markKnown();
  return failure;
}

let markKnown: () => void = () => {};
const known = new Promise<void>((ok) => (markKnown = ok));

/**
 * Resolves once the program's settings are known (or could not be read): a text is
 * placed only then, since the text size decides where a scroll offset lands.
 */
export function settingsKnown(): Promise<void> {
  return known;
}

const saver = createSettingsSaver(api.SaveSettings);

/**
 * Merges a change into the settings, shows it at once and saves it. The program's
 * normalised answer is taken only if no later change was made meanwhile, so two quick
 * clicks end with the second.
 */
export async function saveSettings(change: Partial<Settings>) {
  settings.current = { ...settings.current, ...change };
  applyTheme();
  try {
    const saved = await saver($state.snapshot(settings.current));
    if (saved) {
      settings.current = saved;
      applyTheme();
    }
  } catch (e) {
    fail(e);
  }
}

export function cycleTheme() {
  return saveSettings({ theme: nextTheme(settings.current.theme) });
}

export function changeFontSize(delta: number) {
  const size = Math.min(FONT_MAX, Math.max(FONT_MIN, settings.current.fontSize + delta));
  if (size === settings.current.fontSize) return Promise.resolve();
  return saveSettings({ fontSize: size });
}

/** How term marks are drawn: underlined, quiet (shown on hover) or not at all. */
export type TermMarks = 'on' | 'quiet' | 'off';
const MARKS_KEY = 'dovaren:term-marks';
const storedMarks = readPref(MARKS_KEY, 'on');

export const marks = $state({
  mode: (['on', 'quiet', 'off'].includes(storedMarks) ? storedMarks : 'on') as TermMarks,
});

export const MARKS_NEXT: Record<TermMarks, TermMarks> = { on: 'quiet', quiet: 'off', off: 'on' };
export const MARKS_TITLE: Record<TermMarks, string> = {
  on: 'Term marks: underlined (click to quieten them)',
  quiet: 'Term marks: quiet, shown under the pointer (click to turn them off)',
  off: 'Term marks: off (click to underline them)',
};

export function cycleMarks() {
  marks.mode = MARKS_NEXT[marks.mode];
  writePref(MARKS_KEY, marks.mode);
}

/** The text sizes the program accepts; the buttons stop at the ends. */
export const FONT_MIN = 13;
export const FONT_MAX = 28;
