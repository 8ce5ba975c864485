// The logic of the block renderer: library records as they arrive from the program,
// cutting a block's text into styled pieces, and turning look hints into CSS.

/** Inline style over a block's text; offsets in UTF-16 code units, end exclusive. */
export interface Span {
  start: number;
  end: number;
  /** "b" bold, "i" italic, "m" monospace, "c:#rrggbb" text colour. */
  style: string;
}

/** A term or discourse citation found in a block when the text was served. */
export interface Mark {
  start: number;
  end: number;
  kind: 'cite' | 'term' | (string & {});
  /** Discourse id for a cite, lexicon entry id for a term. */
  id: string;
}

/** A position inside the same guide, both counted from 0. */
export interface Target {
  chapter: number;
  block: number;
}

/** Presentation hints of a guide block; every key optional, colours "#rrggbb". */
export interface Look {
  size?: number;
  font?: string;
  family?: string;
  track?: boolean;
  bar?: string;
  bg?: string;
  border?: string;
  box?: number;
  rule?: string;
  rules?: string;
  headRule?: string;
  ruleAbove?: string;
  ruleSpan?: number;
  align?: string;
  grid?: string;
  cellBg?: string;
  headBg?: string;
  [key: string]: unknown;
}

export interface Block {
  id: string;
  kind: string;
  text: string;
  spans?: Span[];
  rows?: string[][];
  header?: boolean;
  rowSpans?: number[][];
  look?: Look;
  level?: number;
  to?: Target;
  marks?: Mark[];
}

/** A highlight's range within one block. */
export interface BlockHighlight {
  id: string;
  start: number;
  end: number;
  color: string;
}

/** One piece of a block's text with everything that covers all of it. */
export interface Segment<H extends BlockHighlight = BlockHighlight> {
  text: string;
  start: number;
  end: number;
  italic: boolean;
  bold: boolean;
  mono: boolean;
  /** Text colour from a "c:" span, as written in the data (adapt it for the dark theme). */
  color: string | null;
  /** Highlights covering the piece, in the order they were given (creation order). */
  highlights: H[];
  /** The term or cite mark covering the piece. */
  mark: Mark | null;
}

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/**
 * Fits a range to the text: the end is clamped to the text's length (the data may put
 * it one past the end), empty, negative and reversed ranges are dropped, and an edge
 * falling between the two halves of a surrogate pair is widened to take the whole
 * character, so no piece ever holds half an emoji.
 */
function fit(text: string, start: number, end: number): [number, number] | null {
  if (!Number.isFinite(start) || !Number.isFinite(end)) return null;
  let s = Math.trunc(start);
  let e = Math.min(Math.trunc(end), text.length);
  if (s < 0 || s >= e) return null;
  if (s > 0 && isLow(text.charCodeAt(s)) && isHigh(text.charCodeAt(s - 1))) s--;
  if (e < text.length && isLow(text.charCodeAt(e)) && isHigh(text.charCodeAt(e - 1))) e++;
  return [s, e];
}

/**
 * Cuts a block's text at every boundary of a style span, a mark and a highlight.
 * Neighbouring pieces that would look and behave the same are joined, so a bold span
 * followed by another bold span gives one piece.
 */
export function segments<H extends BlockHighlight>(
  block: Pick<Block, 'text' | 'spans' | 'marks'>,
  highlights: readonly H[] = [],
): Segment<H>[] {
  const text = block.text ?? '';
  if (!text) return [];
  const cuts = new Set<number>([0, text.length]);
  const spans: { s: number; e: number; style: string }[] = [];
  const marks: { s: number; e: number; mark: Mark }[] = [];
  const lights: { s: number; e: number; h: H }[] = [];

  for (const sp of block.spans ?? []) {
    const r = fit(text, sp.start, sp.end);
    if (r) spans.push({ s: r[0], e: r[1], style: sp.style });
  }
  for (const m of block.marks ?? []) {
    const r = fit(text, m.start, m.end);
    if (r) marks.push({ s: r[0], e: r[1], mark: m });
  }
  for (const h of highlights) {
    const r = fit(text, h.start, h.end);
    if (r) lights.push({ s: r[0], e: r[1], h });
  }
  for (const r of [...spans, ...marks, ...lights]) cuts.add(r.s).add(r.e);

  const points = [...cuts].sort((a, b) => a - b);
  const out: Segment<H>[] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i];
    const b = points[i + 1];
    const seg: Segment<H> = {
      text: text.slice(a, b),
      start: a,
      end: b,
      italic: false,
      bold: false,
      mono: false,
      color: null,
      highlights: [],
      mark: null,
    };
    for (const sp of spans) {
      if (sp.s > a || sp.e < b) continue;
      if (sp.style === 'b') seg.bold = true;
      else if (sp.style === 'i') seg.italic = true;
      else if (sp.style === 'm') seg.mono = true;
      else if (sp.style.startsWith('c:') && HEX.test(sp.style.slice(2))) seg.color = sp.style.slice(2);
    }
    seg.mark = marks.find((m) => m.s <= a && m.e >= b)?.mark ?? null;
    seg.highlights = lights.filter((l) => l.s <= a && l.e >= b).map((l) => l.h);

    const prev = out[out.length - 1];
    if (prev && sameLook(prev, seg)) {
      prev.text += seg.text;
      prev.end = b;
    } else out.push(seg);
  }
  return out;
}

