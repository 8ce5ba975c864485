import { describe, expect, it } from 'vitest';
import {
  adaptColor,
  boxGroups,
  contrast,
  lookStyle,
  NEAR_BLACK,
  NEAR_WHITE,
  readableText,
  segments,
  type Block,
  type Segment,
} from './blocks';

/** A compact picture of the pieces: text, flags, colour, mark id and highlight ids. */
function show(segs: Segment[]) {
  return segs.map((s) => {
    const flags = (s.bold ? 'b' : '') + (s.italic ? 'i' : '') + (s.mono ? 'm' : '');
    const extra = [flags, s.color ?? '', s.mark ? `${s.mark.kind}:${s.mark.id}` : '', s.highlights.map((h) => h.id).join('+')];
    return [s.text, ...extra].join('|').replace(/\|+$/, '');
  });
}

const hl = (id: string, start: number, end: number) => ({ id, start, end, color: 'gold' });

describe('segments', () => {
  it('cuts at every boundary of overlapping spans, marks and highlights', () => {
    const block = {
      //     0123456789012345678901
      text: 'Mindfulness of breath.',
      spans: [
        { start: 0, end: 11, style: 'b' },
        { start: 0, end: 11, style: 'c:#aa3300' },
        { start: 5, end: 21, style: 'i' },
      ],
      marks: [{ start: 15, end: 21, kind: 'term' as const, id: 'anapanasati' }],
    };
    expect(show(segments(block, [hl('h1', 3, 17), hl('h2', 14, 22)]))).toEqual([
      'Min|b|#aa3300',
      'df|b|#aa3300||h1',
      'ulness|bi|#aa3300||h1',
      ' of|i|||h1',
      ' |i|||h1+h2',
      'br|i||term:anapanasati|h1+h2',
      'eath|i||term:anapanasati|h2',
      '.||||h2',
    ]);
  });

  it('keeps highlights in the order given, whatever their offsets', () => {
    const segs = segments({ text: 'abcdef' }, [hl('late', 0, 6), hl('early', 2, 4)]);
    expect(segs[1].highlights.map((h) => h.id)).toEqual(['late', 'early']);
  });

  it('joins neighbours that look the same and leaves a block without ranges whole', () => {
    const spans = [
      { start: 0, end: 3, style: 'b' },
      { start: 3, end: 6, style: 'b' },
    ];
    expect(show(segments({ text: 'abcdefgh', spans }))).toEqual(['abcdef|b', 'gh']);
    expect(show(segments({ text: 'plain' }))).toEqual(['plain']);
    expect(segments({ text: '' })).toEqual([]);
  });

  it('does not join two different marks that touch', () => {
    const marks = [
      { start: 0, end: 3, kind: 'term' as const, id: 'a' },
      { start: 3, end: 6, kind: 'term' as const, id: 'b' },
    ];
    expect(show(segments({ text: 'abcdef', marks }))).toEqual(['abc|||term:a', 'def|||term:b']);
  });

  it.each([
    ['end one past the text', { start: 2, end: 6 }, ['ab', 'cde|b']],
    ['end far past the text', { start: 0, end: 99 }, ['abcde|b']],
    ['negative start', { start: -1, end: 3 }, ['abcde']],
    ['reversed', { start: 4, end: 2 }, ['abcde']],
    ['empty', { start: 2, end: 2 }, ['abcde']],
    ['starting at the end', { start: 5, end: 6 }, ['abcde']],
  ])('clamps or drops a range: %s', (_, r, expected) => {
    expect(show(segments({ text: 'abcde', spans: [{ ...r, style: 'b' }] }))).toEqual(expected);
  });

  it('counts offsets in UTF-16 units and never splits a surrogate pair', () => {
    // "🙏" is two code units: the span 2–4 is exactly "ok".
    const text = '🙏 ok';
    expect(show(segments({ text, spans: [{ start: 3, end: 5, style: 'i' }] }))).toEqual(['🙏 ', 'ok|i']);
    // An edge inside the pair widens to take the whole character.
    expect(show(segments({ text, spans: [{ start: 1, end: 2, style: 'b' }] }))).toEqual(['🙏|b', ' ok']);
    expect(show(segments({ text: 'a🙏b' }, [hl('h', 0, 2)]))).toEqual(['a🙏||||h', 'b']);
  });

  it('ignores colour spans that are not colours and takes monospace', () => {
    const spans = [
      { start: 0, end: 2, style: 'c:red;x' },
      { start: 2, end: 4, style: 'm' },
    ];
    expect(show(segments({ text: 'abcd', spans }))).toEqual(['ab', 'cd|m']);
  });
});

