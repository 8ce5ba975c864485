// Marks, in a rendered answer, what the program's check of that answer found: each
// quotation it found in the discourse or guide chapter it cites (a link to that place),
// each quotation it did not find there, and each discourse reference or guide citation
// that is not in the library.
//
// It works on the renderer's HTML, whose tags this code's own renderer wrote and whose
// text is escaped; it only wraps runs of that text in spans of its own, with escaped
// attributes, and never touches code, tags or links.
import type { AnswerCheck } from './types';

interface TextRun {
  /** Where the run's text starts and ends in the HTML. */
  start: number;
  end: number;
  /** The run's characters as read, each with its offset in the HTML. */
  chars: { c: string; at: number; len: number }[];
  /** Inside a link or code: never marked. */
  fixed: boolean;
}

const ENTITY = /^&(amp|lt|gt|quot|#39|#x27|nbsp);/;
const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'", '#x27': "'", nbsp: '\u00a0' };

function runsOf(html: string): TextRun[] {
  const runs: TextRun[] = [];
  let link = 0;
  let code = 0;
  let i = 0;
  while (i < html.length) {
    if (html[i] === '<') {
      const close = html.indexOf('>', i);
      const tag = html.slice(i, close < 0 ? html.length : close + 1);
      const name = /^<\/?([a-z0-9]+)/i.exec(tag)?.[1]?.toLowerCase() ?? '';
      const ending = tag.startsWith('</');
      if (name === 'a') link += ending ? -1 : 1;
      if (name === 'code' || name === 'pre') code += ending ? -1 : 1;
      i += tag.length;
      continue;
    }
    const run: TextRun = { start: i, end: i, chars: [], fixed: link > 0 || code > 0 };
    while (i < html.length && html[i] !== '<') {
      const ent = html[i] === '&' ? ENTITY.exec(html.slice(i, i + 8)) : null;
      if (ent) {
        run.chars.push({ c: ENTITIES[ent[1]], at: i, len: ent[0].length });
        i += ent[0].length;
      } else {
        const cp = html.codePointAt(i)!;
        const len = cp > 0xffff ? 2 : 1;
        run.chars.push({ c: html.slice(i, i + len), at: i, len });
        i += len;
      }
    }
    run.end = i;
    runs.push(run);
  }
  return runs;
}

/** Letters and digits only, lower case, without diacritics: what a quotation is matched on. */
export function quoteKey(s: string): string {
  return s
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '');
}

interface Mark {
  /** Range in the flat text (the runs' characters one after another). */
  from: number;
  to: number;
  open: (first: boolean) => string;
}

/** Escapes a value for an attribute written in double quotes. */
const attr = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const ABBREV: Record<string, string> = {
  dn: 'DN', mn: 'MN', sn: 'SN', an: 'AN', dhp: 'Dhp', ud: 'Ud', iti: 'Iti', snp: 'Snp', thag: 'Thag', thig: 'Thig', kp: 'Kp',
};

/** A discourse id written as a reference: "sn56.11" → "SN 56.11", "dhp179-196" → "Dhp 179–196". */
export function labelForId(id: string): string {
  const m = /^([a-z]+)(\d.*)$/.exec(id);
  if (!m || !ABBREV[m[1]]) return id;
  return `${ABBREV[m[1]]} ${m[2].replace('-', '–')}`;
}

export interface MarkWords {
  /** The reference to show for a discourse id (the answer's own label where it has one). */
  labelOf?: (suttaId: string) => string;
}

/** The tooltip of a quotation mark. */
export function quoteTitle(found: boolean, label: string): string {
  if (found) return `Found in ${label} — open it at this place`;
  return label
    ? `Not found in ${label} as quoted — the wording may be the companion’s own`
    : 'Not found in the library as quoted — the wording may be the companion’s own';
}

export const missingTitle = (label: string) => `${label} is not in the library`;

