import { describe, expect, it } from 'vitest';
import { checkSummary, markAnswer } from './answer-check';
import { renderMarkdown } from './markdown';
import type { AnswerCheck, QuoteCheck } from './types';

const ctx = { cites: new Map<string, string | null>([['MN 10', 'mn10'], ['SN 56.11', 'sn56.11']]), docs: [] };
const render = (md: string) => renderMarkdown(md, ctx);
const quote = (text: string, found: boolean, suttaId = 'mn10', blockId = 'mn10:3'): QuoteCheck => ({ text, suttaId, found, blockId });
const check = (quotes: QuoteCheck[], refs: AnswerCheck['refs'] = []): AnswerCheck => ({ quotes, refs });
const plain = (html: string) => html.replace(/<[^>]+>/g, '');

describe('markAnswer', () => {
  it('links a found quotation to its place and marks one not found, leaving the words as they were', () => {
    const md =
      'The Buddha says “there is this one path, mendicants” (MN 10).\n\n' +
      '> Form is like a *lump* of foam.\n\nSN 56.11';
    const html = render(md);
    const out = markAnswer(html, check([quote('there is this one path, mendicants', true), quote('Form is like a lump of foam', false, 'sn56.11')]));
    expect(plain(out)).toBe(plain(html));
    expect(out).toContain(
      '“<span class="dv-quote dv-quote-found" data-id="mn10" data-block-id="mn10:3" role="link" tabindex="0" ' +
        'title="Found in MN 10 — open it at this place">there is this one path, mendicants</span>”',
    );
    // A quotation across emphasis is marked piece by piece around the tags; only its
    // first piece is a tab stop.
    expect(out).toContain('<blockquote><p><span class="dv-quote dv-quote-unfound" title="Not found in SN 56.11 as quoted');
    expect(out).toMatch(/<em><span class="dv-quote dv-quote-unfound"[^>]*>lump<\/span><\/em>/);
    // The reference links are left alone.
    expect(out).toContain('data-id="mn10" href="#"');
  });

  it.each([
    ['straight quotes and a line break in the answer', 'He said "the mind\nis luminous" once.', 'the mind is luminous'],
    ['diacritics and case', 'It is “Nibbāna, the Highest”.', 'nibbana, the highest'],
    ['an ellipsis written the same on both sides', '“Mendicants, … all is burning.”', 'Mendicants, ... all is burning.'],
    ['an escaped ampersand and angle bracket', '“this & that < other”', 'this & that < other'],
  ])('finds the quotation despite %s', (_, md, text) => {
    const out = markAnswer(render(md), check([quote(text, true)]));
    expect(out).toContain('dv-quote-found');
  });

  it('marks a repeated quotation at its second place when the first is taken, and never inside code or links', () => {
    const html = render('“all is burning” and again “all is burning”');
    const out = markAnswer(html, check([quote('all is burning', true), quote('all is burning', false)]));
    expect(out.indexOf('dv-quote-found')).toBeLessThan(out.indexOf('dv-quote-unfound'));
    const code = render('`all is burning` [all is burning](https://x.org)');
    expect(markAnswer(code, check([quote('all is burning', true)]))).toBe(code);
  });

  it('marks references that are not in the library, whole ones only', () => {
    const html = render('See MN 200, and MN 2000 or MN 200.5; MN 200 again.');
    const out = markAnswer(html, check([], [{ label: 'MN 200', suttaId: '', inLibrary: false }, { label: 'MN 10', suttaId: 'mn10', inLibrary: true }]));
    expect(out.match(/dv-ref-missing/g)).toHaveLength(2);
    expect(out).toContain('<span class="dv-ref-missing" title="MN 200 is not in the library">MN 200</span>,');
    expect(out).toContain('MN 2000 or MN 200.5');
  });

  it('escapes what it writes into attributes and ignores quotations too short to place', () => {
    const html = render('“one path”');
    const out = markAnswer(html, check([quote('one path', true, 'x" onclick="y', 'b"<')]));
    expect(out).toContain('data-id="x&quot; onclick=&quot;y" data-block-id="b&quot;&lt;"');
    expect(markAnswer(html, check([quote('one', true)]))).toBe(html);
    expect(markAnswer(html, null)).toBe(html);
  });

  it('marks a guide citation whose chapter is not in the library as a missing reference, and links a quotation found in a guide chapter', () => {
    const docs = [{ id: 'before-you-sit', title: 'Before You Sit', chapters: ['Before You Sit', 'Contents', '3. Beginning with the breath'] }];
    const html = renderMarkdown(
      '“let the breath come and go” (*Before You Sit*, ch. 3), but not *Before You Sit*, ch. 9, nor *The Heart of Sitting*, ch. 2.',
      { cites: new Map(), docs },
    );
    const guides = [
      { label: 'Before You Sit, ch. 3', docId: 'before-you-sit', chapter: 2, inLibrary: true },
      { label: 'Before You Sit, ch. 9', docId: '', chapter: -1, inLibrary: false },
      { label: 'The Heart of Sitting, ch. 2', docId: '', chapter: -1, inLibrary: false },
    ];
    const found: QuoteCheck = { text: 'let the breath come and go', suttaId: '', found: true, blockId: 'b', docId: 'before-you-sit', chapter: 2, block: 4 };
    const out = markAnswer(html, { quotes: [found], refs: [], guides });
    expect(plain(out)).toBe(plain(html));
    expect(out).toContain(
      '<span class="dv-quote dv-quote-found" data-doc="before-you-sit" data-chapter="2" data-block="4" role="link" tabindex="0" ' +
        'title="Found in Before You Sit, ch. 3 — open it at this place">let the breath come and go</span>',
    );
    // The held chapter stays a link; the missing ones are plain text, marked.
    expect(out.match(/dv-cite-doc/g)).toHaveLength(1);
    for (const label of ['Before You Sit, ch. 9', 'The Heart of Sitting, ch. 2']) {
      const [title, locator] = label.split(', ');
      const mark = `<span class="dv-ref-missing" title="${label} is not in the library">`;
      expect(out).toContain(`<em>${mark}${title}</span></em>${mark}, ${locator}</span>`);
    }
    expect(checkSummary({ quotes: [found], refs: [], guides })).toBe(
      'One quotation found in the guides · Before You Sit, ch. 9, The Heart of Sitting, ch. 2 are not in the library',
    );
  });

  it('leaves a quotation it cannot find in the answer unmarked', () => {
    const html = render('Nothing quoted here.');
    expect(markAnswer(html, check([quote('an invented line', false)]))).toBe(html);
  });
});

describe('checkSummary', () => {
  it.each([
    [check([]), ''],
    [check([quote('a b c d', true)]), 'One quotation found in the discourses'],
    [
      check([quote('a', true), quote('b', false), quote('c', false, '')], [{ label: 'MN 200', suttaId: '', inLibrary: false }]),
      'One quotation found in the discourses · 2 quotations not found in what they cite · MN 200 is not in the library',
    ],
    [check([], [{ label: 'MN 200', suttaId: '', inLibrary: false }, { label: 'DN 40', suttaId: '', inLibrary: false }]), 'MN 200, DN 40 are not in the library'],
  ])('%#', (c, line) => {
    expect(checkSummary(c)).toBe(line);
  });
});
