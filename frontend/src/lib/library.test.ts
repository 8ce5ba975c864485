import { describe, expect, it } from 'vitest';
import { collectionOf, count, countsLine, hitLabel, hitTarget, hitTitle, shelvesWithDocs } from './library';
import type { Collection, DocMeta, SearchHit } from './types';

const doc = (id: string, shelf: string): DocMeta => ({ id, title: id, blurb: '', shelf, chapters: [], words: 0 });
const col = (id: string): Collection => ({ id, abbrev: id.toUpperCase(), name: '', pali: '', blurb: '', count: 0, groups: [] });

describe('shelvesWithDocs', () => {
  it('keeps the shelf order, drops empty shelves and puts unknown shelves with the guides', () => {
    const shelves = shelvesWithDocs([doc('a', 'theory'), doc('b', 'practice'), doc('c', 'elsewhere'), doc('d', 'theory')]);
    expect(shelves.map((s) => [s.id, s.docs.map((d) => d.id)])).toEqual([
      ['practice', ['b', 'c']],
      ['theory', ['a', 'd']],
    ]);
  });
});

describe('countsLine', () => {
  it.each([
    [null, 'Opening the library…'],
    [{ suttas: 4012, documents: 1, terms: 80, people: 74, passages: 0 }, '4,012 discourses · 1 guide · 80 lexicon entries · 74 biographies'],
    [{ suttas: 5, documents: 3, terms: 0, people: 0, passages: 0 }, '5 discourses · 3 guides · 0 lexicon entries · 0 biographies'],
  ])('%j', (info, line) => expect(countsLine(info)).toBe(line));
});

describe('count', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [4050, '4,050'],
    [1234567, '1,234,567'],
    [-12500, '-12,500'],
  ])('%d', (n, text) => expect(count(n)).toBe(text));
});

describe('search hits', () => {
  const hit = (kind: SearchHit['kind'], label: string, title: string): SearchHit =>
    ({ kind, id: 'x', label, title, chapter: 2, block: 7, snippet: '', score: 1 });
  it.each([
    [hit('doc', 'Sitting: ch. 2', 'Sitting › The body › Posture'), 'Sitting', 'Posture', 'library'],
    [hit('sutta', 'MN 10', 'Mindfulness: a title'), 'MN 10', 'Mindfulness: a title', 'library'],
    [hit('person', 'Person', 'Sāriputta'), 'Person', 'Sāriputta', 'drawer'],
    [hit('term', 'Term', 'sati › mindfulness'), 'Term', 'sati › mindfulness', 'drawer'],
  ])('%j shows "%s" "%s" and opens in the %s', (h, label, title, place) => {
    expect(hitLabel(h)).toBe(label);
    expect(hitTitle(h)).toBe(title);
    expect(hitTarget(h).place).toBe(place);
  });
  it('opens a passage at its chapter and block, a person or term at its start', () => {
    expect(hitTarget(hit('doc', 'G', 'T')).target).toEqual({ kind: 'doc', id: 'x', chapter: 2, block: 7 });
    expect(hitTarget(hit('person', 'P', 'T')).target).toEqual({ kind: 'person', id: 'x' });
  });
});

describe('collectionOf', () => {
  const cols = [col('sn'), col('snp'), col('an')];
  it.each([
    ['sn12.72-81', 'sn'],
    ['snp4.2', 'snp'],
    ['an1.1-10', 'an'],
    ['mn10', undefined],
    ['10', undefined],
  ])('%s is in %s', (id, want) => expect(collectionOf(id, cols)?.id).toBe(want));
});