describe('colours', () => {
  it('measures WCAG contrast', () => {
    expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
    expect(contrast('#fff', '#000')).toBeCloseTo(21, 5);
    expect(contrast('#777777', '#777777')).toBe(1);
    // #767676 on white is the classic 4.54.
    expect(contrast('#767676', '#ffffff')).toBeCloseTo(4.54, 2);
    expect(contrast('red', '#fff')).toBeNaN();
  });

  it('adapts colours for the dark theme by mirroring lightness and keeping the hue', () => {
    expect(adaptColor('#FFEECC', false)).toBe('#ffeecc');
    expect(adaptColor('#ffffff', true)).toBe('#0f0f0f');
    expect(adaptColor('#000000', true)).toBe('#f0f0f0');
    expect(adaptColor('#808080', true)).toBe('#7f7f7f');
    // A pale warm background becomes a deep warm one, still reddish-yellow.
    const deep = adaptColor('#f7ecd9', true)!;
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(deep.slice(i, i + 2), 16));
    expect(r).toBeGreaterThan(g);
    expect(g).toBeGreaterThan(b);
    expect(r).toBeLessThan(80);
    expect(adaptColor('url(x)', true)).toBeNull();
  });

  it.each([
    ['a pale box in light theme keeps the normal text', '#f7ecd9', false, null],
    ['a dark box in light theme switches to near-white', '#1c3a5e', false, NEAR_WHITE],
    ['a pale box in dark theme switches to near-black', '#f7ecd9', true, NEAR_BLACK],
    ['a deep box in dark theme keeps the normal text', '#1c1a17', true, null],
    ['a middle grey in dark theme goes to the darker side', '#9a9a9a', true, NEAR_BLACK],
    ['not a colour', 'nope', false, null],
  ])('readableText: %s', (_, bg, dark, expected) => {
    expect(readableText(bg, dark)).toBe(expected);
  });
});

describe('lookStyle', () => {
  const decls = (s: string) => s.split(';');

  it.each([
    [3, ['font-size:2.6em', 'line-height:1.25']],
    [1.3, ['font-size:1.3em', 'line-height:1.25']],
    [1.1, ['font-size:1.1em']],
    [0.9, ['font-size:0.9em', 'line-height:1.7']],
    [0.2, ['font-size:0.7em', 'line-height:1.7']],
  ])('size %s', (size, expected) => {
    expect(decls(lookStyle({ size }, false))).toEqual(expected);
  });

  it('letter-spaces, centres and draws shortened rules that follow the alignment', () => {
    const s = lookStyle({ track: true, align: 'center', rule: '#884422', ruleSpan: 0.02 }, false);
    expect(decls(s)).toEqual([
      'letter-spacing:0.09em',
      'text-align:center',
      'background:linear-gradient(#884422,#884422) center bottom/8% 1px no-repeat',
      'padding-bottom:0.45em',
    ]);
    expect(lookStyle({ ruleAbove: '#000000', ruleSpan: 0.5 }, false)).toContain('left top/50% 1px');
    expect(lookStyle({ rule: '#000000' }, false)).toContain('left bottom/100% 1px');
  });

  it('draws a box with a readable text colour unless a container draws it', () => {
    const look = { bg: '#1c3a5e', border: '#102030', bar: '#c08020', box: 2 };
    const s = lookStyle(look, false);
    expect(decls(s)).toEqual([
      'background:#1c3a5e',
      'border:1px solid #102030',
      'border-left:3px solid #c08020',
      'padding:0.6em 0.9em',
      `color:${NEAR_WHITE}`,
    ]);
    expect(lookStyle(look, false, { inBox: true })).toBe('');
  });

  it('adapts every colour to the dark theme and passes table hints as properties', () => {
    const s = lookStyle({ rules: '#000000', headBg: '#ffffff', cellBg: '#eeeeee' }, true);
    expect(decls(s)).toEqual([
      '--dv-table-rule:#f0f0f0',
      '--dv-table-cell-bg:#111111',
      '--dv-table-head-bg:#0f0f0f',
    ]);
    expect(lookStyle({ rules: '#000000', headBg: '#222222' }, false)).toContain(`--dv-table-head-fg:${NEAR_WHITE}`);
  });

  it('leaves out values that are not colours or numbers', () => {
    expect(lookStyle({ bg: 'red;position:fixed', rule: 'x', size: NaN, ruleSpan: 0.5 }, false)).toBe('');
    expect(lookStyle(undefined, false)).toBe('');
  });
});

describe('boxGroups', () => {
  const b = (id: string, look?: Block['look']): Block => ({ id, kind: 'p', text: id, look });

  it('joins consecutive blocks with the same box number only', () => {
    const blocks = [
      b('a'),
      b('b', { box: 1, bg: '#eeeeee' }),
      b('c', { box: 1 }),
      b('d', { box: 2, border: '#000000' }),
      b('e', { bar: '#aa0000' }),
      b('f', { box: 2 }),
      b('g', { box: 2 }),
    ];
    expect(boxGroups(blocks).map((g) => [g.box, g.start, g.blocks.map((x) => x.id).join(''), !!g.look])).toEqual([
      [null, 0, 'a', false],
      [1, 1, 'bc', true],
      [2, 3, 'd', true],
      [null, 4, 'e', true],
      [2, 5, 'fg', false],
    ]);
  });

  it('takes the box look from a later block when the first has none', () => {
    const groups = boxGroups([b('a', { box: 3 }), b('b', { box: 3, bg: '#ffeecc' })]);
    expect(groups[0].look?.bg).toBe('#ffeecc');
  });
});
