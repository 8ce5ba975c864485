import { describe, expect, it } from 'vitest';
import { chapterFor, referencesIn, renderMarkdown, type MarkdownContext } from './markdown';

const guides = [
  {
    id: 'before-you-sit',
    title: 'Before You Sit',
    chapters: [
      'Before You Sit',
      'Contents',
      '1. Why sit at all',
      '2. The body at rest',
      '3. Beginning with the breath',
      '4. The four truths',
      '12. When it goes wrong',
      'Appendix A — Postures',
      'Appendix B — Glossary',
      'Part I: Ground',
      'Part II: The path',
      '13. Satipaṭṭhāna in daily life',
    ],
  },
  {
    id: 'field-guide',
    title: 'A Field Guide to Mental States: naming what arises',
    chapters: ['A Field Guide', 'Contents', '1. Restlessness and worry'],
  },
  { id: 'mind', title: 'Mind: Without an Owner', chapters: ['Mind', 'Contents'] },
];

function ctxWith(extra: Partial<MarkdownContext> = {}): MarkdownContext {
  return {
    cites: new Map<string, string | null>([
      ['MN 10', 'mn10'],
      ['SN 22.59', null],
      ['Dhp 183', 'dhp179-196'],
    ]),
    docs: guides,
    ...extra,
  };
}
const md = (text: string, extra?: Partial<MarkdownContext>) => renderMarkdown(text, ctxWith(extra));

const cite = (id: string, text: string) =>
  `<a class="dv-cite" data-id="${id}" href="#" role="link" tabindex="0">${text}</a>`;
const guide = (doc: string, chapter: number, block: number, inner: string) =>
  `<a class="dv-cite dv-cite-doc" data-doc="${doc}" data-chapter="${chapter}" data-block="${block}" href="#" role="link" tabindex="0">${inner}</a>`;

describe('renderMarkdown blocks', () => {
  it.each([
    ['lines join into paragraphs; blank lines part them', 'one\ntwo\n\nthree', '<p>one two</p>\n<p>three</p>'],
    [
      'headings 1–3 as h4, 4–6 as h5, and only with a space',
      '# One\n### Three\n#### Four\n###### Six ##\n#tag',
      '<h4>One</h4>\n<h4>Three</h4>\n<h5>Four</h5>\n<h5>Six</h5>\n<p>#tag</p>',
    ],
    ['rules of hyphens, asterisks and underscores', 'a\n---\n* * *\n___', '<p>a</p>\n<hr>\n<hr>\n<hr>'],
    [
      'a block quote keeps a blank line between its lines',
      '> one\n> more\n\n> two\n\nafter',
      '<blockquote><p>one more</p>\n<p>two</p></blockquote>\n<p>after</p>',
    ],
    ['nested quotes', '> outer\n> > inner', '<blockquote><p>outer</p>\n<blockquote><p>inner</p></blockquote></blockquote>'],
    [
      'every bullet, and an indented line continuing the item',
      '- a\n* b\n+ c\n• d\n  more of d',
      '<ul><li>a</li><li>b</li><li>c</li><li>d more of d</li></ul>',
    ],
    [
      'ordered items with a point or a parenthesis keep their first number',
      '3) three\n4. four',
      '<ol start="3"><li>three</li><li>four</li></ol>',
    ],
    ['a blank line ends a list', '- a\n\n- b', '<ul><li>a</li></ul>\n<ul><li>b</li></ul>'],
    ['a change of kind starts a new list', '- a\n1. b', '<ul><li>a</li></ul>\n<ol><li>b</li></ol>'],
    [
      'indented items nest under the item above',
      '1. a\n   - b\n   - c\n2. d',
      '<ol><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ol>',
    ],
    ['a list right after a paragraph line', 'Steps:\n- sit', '<p>Steps:</p>\n<ul><li>sit</li></ul>'],
    [
      'a pipe table with alignment',
      'Intro\n| Term | Count |\n|:--|--:|\n| *sati* | 2 |\n| dukkha |',
      '<p>Intro</p>\n<table><thead><tr><th>Term</th><th style="text-align:right">Count</th></tr></thead>' +
        '<tbody><tr><td><em>sati</em></td><td style="text-align:right">2</td></tr>' +
        '<tr><td>dukkha</td><td style="text-align:right"></td></tr></tbody></table>',
    ],
    ['a pipe line without a separator is text', 'a | b\nc | d', '<p>a | b c | d</p>'],
    [
      'fenced code is left exactly as written',
      '```ts\n**x** `y` _z_ MN 10 [a](https://x.org) <b>\n  indented\n```\nafter',
      '<pre><code>**x** `y` _z_ MN 10 [a](https://x.org) &lt;b&gt;\n  indented</code></pre>\n<p>after</p>',
    ],
    ['an unclosed fence runs to the end while streaming', 'see\n```\ncode *x*', '<p>see</p>\n<pre><code>code *x*</code></pre>'],
  ])('%s', (_, input, html) => {
    expect(md(input)).toBe(html);
  });
});

