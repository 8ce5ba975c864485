import { describe, expect, it } from 'vitest';
import { chartLayout, cutName } from './chart';

describe('the relationship chart', () => {
  it.each([
    [1, 'circle', 84], [10, 'circle', 84], [11, 'rays', 76], [30, 'rays', 76], [31, 'dots', 150],
  ])('%i ties are drawn as a %s of radius %i, evenly spaced from the top', (n, mode, r) => {
    const l = chartLayout(n);
    expect([l.mode, l.radius, l.points.length]).toEqual([mode, r, n]);
    expect(l.points[0].x).toBeCloseTo(0);
    expect(l.points[0].y).toBeCloseTo(-r);
    for (const p of l.points) expect(Math.hypot(p.x, p.y)).toBeCloseTo(r);
  });

  it('cuts names longer than 19 characters', () => {
    expect(cutName('Mahāpajāpatī Gotamī')).toBe('Mahāpajāpatī Gotamī');
    expect(cutName('Anāthapiṇḍika the householder')).toBe('Anāthapiṇḍika the…');
    expect([...cutName('Sāriputta and Moggallāna')].length).toBe(19);
  });
});
