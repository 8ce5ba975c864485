// Where the reader was: the tab, what each tab showed and how far each text was scrolled,
// kept in local storage so a reload or a restart comes back to the same place.
import type { ReadingTarget, View } from './types';

export const PLACE_KEY = 'dovaren:place';

export type PeopleMode = 'lives' | 'chart';

export interface Place {
  view: View;
  lib: ReadingTarget | null;
  person: string;
  peopleMode: PeopleMode;
  term: string;
  /** Scroll offset of a text in pixels, by `scrollKey`. Only the last few texts are kept. */
  scroll: Record<string, number>;
}

const VIEWS: readonly View[] = ['chat', 'journal', 'sit', 'library', 'lexicon', 'people'];
const KINDS = ['sutta', 'doc', 'person', 'term'] as const;
const KEPT_SCROLLS = 12;

/** Until the companion exists, the program opens on the library. */
export function defaultPlace(): Place {
  return { view: 'library', lib: null, person: '', peopleMode: 'lives', term: '', scroll: {} };
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const whole = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : undefined);

function target(v: unknown): ReadingTarget | null {
  if (!v || typeof v !== 'object') return null;
  const t = v as Record<string, unknown>;
  const kind = KINDS.find((k) => k === t.kind);
  if (!kind || !str(t.id)) return null;
  const out: ReadingTarget = { kind, id: str(t.id) };
  if (whole(t.chapter) !== undefined) out.chapter = whole(t.chapter);
  return out;
}

/** Reads a stored place; anything missing or malformed falls back to the default. */
export function decodePlace(text: string | null): Place {
  const p = defaultPlace();
  if (!text) return p;
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(text);
  } catch {
    return p;
  }
  if (!raw || typeof raw !== 'object') return p;
  p.view = VIEWS.find((v) => v === raw.view) ?? p.view;
  p.lib = target(raw.lib);
  p.person = str(raw.person);
  p.term = str(raw.term);
  p.peopleMode = raw.peopleMode === 'chart' ? 'chart' : 'lives';
  if (raw.scroll && typeof raw.scroll === 'object') {
    for (const [k, v] of Object.entries(raw.scroll as Record<string, unknown>)) {
      if (typeof v === 'number' && Number.isFinite(v) && v > 0) p.scroll[k] = Math.round(v);
    }
  }
  return p;
}

/**
 * The key a text's scroll offset is kept under: the tab and what it shows (a guide's
 * chapter counts as a text of its own).
 */
export function scrollKey(view: View, t: ReadingTarget): string {
  return `${view}:${t.kind}:${t.id}${t.kind === 'doc' ? `:${t.chapter ?? 0}` : ''}`;
}

/** Notes a scroll offset, dropping the oldest texts beyond the few that are kept. */
export function withScroll(scroll: Record<string, number>, key: string, top: number): Record<string, number> {
  const next = { ...scroll };
  delete next[key];
  if (top > 0) next[key] = Math.round(top);
  const keys = Object.keys(next);
  for (const k of keys.slice(0, Math.max(0, keys.length - KEPT_SCROLLS))) delete next[k];
  return next;
}
