// The rules of the Sitting tab that need no drawing: walking the nodes, levels, and
// where the chosen level is kept.
import type { SitNode } from '../../data/maps/sitting';

export const levelKey = 'dovaren:sit-level';

/** The node after (or before) the selected one, wrapping; the first or last when none is selected. */
export function nextIndex(from: number | null, step: 1 | -1, count: number): number {
  if (count === 0) return -1;
  if (from === null) return step > 0 ? 0 : count - 1;
  return (from + step + count) % count;
}

/** Opening a node above the chosen level raises the level to it. */
export function levelAfterOpening(level: number, n: SitNode): number {
  return Math.max(level, n.level);
}

export function readLevel(): number {
  try {
    const v = Number(localStorage.getItem(levelKey));
    return v === 1 || v === 2 || v === 3 ? v : 3;
  } catch {
    return 3;
  }
}

export function writeLevel(level: number) {
  try {
    localStorage.setItem(levelKey, String(level));
  } catch {
    // the choice is only a convenience
  }
}

/** The map's scale for the room it has: the width less 64, over the drawing's width, within 0.8–1.15. */
export function sitScale(available: number, width: number): number {
  return Math.min(1.15, Math.max(0.8, (available - 64) / width));
}
