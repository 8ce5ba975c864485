import { expect, it } from 'vitest';
import { suttaLabel } from './labels';

it.each([
  ['mn10', 'MN 10'],
  ['sn22.59', 'SN 22.59'],
  ['an1.1-10', 'AN 1.1–10'],
  ['dhp179-196', 'Dhp 179–196'],
  ['ud1.10', 'Ud 1.10'],
  ['snp4.2', 'Snp 4.2'],
  ['thig5.4', 'Thig 5.4'],
  ['odd', 'odd'],
])('%s is written %s', (id, label) => expect(suttaLabel(id)).toBe(label));
