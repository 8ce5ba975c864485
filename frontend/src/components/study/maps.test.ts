import { describe, expect, it } from 'vitest';
import { guideMaps } from '../../data/maps';
import { guideTextFromSource } from './guide-text';
import { resolveLink, resolveLinks, searchConcepts } from './resolve';
import type { Concept, MapModule } from './types';
import { findProgrammes, kinTies, readLadders, type LaddersModule, type Programme } from './ladders';
import { widenedOutline } from './geometry';
import { plain } from '../../lib/text';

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

describe.each(Object.entries(guideMaps).filter(([, e]) => e.view !== 'ladders'))('the map of %s', (id, entry) => {
  it('is well formed and every reading link finds its place in the guide', async () => {
    const m = (await entry.load()) as MapModule;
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
      for (const h of lens.hulls ?? []) for (const p of h.members) expect(places.has(p), `${lens.id}: ${h.label}`).toBe(true);
      const versions = new Set((lens.versions ?? []).map((v) => v.id));
      for (const t of lens.ties) for (const v of [...(t.only ?? []), ...(t.not ?? [])]) expect(versions.has(v), `${lens.id}: version ${v}`).toBe(true);
      for (const o of lens.overlays ?? []) {
        expect(lens.ring, `${lens.id}: an overlay needs a ring`).toBeDefined();
        for (const st of o.stretches) expect(places.has(st.from) && places.has(st.to), `${o.id}: ${st.label}`).toBe(true);
      }
      for (const r of [...(lens.versions ?? []), ...(lens.overlays ?? [])].flatMap((x) => (x.read ? [x.read] : [])))
        expect(resolveLink(text, r), `${lens.id}: ${r.chapter} “${r.starts}”`).not.toBeNull();
    }
  });
});

describe('the mind map’s chain', () => {
  it('stands the twelve links on the circle at −75° + 30° × n and draws each version’s own links', async () => {
    const m = (await guideMaps.mind.load()) as MapModule;
    const lens = m.lenses.find((l) => l.ring)!;
    const ring = lens.ring!;
    const order = ['ignorance', 'choices', 'consciousness', 'namerupa', 'sixsenses', 'contact', 'feeling', 'craving', 'grasping', 'bhava', 'birth', 'agedeath'];
    order.forEach((id, n) => {
      const p = lens.places.find((q) => q.id === id)!;
      const a = ((-75 + 30 * n) * Math.PI) / 180;
      expect(Math.abs(p.x - (ring.cx + ring.r * Math.cos(a)))).toBeLessThanOrEqual(0.5);
      expect(Math.abs(p.y - (ring.cy + ring.r * Math.sin(a)))).toBeLessThanOrEqual(0.5);
    });
    // The links a version draws, walking its ties from the chain's start.
    const drawn = (v: string) =>
      new Set(lens.ties.filter((t) => (!t.only || t.only.includes(v)) && !t.not?.includes(v)).flatMap((t) => [t.a, t.b]).filter((x) => order.includes(x)));
    expect([...drawn('twelve')].length).toBe(12);
    expect(drawn('ten').has('ignorance') || drawn('ten').has('choices')).toBe(false);
    expect([...drawn('ten')].length).toBe(10);
    expect(drawn('nine').has('sixsenses')).toBe(false);
    expect([...drawn('nine')].length).toBe(9);
  });
});