describe('renderMarkdown inline', () => {
  it.each([
    ['escapes markup before anything else', '<img src=x onerror="a()"> & co', '<p>&lt;img src=x onerror=&quot;a()&quot;&gt; &amp; co</p>'],
    ['a quote line still works after escaping', '> a < b', '<blockquote><p>a &lt; b</p></blockquote>'],
    ['code spans are untouched by other rules', '`**MN 10** <i>`', '<p><code>**MN 10** &lt;i&gt;</code></p>'],
    ['bold and italics of both kinds', '**b** __b__ *i* _i_', '<p><strong>b</strong> <strong>b</strong> <em>i</em> <em>i</em></p>'],
    ['emphasis nests without crossing', '***both*** and *a **b** c*', '<p><strong><em>both</em></strong> and <em>a <strong>b</strong> c</em></p>'],
    ['no emphasis inside words or around spaces', 'snake_case_name, 2 * 3 * 4, a ** b **', '<p>snake_case_name, 2 * 3 * 4, a ** b **</p>'],
    [
      'web links open in a new window',
      '[the text](https://suttacentral.net/mn10?a=1&b=2)',
      '<p><a href="https://suttacentral.net/mn10?a=1&amp;b=2" target="_blank" rel="noopener">the text</a></p>',
    ],
    ['mail links', '[write](mailto:a@b.org)', '<p><a href="mailto:a@b.org" target="_blank" rel="noopener">write</a></p>'],
    ['a link keeps balanced parentheses', '[w](https://en.wikipedia.org/wiki/Pali_(language))', '<p><a href="https://en.wikipedia.org/wiki/Pali_(language)" target="_blank" rel="noopener">w</a></p>'],
    ['script addresses stay text', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['data and relative addresses stay text', '[x](data:text/html,hi) [y](/etc/passwd)', '<p>[x](data:text/html,hi) [y](/etc/passwd)</p>'],
    [
      'a quote in an address cannot leave the attribute',
      '[x](https://a.org/"onclick=alert(1))',
      '<p><a href="https://a.org/&quot;onclick=alert(1)" target="_blank" rel="noopener">x</a></p>',
    ],
  ])('%s', (_, input, html) => {
    expect(md(input)).toBe(html);
  });
});

describe('discourse references', () => {
  it('links resolved references and leaves unresolved or unknown ones as text', () => {
    expect(md('MN 10, SN 22.59, AN 4.10, mn 10 and Dhp 183.')).toBe(
      `<p>${cite('mn10', 'MN 10')}, SN 22.59, AN 4.10, mn 10 and ${cite('dhp179-196', 'Dhp 183')}.</p>`,
    );
  });

  it('links inside emphasis and lists but never inside code or a web link', () => {
    expect(md('- **MN 10**\n- `MN 10` [MN 10](https://x.org)')).toBe(
      `<ul><li><strong>${cite('mn10', 'MN 10')}</strong></li>` +
        '<li><code>MN 10</code> <a href="https://x.org" target="_blank" rel="noopener">MN 10</a></li></ul>',
    );
  });

  it('escapes the discourse id it is given', () => {
    const html = md('MN 10', { cites: new Map([['MN 10', 'x" onclick="y']]) });
    expect(html).toBe(`<p>${cite('x&quot; onclick=&quot;y', 'MN 10')}</p>`);
  });

  it('lists each reference once, in order, and skips code', () => {
    const text = 'MN 10 and SN 22.59, again MN 10; Snp 4.2 and Sn 4.2 and MN\u00a010.\n`AN 3.65`\n```\nDN 1\n```\nDhp 183';
    expect(referencesIn(text)).toEqual(['MN 10', 'SN 22.59', 'Snp 4.2', 'Sn 4.2', 'MN\u00a010', 'Dhp 183']);
  });

  it('knows only the collections of the library, in the case they are written', () => {
    expect(referencesIn('Vv 1.1, Part 2, Thag 1.64, Kp 9; not mn 10, Sutta 5, DNA 3 or X 3')).toEqual(['Thag 1.64', 'Kp 9']);
    expect(referencesIn('Snp 4.2, Sn 4.2 and MN. 10 and AN 3:65')).toEqual(['Snp 4.2', 'Sn 4.2', 'MN. 10', 'AN 3:65']);
  });
});

describe('guide links', () => {
  it.each([
    ['no locator', '', 0],
    ['ch.', ', ch. 3', 4],
    ['chapter', ', chapter 2', 3],
    ['§', ', §12', 6],
    ['appendix', ', appendix B', 8],
    ['part', ', part II', 10],
    ['a quoted chapter title', ', “The four truths”', 5],
    ['straight quotes and diacritics folded away', ', "satipatthana in Daily Life"', 11],
    ['a quote longer than the title', ', “The four truths, as first taught”', 5],
    ['a chapter that is not there', ', ch. 9', 0],
  ])('%s', (_, locator, chapter) => {
    expect(md(`Read *Before You Sit*${locator} first.`)).toBe(
      `<p>Read ${guide('before-you-sit', chapter, 0, `<em>Before You Sit</em>${locator.replace(/"/g, '&quot;')}`)} first.</p>`,
    );
  });

  it('names a guide by its title in any case, or by a long enough part before the colon', () => {
    expect(md('_before you sit_')).toBe(`<p>${guide('before-you-sit', 0, 0, '<em>before you sit</em>')}</p>`);
    expect(md('*A Field Guide to Mental States*, “Restlessness and worry”')).toBe(
      `<p>${guide('field-guide', 2, 0, '<em>A Field Guide to Mental States</em>, “Restlessness and worry”')}</p>`,
    );
    // "Mind" is too short a lead-in to stand for "Mind: Without an Owner".
    expect(md('*Mind*, ch. 1')).toBe('<p><em>Mind</em>, ch. 1</p>');
    expect(md('*Mind: Without an Owner*')).toContain('data-doc="mind"');
  });

  it('leaves other italics alone and ignores a quote of implausible length', () => {
    expect(md('*The Long Discourses*, ch. 3')).toBe('<p><em>The Long Discourses</em>, ch. 3</p>');
    expect(md('*Before You Sit*, “ab”')).toBe(`<p>${guide('before-you-sit', 0, 0, '<em>Before You Sit</em>')}, “ab”</p>`);
    expect(md('**Before You Sit**')).toBe('<p><strong>Before You Sit</strong></p>');
  });

  it('takes the block, and without a chapter the place, from the answer’s sources', () => {
    const sources = [
      { kind: 'sutta', id: 'mn10', chapter: 0, block: 3 },
      { kind: 'doc', id: 'before-you-sit', chapter: 4, block: 9 },
      { kind: 'doc', id: 'before-you-sit', chapter: 5, block: 2 },
    ];
    expect(md('*Before You Sit*, ch. 4', { sources })).toContain('data-chapter="5" data-block="2"');
    expect(md('*Before You Sit*', { sources })).toContain('data-chapter="4" data-block="9"');
    expect(md('*Before You Sit*, ch. 1', { sources })).toContain('data-chapter="2" data-block="0"');
  });
});

describe('chapterFor', () => {
  it.each([
    [['x', '3 — Beginning'], 'ch. 3', 1],
    [['x', '12. Twelve', '2. Two'], 'ch. 2', 2],
    [['x', 'Chapter 3. Beginning'], 'chapter 3', 1],
    [['x', 'Chapter 3: Beginning'], '§ 3', 1],
    [['x', 'Appendix—C Tables'], 'appendix c', 1],
    [['x', 'Part IV. End', 'Part I. Start'], 'part i', 2],
    [['x', '3. Beginning'], '“be”', 0],
    [['x', '3. Beginning'], '', 0],
  ])('%j %s → %i', (chapters, locator, chapter) => {
    expect(chapterFor(chapters, locator)).toBe(chapter);
  });
});
