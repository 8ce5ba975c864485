import { describe, expect, it } from 'vitest';
import { matches, plain } from './text';

describe('matching without case or diacritics', () => {
  it.each([
    ['anapana', ['Ānāpānassati'], true],
    ['SARI', ['Sāriputta'], true],
    ['right view', ['sammā diṭṭhi', 'right view'], true],
    ['ditthi view', ['sammā diṭṭhi', 'right view'], true],
    ['jhana', ['Mettā', 'love'], false],
    ['', ['anything'], true],
  ])('%s in %j -> %s', (q, fields, want) => {
    expect(matches(q, ...fields)).toBe(want);
  });
  it('folds Pali letters', () => expect(plain('Saṁyutta Ñāṇa Ḷ')).toBe('samyutta nana l'));
});
