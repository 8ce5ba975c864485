// The library's listings, loaded once at start, and what is fetched from it on the way:
// each collection's discourses and the resolution of reference texts.
import * as api from '../api';
import { NOT_LAUNCHED } from '../bridge';
import { afterFirstFrame } from '../idle';
import { collectionOf } from '../library';
import type { Collection, CorpusInfo, DocMeta, Person, SuttaMeta, TermMeta } from '../types';
import { fail } from './toasts.svelte';

export const library = $state({
  collections: [] as Collection[],
  docs: [] as DocMeta[],
  people: [] as Person[],
  terms: [] as TermMeta[],
  info: null as CorpusInfo | null,
  /** True once the listings have answered (or failed). */
  loaded: false,
  /** Why the listings could not be loaded, until they are asked again. */
  error: '',
  /** Each collection's discourses, by collection id, once asked for. */
  suttas: {} as Record<string, SuttaMeta[]>,
  /** Reference text → discourse id, or null while asked or when it does not resolve. */
  cites: {} as Record<string, string | null>,
});

/**
 * Fills the listings; they wait on the program's library load. Each is shown as soon as
 * it answers, so the library's contents do not wait for the people or the lexicon, which
 * are asked once the contents have answered and the first screen is drawn (first, when
 * they are what is on screen).
 */
export async function loadLibrary(opts: { peopleFirst?: boolean } = {}) {
  library.error = '';
  library.loaded = false;
  const take = <T>(p: () => Promise<T>, put: (v: T) => void) => () => p().then(put);
  const contents = [
    take(api.ListCollections, (v) => (library.collections = v)),
    take(api.ListDocuments, (v) => (library.docs = v)),
    take(api.GetCorpusInfo, (v) => (library.info = v)),
  ];
  const lists = [
    take(api.ListPeople, (v) => (library.people = v)),
    take(api.ListTerms, (v) => (library.terms = v)),
  ];
  const [first, then] = opts.peopleFirst ? [lists, contents] : [contents, lists];
  const firstDone = await Promise.allSettled(first.map((f) => f()));
  // Not on screen: their answers are read and stored once it is drawn.
  if (!opts.peopleFirst) await new Promise<void>((ok) => afterFirstFrame(ok));
  const all = [...firstDone, ...(await Promise.allSettled(then.map((f) => f())))];
  const failed = all.find((r) => r.status === 'rejected');
  if (failed) {
    const e = (failed as PromiseRejectedResult).reason;
    library.error = e instanceof Error ? e.message : String(e);
    // A page opened by hand says so once, in its own words, not in a toast.
    if (!(e instanceof Error && e.message === NOT_LAUNCHED)) fail(e);
  }
  library.loaded = true;
}

// One request per collection at a time; a failed one may be asked again.
const asked = new Map<string, Promise<void>>();

/** Fetches a collection's discourses unless they are here or on their way. */
export function loadCollection(id: string): Promise<void> {
  if (library.suttas[id]) return Promise.resolve();
  let p = asked.get(id);
  if (!p) {
    p = api.ListSuttas(id).then(
      (list) => {
        library.suttas[id] = list;
      },
      (e) => {
        asked.delete(id);
        fail(e);
      },
    );
    asked.set(id, p);
  }
  return p;
}

/** A discourse's listing record, if its collection has been fetched. */
export function suttaMeta(id: string): SuttaMeta | undefined {
  const col = collectionOf(id, library.collections);
  return col ? library.suttas[col.id]?.find((s) => s.id === id) : undefined;
}

/** Fetches the collections of the given discourse ids, so that `suttaMeta` knows them. */
export async function ensureSuttaMetas(ids: readonly string[]) {
  const cols = new Set(ids.map((id) => collectionOf(id, library.collections)?.id).filter((c) => c !== undefined));
  await Promise.all([...cols].map(loadCollection));
}

/** Resolves the reference texts not asked before, all in one call. */
export async function ensureCites(refs: string[]) {
  const fresh = refs.filter((r) => !(r in library.cites));
  if (fresh.length === 0) return;
  for (const r of fresh) library.cites[r] = null;
  try {
    const got = await api.ResolveCitations(fresh);
    for (const r of fresh) library.cites[r] = got[r]?.id ?? null;
  } catch {
    for (const r of fresh) delete library.cites[r];  // asked again by a later render
  }
}