describe('the ladders chart', () => {
  it('reads every programme and family from the guide, with its entries, dates and kin', async () => {
    const chart = (await guideMaps.ladders.load()) as LaddersModule;
    const { programmes, families, glosses } = readLadders(guide('ladders'), chart);
    expect(programmes.map((p) => p.id).sort()).toEqual(Object.keys(chart.programmes).sort());
    expect(programmes).toHaveLength(51);
    const counts = Object.fromEntries(chart.traditions.map((t) => [t.id, programmes.filter((p) => p.tradition === t.id).length]));
    expect(counts).toEqual({ B: 13, M: 8, T: 6, J: 10, H: 14 });
    const archs = new Set(chart.architectures.map((a) => a.id));
    const ids = new Set(programmes.map((p) => p.id));
    for (const p of programmes) {
      expect(archs.has(p.type), `${p.id}: architecture ${p.type}`).toBe(true);
      for (const f of ['attested', 'sources', 'practice', 'span', 'metaphysics', 'kin'] as const) expect(p[f], `${p.id}: ${f}`).not.toBe('');
      expect(p.body.length, `${p.id}: body`).toBeGreaterThan(0);
      for (const q of p.periods) expect(q.from < q.to && q.from >= -700 && q.to <= 2025, `${p.id}: ${q.from}–${q.to}`).toBe(true);
      for (const [, k] of p.kin.matchAll(/\b([BMTJH]\d{1,2})\b/g)) expect(ids.has(k), `${p.id}: kin ${k}`).toBe(true);
    }
    expect(Object.keys(glosses).sort()).toEqual([...archs].sort());
    expect(families.map((f) => f.id)).toEqual(['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9']);
    for (const f of families) {
      expect(f.members.length, f.id).toBeGreaterThan(1);
      for (const m of f.members) expect(ids.has(m), `${f.id}: ${m}`).toBe(true);
    }
  });

  it('ties kin once per pair, never to itself or to an unknown id, and finds programmes by name', () => {
    const prog = (id: string, kin: string, name = id, short = id) => ({ id, kin, name, short }) as Programme;
    const list = [prog('B1', 'B2, B3, B1, X9'), prog('B2', 'B1 and H10'), prog('B3', 'none'), prog('H10', 'B2', 'The limbs of haṭha yoga', 'Haṭha limbs')];
    expect(kinTies(list)).toEqual([['B1', 'B2'], ['B1', 'B3'], ['B2', 'H10']]);
    expect(findProgrammes(list, 'hatha', plain).map((p) => p.id)).toEqual(['H10']);
  });
});

describe('an outline widened with rounded corners', () => {
  // The path's straight ends and arcs: every arc turns round its corner, outwards.
  const read = (d: string) => {
    const nums = (t: string) => t.trim().split(/[ ,]+/).map(Number);
    const start = nums(/^M([^LA]+)/.exec(d)![1]);
    const arcs = [...d.matchAll(/L([^A]+)A([^LZ]+)/g)].map((m) => ({ from: nums(m[1]), arc: nums(m[2]) }));
    return { start, arcs };
  };
  const square: [number, number][] = [[0, 0], [100, 0], [100, 100], [0, 100]];
  it.each([
    ['a square drawn clockwise', square],
    ['a square drawn anticlockwise', [...square].reverse()],
    ['a triangle', [[0, 0], [100, 0], [50, 80]] as [number, number][]],
    ['two positions', [[0, 0], [100, 0]] as [number, number][]],
  ])('%s keeps r clear of every corner and rounds it outwards', (_, pts) => {
    const r = 10;
    const { arcs } = read(widenedOutline(pts, r));
    expect(arcs).toHaveLength(pts.length);
    arcs.forEach(({ from, arc }, i) => {
      const corner = pts[(i + 1) % pts.length];
      const to = arc.slice(5, 7);
      expect(arc.slice(0, 2)).toEqual([r, r]);
      for (const p of [from, to]) expect(Math.hypot(p[0] - corner[0], p[1] - corner[1])).toBeCloseTo(r, 1);
      // Both ends stand outside the shape: farther from its centre than the corner is.
      const cx = pts.reduce((a, p) => a + p[0], 0) / pts.length, cy = pts.reduce((a, p) => a + p[1], 0) / pts.length;
      for (const p of [from, to]) expect(Math.hypot(p[0] - cx, p[1] - cy)).toBeGreaterThan(Math.hypot(corner[0] - cx, corner[1] - cy));
      // The sweep flag turns the same way as the corner's ends do around it (y down: positive is clockwise).
      const cross = (from[0] - corner[0]) * (to[1] - corner[1]) - (from[1] - corner[1]) * (to[0] - corner[0]);
      if (Math.abs(cross) > 1e-6) expect(arc[4]).toBe(cross > 0 ? 1 : 0);
    });
  });

  it('draws one position as a circle and nothing as nothing', () => {
    expect(widenedOutline([[5, 5]], 10)).toBe('M-5,5A10,10 0 1 1 15,5A10,10 0 1 1 -5,5Z');
    expect(widenedOutline([[5, 5], [5, 5]], 10)).toBe(widenedOutline([[5, 5]], 10));
    expect(widenedOutline([], 10)).toBe('');
  });
});