/** The plain text of a piece of the renderer's HTML. */
const textOf = (html: string) =>
  html.replace(/<[^>]*>/g, '').replace(/&(amp|lt|gt|quot|#39|#x27|nbsp);/g, (_, e: string) => ENTITIES[e]);

/**
 * The renderer links a guide citation to the guide's opening when it cannot find the
 * chapter; a citation the check found missing is made plain text again, to be marked as
 * missing like a discourse reference.
 */
function unlinkGuides(html: string, missing: Set<string>): string {
  return html.replace(/<a class="dv-cite dv-cite-doc"[^>]*>([\s\S]*?)<\/a>/g, (link, inner: string) =>
    missing.has(textOf(inner)) ? inner : link,
  );
}

/** The answer's HTML with the check's findings marked. */
export function markAnswer(html: string, check: AnswerCheck | null | undefined, words: MarkWords = {}): string {
  const guides = check?.guides ?? [];
  if (!check || (check.quotes.length === 0 && [...check.refs, ...guides].every((r) => r.inLibrary))) return html;
  const missingGuides = new Set(guides.filter((g) => !g.inLibrary && g.label).map((g) => g.label));
  if (missingGuides.size) html = unlinkGuides(html, missingGuides);
  const runs = runsOf(html);
  // The flat text and, for each of its characters, its run; only markable runs count.
  const flat: { c: string; run: number; k: number }[] = [];
  runs.forEach((r, ri) => r.chars.forEach((ch, k) => flat.push({ c: ch.c, run: ri, k })));
  const labelOf = (id: string) =>
    check.refs.find((r) => r.suttaId === id && r.label)?.label ?? words.labelOf?.(id) ?? labelForId(id);
  const guideLabel = (docId: string, chapter: number | undefined) =>
    guides.find((g) => g.docId === docId && g.chapter === chapter)?.label ?? '';

  const marks: Mark[] = [];

  // Quotations: matched on letters and digits alone, so that emphasis, line breaks,
  // curly or straight quotes and ellipses written the same way on both sides agree.
  const key: string[] = [];
  const keyAt: number[] = [];
  flat.forEach((f, i) => {
    if (runs[f.run].fixed) {
      key.push('\u0000');  // a link or code parts what is on either side
      keyAt.push(i);
      return;
    }
    for (const c of quoteKey(f.c)) {
      key.push(c);
      keyAt.push(i);
    }
  });
  const keyText = key.join('');
  let from = 0;
  for (const q of check.quotes) {
    const want = quoteKey(q.text);
    if (want.length < 4) continue;
    let at = keyText.indexOf(want, from);
    if (at < 0) at = keyText.indexOf(want);
    if (at < 0) continue;
    from = at + want.length;
    const label = q.docId ? guideLabel(q.docId, q.chapter) : q.suttaId ? labelOf(q.suttaId) : '';
    const title = attr(quoteTitle(q.found, label));
    const place = q.docId
      ? `data-doc="${attr(q.docId)}" data-chapter="${q.chapter ?? 0}" data-block="${Math.max(0, q.block ?? 0)}"`
      : `data-id="${attr(q.suttaId)}" data-block-id="${attr(q.blockId ?? '')}"`;
    marks.push({
      from: keyAt[at],
      to: keyAt[at + want.length - 1] + 1,
      open: q.found && (q.suttaId || q.docId)
        ? (first) => `<span class="dv-quote dv-quote-found" ${place} role="link" tabindex="${first ? 0 : -1}" title="${title}">`
        : () => `<span class="dv-quote dv-quote-unfound" title="${title}">`,
    });
  }

  // References and guide citations not in the library: every whole occurrence outside
  // links and code.
  const flatText = flat.map((f) => f.c).join('');
  for (const r of [...check.refs, ...guides]) {
    if (r.inLibrary || !r.label) continue;
    for (let at = flatText.indexOf(r.label); at >= 0; at = flatText.indexOf(r.label, at + 1)) {
      const end = at + r.label.length;
      const before = flatText[at - 1] ?? ' ';
      const after = flatText.slice(end, end + 2);
      if (/[\p{L}\p{N}]/u.test(before) || /^\d|^[.:]\d/.test(after)) continue;
      if (flat.slice(at, end).some((f) => runs[f.run].fixed)) continue;
      const title = attr(missingTitle(r.label));
      marks.push({ from: at, to: end, open: () => `<span class="dv-ref-missing" title="${title}">` });
    }
  }

  // Earlier marks win over ones that overlap them.
  marks.sort((a, b) => a.from - b.from || b.to - a.to);
  const kept: Mark[] = [];
  for (const m of marks) if (!kept.length || m.from >= kept[kept.length - 1].to) kept.push(m);
  if (!kept.length) return html;

  // Rebuild: each mark opens and closes around every markable piece of text it covers.
  let out = '';
  let pos = 0;
  let mi = 0;
  let flatAt = 0;
  const firstDone = new Set<Mark>();
  runs.forEach((run) => {
    out += html.slice(pos, run.start);
    pos = run.start;
    const runFlat = flatAt;
    flatAt += run.chars.length;
    if (run.fixed) return;
    for (let k = 0; k < run.chars.length; ) {
      while (mi < kept.length && kept[mi].to <= runFlat + k) mi++;
      const m = kept[mi];
      if (!m || m.from >= runFlat + run.chars.length) break;
      const s = Math.max(k, m.from - runFlat);
      const e = Math.min(run.chars.length, m.to - runFlat);
      const htmlS = run.chars[s].at;
      const htmlE = e < run.chars.length ? run.chars[e].at : run.end;
      out += html.slice(pos, htmlS) + m.open(!firstDone.has(m)) + html.slice(htmlS, htmlE) + '</span>';
      firstDone.add(m);
      pos = htmlE;
      k = e;
    }
  });
  return out + html.slice(pos);
}

/** A quiet line under an answer saying what its check found, or nothing when there is nothing to say. */
export function checkSummary(check: AnswerCheck | null | undefined): string {
  if (!check) return '';
  const found = check.quotes.filter((q) => q.found && q.suttaId).length;
  const inGuides = check.quotes.filter((q) => q.found && q.docId).length;
  const unfound = check.quotes.length - found - inGuides;
  const missing = [...new Set([...check.refs, ...(check.guides ?? [])].filter((r) => !r.inLibrary && r.label).map((r) => r.label))];
  const quotations = (n: number) => (n === 1 ? 'one quotation' : `${n} quotations`);
  const parts: string[] = [];
  if (found) parts.push(`${quotations(found)} found in the discourses`);
  if (inGuides) parts.push(`${quotations(inGuides)} found in the guides`);
  if (unfound) parts.push(`${quotations(unfound)} not found in what ${unfound === 1 ? 'it cites' : 'they cite'}`);
  if (missing.length) parts.push(`${missing.join(', ')} ${missing.length === 1 ? 'is' : 'are'} not in the library`);
  if (!parts.length) return '';
  const line = parts.join(' · ');
  return line[0].toUpperCase() + line.slice(1);
}