function sameLook(x: Segment<BlockHighlight>, y: Segment<BlockHighlight>): boolean {
  return (
    x.italic === y.italic &&
    x.bold === y.bold &&
    x.mono === y.mono &&
    x.color === y.color &&
    x.mark === y.mark &&
    x.highlights.length === y.highlights.length &&
    x.highlights.every((h, i) => h === y.highlights[i])
  );
}

// ---- colours ----

type RGB = [number, number, number];

function parseHex(hex: string | null | undefined): RGB | null {
  if (typeof hex !== 'string') return null;
  const h = hex.trim();
  if (!HEX.test(h)) return null;
  const d = h.length === 4 ? [...h.slice(1)].map((c) => c + c).join('') : h.slice(1);
  return [0, 2, 4].map((i) => parseInt(d.slice(i, i + 2), 16)) as RGB;
}

const toHex = (rgb: RGB) =>
  '#' + rgb.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0')).join('');

function rgbToHsl([r, g, b]: RGB): RGB {
  r /= 255;
  g /= 255;
  b /= 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h /= 6;
  return [h, s, l];
}

function hslToRgb([h, s, l]: RGB): RGB {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const ch = (t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [ch(h + 1 / 3) * 255, ch(h) * 255, ch(h - 1 / 3) * 255];
}

/**
 * A guide colour as drawn in the current theme, as "#rrggbb"; null when the value is
 * not a colour (such a hint is then left out rather than passed into CSS). In the dark
 * theme the hue and saturation stay and the lightness is mirrored, kept away from the
 * extremes: a pale box background becomes a deep tint of the same hue, dark text
 * colours become light ones, and middle tones stay about where they are.
 */
export function adaptColor(hex: string | null | undefined, dark: boolean): string | null {
  const rgb = parseHex(hex);
  if (!rgb) return null;
  if (!dark) return toHex(rgb);
  const [h, s, l] = rgbToHsl(rgb);
  const mirrored = Math.min(0.94, Math.max(0.06, 1 - l));
  return toHex(hslToRgb([h, s, mirrored]));
}

function luminance([r, g, b]: RGB): number {
  const lin = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** WCAG contrast ratio of two colours (1 to 21); NaN when either is not a colour. */
export function contrast(a: string, b: string): number {
  const x = parseHex(a);
  const y = parseHex(b);
  if (!x || !y) return NaN;
  const lx = luminance(x);
  const ly = luminance(y);
  return (Math.max(lx, ly) + 0.05) / (Math.min(lx, ly) + 0.05);
}

/** The page's text colours in each theme (kept in step with app.css). */
export const TEXT_LIGHT = '#24221e';
export const TEXT_DARK = '#e8e6e1';
export const NEAR_BLACK = '#161513';
export const NEAR_WHITE = '#f5f3ef';

/**
 * The text colour a box needs on the background `bg` (as drawn, i.e. already adapted):
 * null while the theme's normal text is readable on it (contrast 4.5 or more),
 * otherwise near-white or near-black, whichever stands out more.
 */
export function readableText(bg: string | null | undefined, dark: boolean): string | null {
  if (!parseHex(bg)) return null;
  const normal = dark ? TEXT_DARK : TEXT_LIGHT;
  if (contrast(normal, bg!) >= 4.5) return null;
  return contrast(NEAR_WHITE, bg!) >= contrast(NEAR_BLACK, bg!) ? NEAR_WHITE : NEAR_BLACK;
}

// ---- look hints ----

const BOX_KEYS = ['bg', 'border', 'bar'] as const;

/** Whether a look draws a box (background, border or side bar). */
export function hasBox(look: Look | null | undefined): boolean {
  return !!look && BOX_KEYS.some((k) => adaptColor(look[k], false) !== null);
}

/** Font names go into CSS, so anything that could end the declaration is removed. */
const cleanFamily = (f: string) => f.replace(/["';{}<>\\]/g, '').trim();

const round = (n: number) => Math.round(n * 1000) / 1000;

/**
 * The declarations of a box: background, border, side bar, padding and, when the normal
 * text would be hard to read on the background, a readable text colour.
 */
export function boxStyle(look: Look | null | undefined, dark: boolean): string {
  const { bg, rest } = boxParts(look, dark);
  return (bg ? [`background-color:${bg}`, ...rest] : rest).join(';');
}

function boxParts(look: Look | null | undefined, dark: boolean): { bg: string | null; rest: string[] } {
  if (!look || !hasBox(look)) return { bg: null, rest: [] };
  const bg = adaptColor(look.bg, dark);
  const border = adaptColor(look.border, dark);
  const bar = adaptColor(look.bar, dark);
  const rest: string[] = [];
  if (border) rest.push(`border:1px solid ${border}`);
  if (bar) rest.push(`border-left:3px solid ${bar}`);
  rest.push('padding:0.6em 0.9em');
  const fg = bg ? readableText(bg, dark) : null;
  if (fg) rest.push(`color:${fg}`);
  return { bg, rest };
}

/**
 * CSS declarations for a block's look hints. With `inBox` the box itself (background,
 * border, bar) is left to the container that joins the blocks of one box (see
 * boxGroups); otherwise a block with box hints draws its own.
 *
 * Rules are drawn as background lines so that "ruleSpan" can shorten them (never below
 * 8% of the width); they follow the block's alignment. Table hints become custom
 * properties that the table's own CSS picks up for its rows, head and cells.
 */
export function lookStyle(look: Look | null | undefined, dark: boolean, opts: { inBox?: boolean } = {}): string {
  if (!look) return '';
  const out: string[] = [];

  if (typeof look.size === 'number' && Number.isFinite(look.size) && look.size > 0) {
    const size = round(Math.min(2.6, Math.max(0.7, look.size)));
    out.push(`font-size:${size}em`);
    if (size >= 1.3) out.push('line-height:1.25');
    else if (size <= 0.9) out.push('line-height:1.7');
  }
  if (typeof look.family === 'string' && cleanFamily(look.family)) {
    const fallback = look.font === 'sans' ? 'sans-serif' : 'serif';
    out.push(`font-family:"${cleanFamily(look.family)}",${fallback}`);
  } else if (look.font === 'sans') {
    out.push("font-family:system-ui,-apple-system,'Segoe UI',sans-serif");
  }
  if (look.track === true) out.push('letter-spacing:0.09em');
  const center = look.align === 'center';
  if (center) out.push('text-align:center');

  const span = typeof look.ruleSpan === 'number' && Number.isFinite(look.ruleSpan) ? look.ruleSpan : 1;
  const width = `${round(Math.min(1, Math.max(0.08, span)) * 100)}%`;
  const x = center ? 'center' : 'left';
  const below = adaptColor(look.rule, dark);
  const above = adaptColor(look.ruleAbove, dark);
  const box = opts.inBox ? { bg: null, rest: [] } : boxParts(look, dark);
  const layers: string[] = [];
  if (above) layers.push(`linear-gradient(${above},${above}) ${x} top/${width} 1px no-repeat`);
  if (below) layers.push(`linear-gradient(${below},${below}) ${x} bottom/${width} 1px no-repeat`);
  if (box.bg) layers.push(box.bg); // the box colour lies under the rule lines
  if (layers.length) out.push(`background:${layers.join(',')}`);
  if (above) out.push('padding-top:0.45em');
  if (below) out.push('padding-bottom:0.45em');
  out.push(...box.rest);

  const table: [keyof Look, string][] = [
    ['rules', '--dv-table-rule'],
    ['headRule', '--dv-table-head-rule'],
    ['grid', '--dv-table-grid'],
    ['cellBg', '--dv-table-cell-bg'],
    ['headBg', '--dv-table-head-bg'],
  ];
  for (const [key, prop] of table) {
    const c = adaptColor(look[key] as string, dark);
    if (c) out.push(`${prop}:${c}`);
  }
  for (const [key, prop] of [
    ['cellBg', '--dv-table-cell-fg'],
    ['headBg', '--dv-table-head-fg'],
  ] as const) {
    const fg = readableText(adaptColor(look[key], dark), dark);
    if (fg) out.push(`${prop}:${fg}`);
  }

  return out.join(';');
}

/** Blocks drawn together: one box, or a single block outside any box. */
export interface BoxGroup<B extends Block = Block> {
  /** The shared "box" number, or null for a block that is not part of a numbered box. */
  box: number | null;
  /** The look that draws the box (the first block's with box hints), null for no box. */
  look: Look | null;
  blocks: B[];
  /** Position of the first block in the list given. */
  start: number;
}

/**
 * Joins consecutive blocks with the same "box" number into one group, drawn as one box.
 * Every other block is a group of its own, boxed when it carries box hints itself.
 */
export function boxGroups<B extends Block>(blocks: readonly B[]): BoxGroup<B>[] {
  const out: BoxGroup<B>[] = [];
  blocks.forEach((b, i) => {
    const n = b.look?.box;
    const box = typeof n === 'number' && Number.isFinite(n) ? n : null;
    const last = out[out.length - 1];
    if (box !== null && last && last.box === box) {
      last.blocks.push(b);
      if (!last.look && hasBox(b.look)) last.look = b.look!;
      return;
    }
    out.push({ box, look: hasBox(b.look) ? b.look! : null, blocks: [b], start: i });
  });
  return out;
}
