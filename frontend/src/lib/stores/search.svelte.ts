// The library search: the query typed in the pane, its hits, and whether the main area
// shows them. Asked 220 ms after the last keystroke, so fast typing sends one search;
// an answer counts only while its query is still the one typed.
import * as api from '../api';
import { referenceIn } from '../find';
import { count } from '../library';
import type { SearchHit } from '../types';
import { library } from './library.svelte';
import { fail } from './toasts.svelte';

export const SEARCH_PAUSE_MS = 220;

export const search = $state({
  query: '',
  /** The query the hits answer, and the hits; null while there are none to show. */
  answered: '',
  hits: null as SearchHit[] | null,
  /** A reference the library does not hold ("MN 999"), written as the reader should see it. */
  missing: '',
  /** True while a search for the current query is on its way. */
  pending: false,
  /** Whether the main area shows the hits (false while a hit is being read). */
  showing: false,
});

let timer: ReturnType<typeof setTimeout> | undefined;

/** Takes a new query from the field. */
export function setQuery(q: string) {
  search.query = q;
  search.showing = true;
  clearTimeout(timer);
  const trimmed = q.trim();
  if (trimmed.length < 2) {
    search.hits = null;
    search.answered = '';
    search.missing = '';
    search.pending = false;
    return;
  }
  search.pending = true;
  timer = setTimeout(() => run(trimmed), SEARCH_PAUSE_MS);
}

async function run(q: string) {
  const ref = referenceIn(q, library.collections);
  try {
    const [hits, resolved] = await Promise.all([
      api.SearchLibrary(q),
      ref ? api.ResolveCitations([ref]) : Promise.resolve(null),
    ]);
    if (search.query.trim() !== q) return;
    search.pending = false;
    search.answered = q;
    search.missing = ref && resolved && !resolved[ref] ? ref : '';
    // Two letters are the start of a word still being typed: finding nothing is not news.
    search.hits = hits.length === 0 && q.length < 3 ? null : hits;
  } catch (e) {
    if (search.query.trim() !== q) return;
    search.pending = false;
    fail(e);
  }
}

/** "1 passage", "40 passages", "1,204 passages". */
export function passages(n: number): string {
  return `${count(n)} ${n === 1 ? 'passage' : 'passages'}`;
}

export function hideResults() {
  search.showing = false;
}

export function showResults() {
  if (search.hits || search.missing) search.showing = true;
}
