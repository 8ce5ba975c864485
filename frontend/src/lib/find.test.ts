import { describe, expect, it } from 'vitest';
import { bestBlock, findRanges, queryWords, referenceIn } from './find';

describe('findRanges', () => {
  it.each([
    ['a word at the start of words, without regard to case', 'Mendicants, a mendicant', ['mendicant'], ['Mendicant', 'mendicant']],
    ['diacritics on either side', 'The Satipaṭṭhāna, four ways', ['satipatthana'], ['Satipaṭṭhāna']],
    ['not inside a word', 'remindful and mindful', ['mindful'], ['mindful']],
    ['overlapping words joined', 'breathing in', ['breath', 'breathing'], ['breathing']],
    ['short words only whole', 'in insistence, in', ['in'], ['in', 'in']],
    ['nothing for no words', 'anything', [], []],
  ])('finds %s', (_, text, words, expected) => {
    expect(findRanges(text, words).map((r) => text.slice(r.start, r.end))).toEqual(expected);
  });

  it('keeps offsets right after letters that fold to fewer code units', () => {
    const text = 'ā ā jhāna';
    const [r] = findRanges(text, ['jhana']);
    expect(text.slice(r.start, r.end)).toBe('jhāna');
  });
});

describe('bestBlock', () => {
  const texts = ['The title', 'He sat down.', 'Breathing in, he knows.', 'Breathing in long, breathing out long.'];
  it.each([
    ['the block holding the most words', ['breathing', 'long'], 0, 3],
    ['the nearest of equals', ['breathing'], 1, 2],
    ['the given block when it holds the words', ['breathing'], 3, 3],
    ['the given position when no block holds them', ['nirvana'], 1, 1],
  ])('chooses %s', (_, words, near, expected) => {
    expect(bestBlock(texts, words, near)).toBe(expected);
  });
});

describe('queries', () => {
  it('takes the words worth finding', () => {
    expect(queryWords('Ānāpāna — a sati, sati!')).toEqual(['anapana', 'sati']);
    expect(queryWords('breathing in')).toEqual(['breathing']);
    expect(queryWords('in the')).toEqual(['in', 'the']);
  });

  const cols = [{ id: 'mn', abbrev: 'MN' }, { id: 'snp', abbrev: 'Snp' }];
  it.each([
    ['MN 999', 'MN 999'],
    ['mn10', 'MN 10'],
    ['snp 4.2', 'Snp 4.2'],
    ['jhana 4', null],
    ['MN', null],
  ])('reads %j as the reference %j', (q, expected) => {
    expect(referenceIn(q, cols)).toBe(expected);
  });
});
