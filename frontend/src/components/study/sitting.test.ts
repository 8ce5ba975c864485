import { describe, expect, it } from 'vitest';
import lexicon from '../../../../corpus/lexicon.json';
import { sitDoc, sitLines, sitNodes, sitSize } from '../../data/maps/sitting';
import { guideTextFromSource } from './guide-text';
import { resolveLink } from './resolve';
import { levelAfterOpening, nextIndex } from './sitting';

const sources = import.meta.glob<string>('../../../../corpus/guides/src/*.md', { query: '?raw', import: 'default', eager: true });
const guide = guideTextFromSource(sources[`../../../../corpus/guides/src/${sitDoc}.md`] ?? '');

describe('the sitting guide', () => {
  const ids = new Set(sitNodes.map((n) => n.id));

  it('runs in the order of a sit, with sixteen numbered steps asking their question', () => {
    const kinds = sitNodes.map((n) => (n.shape === 'card' ? n.kicker.split(' ')[0] : n.shape));
    expect(kinds.slice(0, 5)).toEqual(Array(5).fill('Arrive'));
    const steps = sitNodes.filter((n) => n.kicker.startsWith('Step '));
    expect(steps.map((s) => s.kicker)).toEqual(Array.from({ length: 16 }, (_, i) => `Step ${i + 1}`));
    expect(steps[10].ask).toBe('In mindfulness of breathing, what is step 11 (“immersing the mind in samādhi”) and how do I practise it?');
    expect(sitNodes.filter((n) => n.shape === 'head').map((n) => n.title)).toEqual(['Body', 'Feelings', 'Mind', 'Principles']);
    expect(sitNodes.filter((n) => n.kicker.startsWith('Close')).map((n) => n.title)).toEqual(['Review', 'Share', 'Carry on']);
    expect(sitNodes.filter((n) => n.kicker === 'Imperfection').map((n) => n.title)).toEqual([
      'Doubt', 'Inattention', 'Dullness', 'Fear', 'Elation', 'Inertia', 'Too much energy', 'Too little energy', 'Longing', 'Diversity', 'Fixing on forms',
    ]);
    expect(ids.size).toBe(sitNodes.length);
  });

  it('stays inside its drawing without overlaps', () => {
    const boxes = sitNodes.filter((n) => n.shape !== 'frame');
    for (const n of sitNodes) {
      expect(n.x >= 0 && n.y >= 0 && n.x + n.w <= sitSize.w && n.y + n.h <= sitSize.h, n.id).toBe(true);
    }
    for (const a of boxes)
      for (const b of boxes) {
        if (a === b) continue;
        const apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
        expect(apart, `${a.id} overlaps ${b.id}`).toBe(true);
      }
  });

  it('points only at nodes, lexicon entries and guide blocks that exist', () => {
    const terms = new Set((lexicon as { id: string }[]).map((t) => t.id));
    const bad: string[] = [];
    for (const n of sitNodes) {
      for (const s of n.see) if (!ids.has(s)) bad.push(`${n.id} sees ${s}`);
      for (const t of n.terms) if (!terms.has(t)) bad.push(`${n.id} term ${t}`);
      for (const s of n.sources)
        if ('chapter' in s && !resolveLink(guide, s)) bad.push(`${n.id}: ${s.chapter} “${s.starts}”`);
      expect(n.sources.length, n.id).toBeGreaterThan(0);
    }
    for (const [a, b] of sitLines) if (!ids.has(a) || !ids.has(b)) bad.push(`line ${a}–${b}`);
    expect(bad).toEqual([]);
  });
});

describe('walking and levels', () => {
  it.each([
    [null, 1, 5, 0], [null, -1, 5, 4], [4, 1, 5, 0], [0, -1, 5, 4], [2, 1, 5, 3],
  ])('from %s by %i of %i goes to %i', (from, step, count, want) => {
    expect(nextIndex(from, step as 1 | -1, count)).toBe(want);
  });

  it('raises the level to a node opened above it, never lowers it', () => {
    const s11 = sitNodes.find((n) => n.kicker === 'Step 11')!;
    expect(levelAfterOpening(1, s11)).toBe(3);
    expect(levelAfterOpening(3, sitNodes[0])).toBe(3);
  });
});
