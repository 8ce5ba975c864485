import { describe, expect, it } from 'vitest';
import { tiesOf, type TieData } from './ties';
import type { Person } from './types';

const person = (id: string): Person => ({ id, name: id, aka: [], role: '', group: '', summary: '', body: '', suttas: [] });

describe('tiesOf', () => {
  const data: TieData = {
    kinds: [
      { id: 'kin', label: 'Family' },
      { id: 'teaching', label: 'Teacher and taught' },
    ],
    buddha: [
      { person: 'rahula', kind: 'kin', role: 'son', buddhaRole: 'father', later: false },
      { person: 'sariputta', kind: 'teaching', role: 'disciple', buddhaRole: 'teacher', later: false },
      { person: 'ghost', kind: 'kin', role: 'x', buddhaRole: 'y', later: false },
    ],
    ties: [
      { a: 'sariputta', b: 'rahula', kind: 'teaching', aRole: 'preceptor', bRole: 'pupil', note: 'n', sources: ['mn62'], later: false },
      { a: 'rahula', b: 'ghost', kind: 'kin', aRole: 'a', bRole: 'b', note: 'gone', sources: [], later: true },
    ],
    short: {},
  };
  const people = ['buddha', 'sariputta', 'rahula'].map(person);

  it('sees each tie from the chosen person, in kind order, dropping people not in the library', () => {
    const r = tiesOf(data, 'rahula', people);
    expect(r.map((t) => [t.kind, t.other, t.otherRole, t.ownRole])).toEqual([
      ['kin', 'buddha', 'father', 'son'],
      ['teaching', 'sariputta', 'preceptor', 'pupil'],
    ]);
  });

  it('gives the Buddha every tie to him, ordered by the people', () => {
    expect(tiesOf(data, 'buddha', people).map((t) => t.other)).toEqual(['rahula', 'sariputta']);
  });
});
