import { describe, expect, it } from 'vitest';
import { guideMaps } from '../../data/maps';
import { guideTextFromSource } from './guide-text';
import { resolveLink, resolveLinks, searchConcepts } from './resolve';
import type { Concept } from './types';

// The guides' sources, read the way the guide build reads them.
const sources = import.meta.glob<string>('../../../../corpus/guides/src/*.md', { query: '?raw', import: 'default', eager: true });
const guide = (id: string) => guideTextFromSource(sources[`../../../../corpus/guides/src/${id}.md`] ?? '');

describe('reading links', () => {
  const doc = {
    chapters: [
      { title: 'A Guide', blocks: [{ text: 'A Guide' }] },
      { title: 'Contents', blocks: [] },
      { title: '1. First', blocks: [{ text: '1. First' }, { text: 'Opening words here' }] },
      { title: '11. Eleventh', blocks: [{ text: 'Opening words again' }] },
      { title: 'Appendix A — Tables', blocks: [{ text: 'Opening words in the appendix' }] },
    ],
  };
  it.each([
    [{ chapter: 1, starts: 'Opening words' }, { chapter: 2, block: 1 }],
    [{ chapter: 11, starts: 'Opening' }, { chapter: 3, block: 0 }],
    [{ chapter: 'Appendix A', starts: 'Opening words in' }, { chapter: 4, block: 0 }],
    [{ chapter: 2, starts: 'Opening' }, null],
    [{ chapter: 1, starts: 'Not there' }, null],
    [{ chapter: 'Part I', starts: 'Opening' }, null],
  ])('%o resolves to %o', (link, want) => {
    const got = resolveLink(doc, link);
    expect(got && { chapter: got.chapter, block: got.block }).toEqual(want);
  });

  it('leaves out the links that do not resolve, keeping the order of the rest', () => {
    const got = resolveLinks(doc, [
      { chapter: 11, starts: 'Opening' },
      { chapter: 3, starts: 'x' },
      { chapter: 1, starts: 'Opening', aside: true },
    ]);
    expect(got.map((r) => [r.chapter, r.aside])).toEqual([[3, false], [2, true]]);
  });
});

describe('searching a map', () => {
  const c = (id: string, label: string, gloss: string): Concept => ({ id, label, kind: 'k', gloss, read: [] });
  const concepts = [c('a', 'Memory', 'About nibbāna too.'), c('b', 'Nibbana', 'The going out.'), c('c', 'Other', 'nothing')];
  it('folds case and diacritics and puts label matches before gloss matches', () => {
    expect(searchConcepts(concepts, 'NIBBĀNA').map((x) => x.id)).toEqual(['b', 'a']);
    expect(searchConcepts(concepts, '  ')).toEqual([]);
  });
});

describe.each(Object.entries(guideMaps))('the map of %s', (id, entry) => {
  it('is well formed and every reading link finds its place in the guide', async () => {
    const m = await entry.load();
    const text = guide(m.doc);
    expect(m.doc).toBe(id);
    const kinds = new Set(m.kinds.map((k) => k.id));
    const ids = new Set(m.concepts.map((c) => c.id));
    expect(ids.size).toBe(m.concepts.length);
    const unresolved: string[] = [];
    for (const c of m.concepts) {
      expect(kinds.has(c.kind), `${c.id}: kind ${c.kind}`).toBe(true);
      expect(c.read.length, `${c.id} has no reading`).toBeGreaterThan(0);
      for (const l of c.read) if (!resolveLink(text, l)) unresolved.push(`${c.id}: ${l.chapter} “${l.starts}”`);
    }
    expect(unresolved).toEqual([]);
    for (const lens of m.lenses) {
      const places = new Set(lens.places.map((p) => p.id));
      for (const p of lens.places) expect(ids.has(p.concept), `${lens.id}/${p.id}`).toBe(true);
      const end = (e: string) => e.split('>').every((x) => places.has(x));
      for (const t of lens.ties) expect(end(t.a) && end(t.b), `${lens.id}: ${t.a} – ${t.b}`).toBe(true);
      for (const r of lens.regions) for (const p of r.members) expect(places.has(p), `${lens.id}: ${r.label}`).toBe(true);
    }
  });
});
