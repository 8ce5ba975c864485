// Every colour the interface draws text in stays readable (WCAG 4.5:1) on every surface
// it is drawn on, in both themes: the same rule the block renderer applies to guide boxes.
import { describe, expect, it } from 'vitest';
import { contrast } from './blocks';

// The stylesheet as written (the test runner would hand a CSS import back empty).
const fsModule: string = 'node:fs';
const { readFileSync } = await import(/* @vite-ignore */ fsModule);
const css: string = readFileSync(new URL('../app.css', import.meta.url), 'utf8');

function palette(selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`);
  const body = css.slice(at, css.indexOf('}', at));
  return Object.fromEntries([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const hex = (v: number) => Math.round(v).toString(16).padStart(2, '0');
/** A translucent "rgb(r g b / a)" laid over an opaque "#rrggbb". */
function over(top: string, under: string): string {
  const m = /rgb\((\d+) (\d+) (\d+) \/ ([\d.]+)\)/.exec(top);
  if (!m) return top;
  const a = Number(m[4]);
  const u = [1, 3, 5].map((i) => parseInt(under.slice(i, i + 2), 16));
  return '#' + [1, 2, 3].map((i, k) => hex(Number(m[i]) * a + u[k] * (1 - a))).join('');
}

const TEXT = ['fg', 'muted', 'faint', 'accent', 'link', 'danger'];

describe.each([
  ['light', palette(':root')],
  ['dark', { ...palette(':root'), ...palette(':root.dark') }],
])('the %s theme', (_, p) => {
  const grounds = {
    bg: p.bg,
    surface: p.surface,
    'surface-2': p['surface-2'],
    'current row': over(p['accent-soft'], p.surface),
    hover: over(p.hover, p.surface),
  };
  it.each(TEXT)('draws --%s readably on every surface', (name) => {
    for (const [where, ground] of Object.entries(grounds)) {
      expect(contrast(p[name], ground), `--${name} on ${where}`).toBeGreaterThanOrEqual(4.5);
    }
  });
  it('keeps found words and the primary button readable', () => {
    expect(contrast(p.fg, p.found)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(p.bg, p.accent)).toBeGreaterThanOrEqual(4.5);
  });
});
