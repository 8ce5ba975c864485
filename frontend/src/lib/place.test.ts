import { describe, expect, it } from 'vitest';
import { decodePlace, defaultPlace, scrollKey, withScroll } from './place';

describe('decodePlace', () => {
  it('opens on the library when nothing or garbage is stored', () => {
    for (const raw of [null, '', '{', '[]', '"x"', '{"view":"nowhere"}']) {
      expect(decodePlace(raw)).toEqual(defaultPlace());
    }
    expect(defaultPlace().view).toBe('library');
  });

  it('comes back to the tab, the texts and their scroll, dropping what is malformed', () => {
    const p = decodePlace(JSON.stringify({
      view: 'lexicon', term: 'sati', person: 7, peopleMode: 'chart',
      lib: { kind: 'doc', id: 'sitting', chapter: 2, block: 40, find: 'x' },
      scroll: { 'library:sutta:mn10': 812.4, bad: -3, worse: 'far' },
    }));
    expect(p).toEqual({
      view: 'lexicon', term: 'sati', person: '', peopleMode: 'chart',
      lib: { kind: 'doc', id: 'sitting', chapter: 2 },
      scroll: { 'library:sutta:mn10': 812 },
    });
    expect(decodePlace(JSON.stringify({ lib: { kind: 'poem', id: 'x' } })).lib).toBeNull();
  });
});

describe('scroll offsets', () => {
  it('are kept per tab and text, a guide per chapter', () => {
    expect(scrollKey('library', { kind: 'doc', id: 'g', chapter: 3 })).toBe('library:doc:g:3');
    expect(scrollKey('people', { kind: 'person', id: 'ananda' })).toBe('people:person:ananda');
  });

  it('keep only the latest texts, and forget a text scrolled back to the top', () => {
    let s: Record<string, number> = {};
    for (let i = 0; i < 20; i++) s = withScroll(s, `t${i}`, 100 + i);
    expect(Object.keys(s)).toHaveLength(12);
    expect(s.t19).toBe(119);
    expect(s.t0).toBeUndefined();
    s = withScroll(s, 't19', 0);
    expect(s.t19).toBeUndefined();
  });
});
