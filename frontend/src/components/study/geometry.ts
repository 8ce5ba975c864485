// The measures of a drawn map: boxes of places, the ends of ties, regions and fitting.
import { polygonHull } from 'd3-polygon';
import type { Caption, Concept, Hull, Lens, Place, Region, Ring, TieKind } from './types';

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Rect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** A place's box, centred on its position; sized by its label and second line. */
export function placeBox(p: Place, c: Concept | undefined): Box {
  const label = p.label ?? c?.label ?? p.id;
  const sub = c?.sub ?? c?.pali ?? '';
  const w = Math.max(84, 6.9 * label.length + 30, sub ? 5.7 * sub.length + 30 : 0);
  return { x: p.x, y: p.y, w, h: sub ? 44 : 30 };
}

/** Where the ray from the box's centre towards (tx, ty) leaves the box, plus a gap. */
export function edgePoint(b: Box, tx: number, ty: number, gap: number): [number, number] {
  const dx = tx - b.x;
  const dy = ty - b.y;
  const len = Math.hypot(dx, dy);
  if (len === 0) return [b.x, b.y];
  const t = Math.min(dx ? b.w / 2 / Math.abs(dx) : Infinity, dy ? b.h / 2 / Math.abs(dy) : Infinity);
  return [b.x + dx * t + (dx / len) * gap, b.y + dy * t + (dy / len) * gap];
}

export const arrowAtB = (k: TieKind) => k === 'flow' || k === 'cond' || k === 'drive' || k === 'both' || k === 'cut';
export const arrowAtA = (k: TieKind) => k === 'both';

/** An end of a tie: one place's box, or the midpoint between two places (no box). */
export type End = { box: Box } | { point: [number, number] };

export function tieLine(a: End, b: End, kind: TieKind): [number, number, number, number] {
  const centre = (e: End): [number, number] => ('box' in e ? [e.box.x, e.box.y] : e.point);
  const [ax, ay] = centre(a);
  const [bx, by] = centre(b);
  const gapA = arrowAtA(kind) ? 7 : 3;
  const gapB = arrowAtB(kind) && kind !== 'cut' ? 7 : 3;
  const pa = 'box' in a ? edgePoint(a.box, bx, by, gapA) : a.point;
  const pb = 'box' in b ? edgePoint(b.box, ax, ay, gapB) : b.point;
  return [pa[0], pa[1], pb[0], pb[1]];
}

export function boxRect(b: Box): Rect {
  return { x0: b.x - b.w / 2, y0: b.y - b.h / 2, x1: b.x + b.w / 2, y1: b.y + b.h / 2 };
}

/** A region: the bounds of its places, 24 px wider at the sides, 40 above, 22 below (40 under a place marked `under`). */
export function regionRect(r: Region, boxes: Map<string, Box>, places: Map<string, Place>): Rect | null {
  const members = r.members.filter((m) => boxes.has(m));
  if (members.length === 0) return null;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const m of members) {
    const q = boxRect(boxes.get(m)!);
    const below = places.get(m)?.under ? 40 : 22;
    x0 = Math.min(x0, q.x0 - 24);
    x1 = Math.max(x1, q.x1 + 24);
    y0 = Math.min(y0, q.y0 - 40);
    y1 = Math.max(y1, q.y1 + below);
  }
  return { x0, y0, x1, y1 };
}

/** Everything a lens draws: places, regions and captions. */
export function lensBounds(lens: Lens, boxes: Map<string, Box>, regions: Rect[]): Rect {
  const rects = [...[...boxes.values()].map(boxRect), ...regions];
  for (const c of lens.captions ?? ([] as Caption[])) rects.push({ x0: c.x - 100, y0: c.y - 14, x1: c.x + 100, y1: c.y + 4 });
  if (rects.length === 0) return { x0: 0, y0: 0, x1: 1, y1: 1 };
  return {
    x0: Math.min(...rects.map((r) => r.x0)),
    y0: Math.min(...rects.map((r) => r.y0)),
    x1: Math.max(...rects.map((r) => r.x1)),
    y1: Math.max(...rects.map((r) => r.y1)),
  };
}

