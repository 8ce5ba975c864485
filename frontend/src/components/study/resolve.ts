// Finding a reading link's place in a guide, and searching a map's concepts.
import { plain as fold } from '../../lib/text';
import type { Concept, ReadLink } from './types';

/** What resolution needs of a guide: its chapters' titles and their blocks' texts. */
export interface GuideText {
  chapters: { title: string; blocks: { text: string }[] }[];
}

export interface Resolved {
  chapter: number;
  block: number;
  title: string;
  aside: boolean;
}

/**
 * A chapter given as a number matches the first title that begins with that number and a
 * space (the guides write "3. Title", so the point is allowed); a text matches the first
 * title that begins with it.
 */
export function findChapter(doc: GuideText, chapter: number | string): number {
  const want = typeof chapter === 'number' ? new RegExp(`^${chapter}\\.? `) : null;
  return doc.chapters.findIndex((c) => (want ? want.test(c.title) : c.title.startsWith(String(chapter))));
}

/** The link's chapter and block, or null when either cannot be found. */
export function resolveLink(doc: GuideText, link: ReadLink): Resolved | null {
  const c = findChapter(doc, link.chapter);
  if (c < 0) return null;
  const block = doc.chapters[c].blocks.findIndex((b) => b.text.startsWith(link.starts));
  if (block < 0) return null;
  return { chapter: c, block, title: doc.chapters[c].title, aside: !!link.aside };
}

/** Resolved links in their order; those that do not resolve are left out. */
export function resolveLinks(doc: GuideText, links: ReadLink[]): Resolved[] {
  return links.map((l) => resolveLink(doc, l)).filter((r): r is Resolved => r !== null);
}

/**
 * Concepts matching a query over label, sub and gloss, folded; those whose label matches
 * come first, otherwise in the module's order.
 */
export function searchConcepts(concepts: Concept[], query: string): Concept[] {
  const q = fold(query.trim());
  if (!q) return [];
  const inLabel: Concept[] = [];
  const elsewhere: Concept[] = [];
  for (const c of concepts) {
    if (fold(c.label).includes(q)) inLabel.push(c);
    else if (fold(`${c.sub ?? ''} ${c.gloss}`).includes(q)) elsewhere.push(c);
  }
  return [...inLabel, ...elsewhere];
}
