// Rules of the library tab, kept free of Svelte and the DOM so they can be tested.
import type { Collection, CorpusInfo, DocMeta, ReadingTarget, SearchHit } from './types';

export interface Shelf {
  id: string;
  label: string;
  hint: string;
}

/** The guides' shelves in display order; a guide on a shelf not listed here goes on the first. */
export const SHELVES: readonly Shelf[] = [
  { id: 'practice', label: 'Guides', hint: 'what to do' },
  { id: 'history', label: 'History', hint: 'the texts, the schools and the neighbours' },
  { id: 'theory', label: 'Theory', hint: 'what the teaching says, taken apart' },
];

/** The shelves that hold guides, each with its guides in the order received. */
export function shelvesWithDocs(docs: readonly DocMeta[]): (Shelf & { docs: DocMeta[] })[] {
  const shelfOf = (s: string) => (SHELVES.some((x) => x.id === s) ? s : SHELVES[0].id);
  return SHELVES.map((s) => ({ ...s, docs: docs.filter((d) => shelfOf(d.shelf) === s.id) })).filter(
    (s) => s.docs.length > 0,
  );
}

/** A count as the reader reads it: "4,020". Grouped by hand: the first Intl formatter a
 * page makes loads the locale's data, which took some 50 ms of the first screen. */
export function count(n: number): string {
  if (!Number.isFinite(n)) return String(n);
  const [whole, fraction] = String(Math.abs(n)).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+$)/g, ',');
  return (n < 0 ? '-' : '') + grouped + (fraction ? '.' + fraction : '');
}

/** The welcome page's line of counts, or the wait text until the library has answered. */
export function countsLine(info: CorpusInfo | null): string {
  if (!info) return 'Opening the library…';
  return [
    `${count(info.suttas)} discourses`,
    `${count(info.documents)} ${info.documents === 1 ? 'guide' : 'guides'}`,
    `${count(info.terms)} lexicon entries`,
    `${count(info.people)} biographies`,
  ].join(' · ');
}

/** A guide card's size line: "5 chapters · 12k words" (at least 1k). */
export function docSize(d: DocMeta): string {
  return `${count(d.chapters.length)} chapters · ${count(Math.max(1, Math.round(d.words / 1000)))}k words`;
}

type Cited = Pick<SearchHit, 'kind' | 'label' | 'title'>;

/** A search hit's (or an answer source's) label: for a guide passage only the guide's part before the colon. */
export function hitLabel(h: Cited): string {
  return h.kind === 'doc' ? h.label.split(':')[0] : h.label;
}

/** A search hit's (or an answer source's) title: for a guide passage only the last step of its heading path. */
export function hitTitle(h: Cited): string {
  return h.kind === 'doc' ? (h.title.split(' › ').pop() ?? '') : h.title;
}

/**
 * Where a search hit opens: people and lexicon entries beside the library in the drawer,
 * discourses and guide passages in the library itself, at their chapter and block.
 */
export function hitTarget(h: SearchHit): { place: 'drawer' | 'library'; target: ReadingTarget } {
  if (h.kind === 'person' || h.kind === 'term') return { place: 'drawer', target: { kind: h.kind, id: h.id } };
  return { place: 'library', target: { kind: h.kind, id: h.id, chapter: h.chapter, block: h.block } };
}

/**
 * The collection a discourse id belongs to, among those the program lists: the one whose
 * id is the discourse id's letters ("snp4.2" is in "snp", not "sn").
 */
export function collectionOf(id: string, collections: readonly Collection[]): Collection | undefined {
  const letters = /^[a-z]+/.exec(id)?.[0];
  return letters ? collections.find((c) => c.id === letters) : undefined;
}