/** The transform that shows the bounds, widened by 50 at the sides, 110 above and 100 below, never above 1.4. */
export function fitTransform(b: Rect, width: number, height: number): { x: number; y: number; k: number } {
  const x0 = b.x0 - 50, x1 = b.x1 + 50, y0 = b.y0 - 110, y1 = b.y1 + 100;
  const k = Math.max(0.3, Math.min(1.4, width / (x1 - x0), height / (y1 - y0)));
  return { k, x: width / 2 - k * ((x0 + x1) / 2), y: height / 2 - k * ((y0 + y1) / 2) };
}

/** The outline of a group: the convex hull of its positions, or the positions in order when fewer than three. */
export function hullPoints(h: Hull, places: Map<string, Place>): [number, number][] {
  const pts = h.members.map((m) => places.get(m)).filter((p): p is Place => !!p).map((p): [number, number] => [p.x, p.y]);
  if (pts.length < 3) return pts;
  return polygonHull(pts) ?? pts;
}

/**
 * An outline widened by r on every side, with rounded corners: what a round-joined stroke
 * 2r wide draws around the outline, as one shape to fill. A filled shape rasters far faster
 * than a wide stroke, which is worked out again for every tile of the drawing. Two
 * positions give a capsule, one a circle.
 */
export function widenedOutline(outline: [number, number][], r: number): string {
  if (outline.length === 0) return '';
  const pts = outline.filter((p, i) => {
    const q = outline[(i + 1) % outline.length];
    return p[0] !== q[0] || p[1] !== q[1];
  });
  if (pts.length === 0) pts.push(outline[0]);
  const n = pts.length;
  const f = (v: number) => +v.toFixed(2);
  if (n === 1) {
    const [x, y] = pts[0];
    return `M${f(x - r)},${f(y)}A${r},${r} 0 1 1 ${f(x + r)},${f(y)}A${r},${r} 0 1 1 ${f(x - r)},${f(y)}Z`;
  }
  // Going clockwise on the screen (y down) the outside is to the left of each edge.
  let area = 0;
  for (let i = 0; i < n; i++) area += pts[i][0] * pts[(i + 1) % n][1] - pts[(i + 1) % n][0] * pts[i][1];
  const clockwise = area >= 0;
  const normals = pts.map((p, i) => {
    const q = pts[(i + 1) % n];
    const len = Math.hypot(q[0] - p[0], q[1] - p[1]);
    const dx = (q[0] - p[0]) / len, dy = (q[1] - p[1]) / len;
    return clockwise ? [dy, -dx] : [-dy, dx];
  });
  const at = (p: [number, number], nv: number[]) => `${f(p[0] + r * nv[0])},${f(p[1] + r * nv[1])}`;
  let d = `M${at(pts[0], normals[0])}`;
  for (let i = 0; i < n; i++) {
    const next = pts[(i + 1) % n];
    d += `L${at(next, normals[i])}A${r},${r} 0 0 ${clockwise ? 1 : 0} ${at(next, normals[(i + 1) % n])}`;
  }
  return d + 'Z';
}

/** A place's angle on a ring, in degrees clockwise from the right. */
export function angleOn(ring: Ring, p: { x: number; y: number }): number {
  return (Math.atan2(p.y - ring.cy, p.x - ring.cx) * 180) / Math.PI;
}

/** An arc of radius r around the ring's centre from angle a to angle b, clockwise. */
export function arcPath(ring: Ring, r: number, a: number, b: number): string {
  let sweep = (((b - a) % 360) + 360) % 360;
  if (sweep === 0) sweep = 0.001;
  const rad = (d: number) => (d * Math.PI) / 180;
  const x0 = ring.cx + r * Math.cos(rad(a)), y0 = ring.cy + r * Math.sin(rad(a));
  const x1 = ring.cx + r * Math.cos(rad(a + sweep)), y1 = ring.cy + r * Math.sin(rad(a + sweep));
  return `M${x0},${y0} A${r},${r} 0 ${sweep > 180 ? 1 : 0} 1 ${x1},${y1}`;
}

/** The point at radius r and angle d (degrees) around the ring's centre. */
export function onRing(ring: Ring, r: number, d: number): [number, number] {
  const rad = (d * Math.PI) / 180;
  return [ring.cx + r * Math.cos(rad), ring.cy + r * Math.sin(rad)];
}
