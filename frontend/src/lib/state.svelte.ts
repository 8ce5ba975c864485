// The one application state every view reads and changes, and the actions they share.
import { call } from './bridge';
import { readPref, writePref } from './prefs';
import { createSettingsSaver } from './ui-rules';
import type {
  Collection, CorpusInfo, DocMeta, Person, ReadingTarget, Settings, TermMeta, View,
} from './types';

export interface Toast {
  text: string;
  kind: 'info' | 'error';
  seq: number;
}

export interface Asking {
  title: string;
  detail?: string;
  body?: string;
  action: string;
  cancel?: string;
  dangerous?: boolean;
  resolve: (ok: boolean) => void;
}

export const app = $state({
  view: 'chat' as View,
  started: false,
  settings: { theme: 'system', fontSize: 17, measure: 0 } as Settings,
  info: null as CorpusInfo | null,
  toast: null as Toast | null,
  collections: [] as Collection[],
  docs: [] as DocMeta[],
  people: [] as Person[],
  terms: [] as TermMeta[],
  libraryLoaded: false,
  lib: null as ReadingTarget | null,
  drawer: null as ReadingTarget | null,
  person: '',
  peopleMode: 'lives' as 'lives' | 'chart',
  term: '',
  cites: {} as Record<string, string | null>,
  asking: null as Asking | null,
  menuOpen: false,
  dark: false,
});

// ---- toasts ----

let toastTimer: ReturnType<typeof setTimeout> | undefined;
let toastSeq = 0;

/** Shows one toast at a time; errors stay 6 s, others 2.6 s. A stopped request is silent. */
export function notify(text: string, kind: 'info' | 'error' = 'info') {
  if (kind === 'error' && /context canceled/.test(text)) return;
  clearTimeout(toastTimer);
  app.toast = { text, kind, seq: ++toastSeq };
  toastTimer = setTimeout(() => (app.toast = null), kind === 'error' ? 6000 : 2600);
}

export function fail(e: unknown) {
  notify(e instanceof Error ? e.message : String(e), 'error');
}

// ---- the confirmation dialog ----

/** Asks the user; resolves true for the action, false for cancel. A new question cancels the open one. */
export function confirm(q: Omit<Asking, 'resolve'>): Promise<boolean> {
  app.asking?.resolve(false);
  return new Promise((resolve) => {
    app.asking = {
      ...q,
      resolve: (ok: boolean) => {
        app.asking = null;
        resolve(ok);
      },
    };
  });
}

// ---- keyboard layering ----

export type Layer = 'dialog' | 'menu' | 'drawer' | 'page';

export function topLayer(): Layer {
  if (app.asking) return 'dialog';
  if (app.menuOpen) return 'menu';
  if (app.drawer) return 'drawer';
  return 'page';
}

/** True when a shortcut of the given layer may act: its layer is on top and no field has focus. */
export function shortcutAllowed(layer: Layer, e: KeyboardEvent): boolean {
  if (topLayer() !== layer) return false;
  if (e.altKey || e.ctrlKey || e.metaKey) return false;
  const el = document.activeElement as HTMLElement | null;
  if (!el) return true;
  const tag = el.tagName;
  return !(tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable);
}

// ---- theme and settings ----

const prefersLight = () => typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches;

export function applyTheme() {
  const t = app.settings.theme;
  const dark = t === 'dark' || (t === 'system' && !prefersLight());
  document.documentElement.classList.toggle('dark', dark);
  app.dark = dark;
  writePref('dovaren:theme', t);
}

export const themeTitles: Record<Settings['theme'], string> = {
  system: 'Theme: as the system (click for light)',
  light: 'Theme: light (click for dark)',
  dark: 'Theme: dark (click to follow the system)',
};

const saver = createSettingsSaver((s) => call<Settings>('SaveSettings', s));

/**
 * Merges a change into the settings, shows it at once and saves it. The program's
 * normalised answer is taken only if no later change was made meanwhile, so two quick
 * clicks end with the second.
 */
export async function saveSettings(change: Partial<Settings>) {
  app.settings = { ...app.settings, ...change };
  applyTheme();
  try {
    const saved = await saver($state.snapshot(app.settings));
    if (saved) {
      app.settings = saved;
      applyTheme();
    }
  } catch (e) {
    fail(e);
  }
}

export function cycleTheme() {
  const next = { system: 'light', light: 'dark', dark: 'system' } as const;
  return saveSettings({ theme: next[app.settings.theme] });
}

export function changeFontSize(delta: number) {
  return saveSettings({ fontSize: app.settings.fontSize + delta });
}

// ---- reading targets ----

/** Shows a reading target in the side drawer. */
export function openRef(t: ReadingTarget) {
  app.drawer = { ...t };
}

/** Shows a reading target in its own tab: discourses and guides in the library. */
export function openInLibrary(t: ReadingTarget) {
  app.drawer = null;
  if (t.kind === 'person') {
    app.person = t.id;
    app.peopleMode = 'lives';
    app.view = 'people';
  } else if (t.kind === 'term') {
    app.term = t.id;
    app.view = 'lexicon';
  } else {
    app.lib = { ...t };
    app.view = 'library';
  }
}

/** Resolves the reference texts not asked before, all in one call. */
export async function ensureCites(refs: string[]) {
  const fresh = refs.filter((r) => !(r in app.cites));
  if (fresh.length === 0) return;
  for (const r of fresh) app.cites[r] = null;
  try {
    const got = await call<Record<string, { id: string }>>('ResolveCitations', fresh);
    for (const r of fresh) app.cites[r] = got[r]?.id ?? null;
  } catch {
    for (const r of fresh) delete app.cites[r];  // asked again by a later render
  }
}

// ---- start ----

export async function start() {
  if (typeof matchMedia === 'function')
    matchMedia('(prefers-color-scheme: light)').addEventListener('change', applyTheme);
  try {
    app.settings = await call<Settings>('GetSettings');
  } catch (e) {
    fail(e);
  }
  call<string>('TakeRecoveryNotice').then((n) => n && notify(n, 'error'), () => {});
  applyTheme();
  app.started = true;
  try {
    const [collections, docs, people, info, terms] = await Promise.all([
      call<Collection[]>('ListCollections'),
      call<DocMeta[]>('ListDocuments'),
      call<Person[]>('ListPeople'),
      call<CorpusInfo>('GetCorpusInfo'),
      call<TermMeta[]>('ListTerms'),
    ]);
    app.collections = collections ?? [];
    app.docs = docs ?? [];
    app.people = people ?? [];
    app.info = info;
    app.terms = terms ?? [];
  } catch (e) {
    fail(e);
  } finally {
    app.libraryLoaded = true;
  }
}

export { readPref, writePref };
