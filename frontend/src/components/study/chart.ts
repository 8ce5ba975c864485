// Where a person's ties stand around them in the relationship chart.

export type ChartMode = 'circle' | 'rays' | 'dots';

/** Up to 10 ties on a circle of radius 84, up to 30 as rays of radius 76, more as dots at 150. */
export function chartLayout(count: number): { mode: ChartMode; radius: number; points: { x: number; y: number; angle: number }[] } {
  const mode: ChartMode = count <= 10 ? 'circle' : count <= 30 ? 'rays' : 'dots';
  const radius = mode === 'circle' ? 84 : mode === 'rays' ? 76 : 150;
  const points = Array.from({ length: count }, (_, i) => {
    const angle = -Math.PI / 2 + (2 * Math.PI * i) / count;
    return { x: radius * Math.cos(angle), y: radius * Math.sin(angle), angle };
  });
  return { mode, radius, points };
}

/** A name longer than 19 characters is cut to fit, ending in "…". */
export function cutName(name: string): string {
  const chars = [...name];
  return chars.length > 19 ? chars.slice(0, 18).join('').trimEnd() + '…' : name;
}
