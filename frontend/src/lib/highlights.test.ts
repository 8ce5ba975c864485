import { describe, expect, it } from 'vitest';
import { headingOf, rangesByBlock } from './highlights';
import type { Block, Note } from './types';

const block = (id: string, text: string): Block => ({ id, kind: 'p', text }) as Block;
const note = (id: string, createdAt: string, sb: string, so: number, eb: string, eo: number, color = 'gold'): Note => ({
  id, kind: 'sutta', textId: 'mn10', chapter: 0, pos: 0, startBlock: sb, endBlock: eb, startOffset: so, endOffset: eo,
  quote: 'q', explanation: '', mode: '', thread: [], text: '', color, label: '', title: '', createdAt, updatedAt: createdAt,
});

describe('highlights in the text', () => {
  const blocks = [block('a', 'first block'), block('b', 'second'), block('c', 'third block')];

  it('spreads a highlight over the blocks it spans, oldest highlight first', () => {
    const r = rangesByBlock([note('n2', '2026-02', 'a', 0, 'a', 5, 'plum'), note('n1', '2026-01', 'a', 6, 'c', 5, 'blue')], blocks);
    expect(r.a).toEqual([
      { id: 'n1', color: 'gold', start: 6, end: 11 },
      { id: 'n2', color: 'plum', start: 0, end: 5 },
    ]);
    expect(r.b).toEqual([{ id: 'n1', color: 'gold', start: 0, end: 6 }]);
    expect(r.c).toEqual([{ id: 'n1', color: 'gold', start: 0, end: 5 }]);
  });

  it('skips highlights whose blocks are not in the text', () => {
    expect(rangesByBlock([note('x', '1', 'zz', 0, 'a', 3), note('y', '1', 'c', 0, 'a', 3)], blocks)).toEqual({});
  });

  it('heads an answer by its mode, or by the question asked', () => {
    expect(headingOf('simple', '')).toBe('Put simply');
    expect(headingOf('ask', 'Who is speaking?')).toBe('Who is speaking?');
    expect(headingOf('other', '')).toBe('Explained');
  });
});
