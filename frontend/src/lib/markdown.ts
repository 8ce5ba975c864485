// The answer renderer: the companion's Markdown turned into HTML, with discourse
// references and study-guide titles made into links the reader can open.
//
// Everything is escaped before any rule runs, and the only markup in the result is
// markup this file writes, so the model's text can never inject HTML. Pieces that are
// finished (code, links, citations, emphasis) are parked behind private-use
// placeholders so later rules neither see nor break them.

export interface GuideRef {
  id: string;
  title: string;
  /** Chapter titles in order; chapter 0 is the title page. */
  chapters: string[];
}

/** A cited passage of the answer, as the turn carries it. */
export interface SourceRef {
  kind: string;
  id: string;
  chapter: number;
  block: number;
}

export interface MarkdownContext {
  /** Reference text → discourse id, or null when it does not resolve. */
  cites: Map<string, string | null>;
  docs: GuideRef[];
  /** The answer's sources; a guide link takes its block (and, without a chapter, its chapter) from them. */
  sources?: SourceRef[];
}

/**
 * A discourse reference as the library writes them: a collection's abbreviation, one
 * optional point and one optional space, a number, and optionally a second number after a
 * point or a colon ("MN 10", "SN 22.59", "Dhp 183", "Snp 4.2"). Case counts ("mn 10" is
 * not one), and "Snp" is tried before "Sn". Which of these name a discourse of the
 * library the program says (`ResolveCitations`); the rest stay plain text.
 */
export const REFERENCE = /\b(?:DN|MN|SN|AN|Dhp|Ud|Iti|Snp|Sn|Thag|Thig|Kp)\.?[ \u00a0]?\d{1,4}(?:[.:]\d{1,4})?/g;

const OPEN = '\uE000';
const CLOSE = '\uE001';
const PARKED = /\uE000(\d+)\uE001/g;

const escapeHtml = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const unescapeHtml = (s: string) =>
  s.replace(/&quot;/g, '"').replace(/&gt;/g, '>').replace(/&lt;/g, '<').replace(/&amp;/g, '&');

/** For values from outside the text (ids), which are not escaped yet. */
const attr = (s: string) => escapeHtml(s).replace(/'/g, '&#39;');

const FENCE = /^\s*```/;
const INLINE_CODE = /`([^`\n]+)`/g;

/** The distinct discourse references of an answer, in order of first use; code is not read. */
export function referencesIn(text: string): string[] {
  const prose: string[] = [];
  let inFence = false;
  for (const line of text.replace(/\r\n?/g, '\n').split('\n')) {
    if (FENCE.test(line)) inFence = !inFence;
    else if (!inFence) prose.push(line.replace(INLINE_CODE, ' '));
  }
  const seen = new Set<string>();
  for (const m of prose.join('\n').matchAll(REFERENCE)) seen.add(m[0]);
  return [...seen];
}

/** Lower case, no diacritics, anything but letters and digits as single spaces. */
export function fold(s: string): string {
  return s
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

/**
 * The chapter a locator after a guide title points at, by the guide's chapter titles:
 * "ch. 8", "chapter 8" and "§8" find the title that begins with that number (or
 * "Chapter 8") followed by a point, colon or dash; "appendix A" the title beginning
 * "Appendix A" (a dash or colon may sit between); "part II" the one beginning "Part II";
 * anything else, quotes removed and folded, matches a title containing it or contained
 * in it. No match is chapter 0, the guide's opening.
 */
export function chapterFor(chapters: readonly string[], locator: string): number {
  const loc = locator.trim().replace(/^,\s*/, '');
  const find = (re: RegExp) => Math.max(0, chapters.findIndex((t) => re.test(t.trim())));
  let m: RegExpExecArray | null;
  if ((m = /^(?:ch\.?|chapter|§)\s*(\d{1,2})$/i.exec(loc))) {
    return find(new RegExp(`^(?:chapter\\s+)?0*${Number(m[1])}\\s*[.:\\-–—]`, 'i'));
  }
  if ((m = /^appendix\s+([a-z])$/i.exec(loc))) {
    return find(new RegExp(`^appendix\\s*[-–—:.]?\\s*${m[1]}(?![\\p{L}\\p{N}])`, 'iu'));
  }
  if ((m = /^part\s+([ivxlcdm]+)$/i.exec(loc))) {
    return find(new RegExp(`^part\\s+${m[1]}(?![\\p{L}\\p{N}])`, 'iu'));
  }
  const wanted = fold(loc.replace(/["“”‘’]/g, ''));
  if (wanted.length < 3) return 0;
  return Math.max(
    0,
    chapters.findIndex((t) => {
      const f = fold(t);
      // Compared without its number too, so a locator that quotes more than the
      // title still finds "3. The four truths".
      const bare = fold(t.replace(CHAPTER_NUMBER, ''));
      return f.includes(wanted) || [f, bare].some((x) => x.length > 6 && wanted.includes(x));
    }),
  );
}

/** The number or label a chapter title starts with: "3. ", "Chapter 3 — ", "Appendix A: ", "Part II. ". */
const CHAPTER_NUMBER = /^\s*(?:(?:chapter\s+)?\d{1,2}|part\s+[ivxlcdm]+|appendix\s+[a-z])\s*[.:\-–—]\s*/i;

const normTitle = (s: string) => s.replace(/[’‘]/g, "'").replace(/\s+/g, ' ').trim().toLowerCase();

/**
 * The guide an italic title names: its whole title, or the part before the colon when
 * that part is longer than 8 characters (so a short lead-in like "Mind:" cannot claim
 * every italic "mind"). A whole title wins over a lead-in.
 */
export function guideNamed(title: string, docs: readonly GuideRef[]): GuideRef | undefined {
  const t = normTitle(title);
  if (!t) return undefined;
  return (
    docs.find((d) => normTitle(d.title) === t) ??
    docs.find((d) => {
      const colon = d.title.indexOf(':');
      if (colon < 0) return false;
      const head = d.title.slice(0, colon).trim();
      return head.length > 8 && normTitle(head) === t;
    })
  );
}

// ---- inline ----

const ITALIC_STAR = String.raw`(?<!\*)\*(?![\s*])([^*\n]*?[^\s*])\*(?!\*)`;
const ITALIC_UNDER = String.raw`(?<![\p{L}\p{N}_])_(?![\s_])([^_\n]*?[^\s_])_(?![\p{L}\p{N}_])`;
const LOCATOR = String.raw`,[ \u00a0]?(?:(?:ch\.|chapter)[ \u00a0]?\d{1,2}\b|appendix[ \u00a0][A-Za-z]\b|part[ \u00a0][IVXLCDMivxlcdm]+\b|§[ \u00a0]?\d{1,2}\b|“[^”\n]{1,200}”|&quot;(?:(?!&quot;)[^\n]){1,200}?&quot;)`;
const GUIDE_TITLE = new RegExp(`(?:${ITALIC_STAR}|${ITALIC_UNDER})(${LOCATOR})?`, 'giu');

const LINK = /\[([^\]\n]+)\]\(((?:[^()\s\uE000\uE001]|\([^()\s\uE000\uE001]*\))+)\)/g;
// Only web and mail addresses become links; "javascript:", "data:", "file:" and
// anything else stay as the text they were written as.
const SAFE_URL = /^(?:https?:\/\/|mailto:)/i;

const BOLD_ITALIC = /\*\*\*(?!\s)(.+?)(?<!\s)\*\*\*/g;
const BOLD_STAR = /\*\*(?!\s)(.+?)(?<!\s)\*\*/g;
const BOLD_UNDER = /(?<![\p{L}\p{N}_])__(?!\s)(.+?)(?<!\s)__(?![\p{L}\p{N}_])/gu;
const ITALIC = [new RegExp(ITALIC_STAR, 'g'), new RegExp(ITALIC_UNDER, 'gu')];

const CITE_ATTRS = 'href="#" role="link" tabindex="0"';

class Inline {
  private parked: string[] = [];
  constructor(private ctx: MarkdownContext) {}

  private park(html: string): string {
    this.parked.push(html);
    return `${OPEN}${this.parked.length - 1}${CLOSE}`;
  }

  /** Puts the parked pieces back, including pieces parked inside other pieces. */
  restore(s: string): string {
    for (let i = 0; i < 8 && s.includes(OPEN); i++) s = s.replace(PARKED, (_, n) => this.parked[Number(n)] ?? '');
    return s;
  }

  /** Renders one escaped line or joined paragraph. */
  render(s: string): string {
    s = s.replace(INLINE_CODE, (_, code) => this.park(`<code>${code}</code>`));
    s = s.replace(LINK, (all, label: string, url: string) =>
      SAFE_URL.test(url)
        ? this.park(`<a href="${url}" target="_blank" rel="noopener">${this.emphasis(label)}</a>`)
        : all,
    );
    s = s.replace(GUIDE_TITLE, (all, star?: string, under?: string, locator?: string) =>
      this.guideLink(all, (star ?? under)!, locator),
    );
    s = s.replace(REFERENCE, (ref) => {
      const id = this.ctx.cites.get(ref);
      return id ? this.park(`<a class="dv-cite" data-id="${attr(id)}" ${CITE_ATTRS}>${ref}</a>`) : ref;
    });
    return this.restore(this.emphasis(s));
  }

  private emphasis(s: string): string {
    s = s.replace(BOLD_ITALIC, (_, t) => this.park(`<strong><em>${t}</em></strong>`));
    s = s.replace(BOLD_STAR, (_, t) => this.park(`<strong>${this.italics(t)}</strong>`));
    s = s.replace(BOLD_UNDER, (_, t) => this.park(`<strong>${this.italics(t)}</strong>`));
    return this.italics(s);
  }

  private italics(s: string): string {
    for (const re of ITALIC) s = s.replace(re, (_, t) => this.park(`<em>${t}</em>`));
    return s;
  }

  private guideLink(all: string, title: string, locator: string | undefined): string {
    const doc = guideNamed(unescapeHtml(title), this.ctx.docs);
    if (!doc) return all;
    let rest = '';
    if (locator) {
      const plain = unescapeHtml(locator).replace(/^,\s*/, '');
      const quoted = /^["“](.*)["”]$/s.exec(plain);
      // A quoted chapter title counts only at a plausible length; otherwise the quote
      // is ordinary text after a bare title link.
      if (quoted && (quoted[1].trim().length < 3 || quoted[1].trim().length > 90)) {
        rest = locator;
        locator = undefined;
      }
    }
    let chapter = locator ? chapterFor(doc.chapters, unescapeHtml(locator)) : 0;
    let block = 0;
    const cited = (this.ctx.sources ?? []).filter((s) => s.kind === 'doc' && s.id === doc.id);
    if (chapter === 0 && cited.length) ({ chapter, block } = cited[0]);
    else block = cited.find((s) => s.chapter === chapter)?.block ?? 0;
    const link =
      `<a class="dv-cite dv-cite-doc" data-doc="${attr(doc.id)}" data-chapter="${chapter}" data-block="${block}" ${CITE_ATTRS}>` +
      `<em>${title}</em>${locator ?? ''}</a>`;
    return this.park(link) + rest;
  }
}

// ---- blocks ----

const HEADING = /^\s{0,3}(#{1,6})\s+(.+?)(?:\s+#+)?\s*$/;
const RULE = /^\s{0,3}([-*_])(?:\s*\1){2,}\s*$/;
const QUOTE = /^\s{0,3}&gt;/;
const ITEM = /^(\s*)([-*+•]|\d{1,9}[.)])\s+(.*)$/;
const TABLE_SEP = /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)*\|?\s*$/;

const indentOf = (line: string) => line.replace(/\t/g, '    ').match(/^ */)![0].length;
const isBlank = (line: string) => !line.trim();

function isTableStart(lines: string[], i: number): boolean {
  const next = lines[i + 1];
  return lines[i].includes('|') && next !== undefined && next.includes('|') && TABLE_SEP.test(next);
}

function cells(row: string): string[] {
  let r = row.trim();
  if (r.startsWith('|')) r = r.slice(1);
  if (r.endsWith('|')) r = r.slice(0, -1);
  return r.split('|').map((c) => c.trim());
}

interface Item {
  text: string;
  sub: { ordered: boolean; start: number; items: string[] } | null;
}

function listHtml(ordered: boolean, start: number, items: string[]): string {
  const tag = ordered ? 'ol' : 'ul';
  const from = ordered && start !== 1 ? ` start="${start}"` : '';
  return `<${tag}${from}>${items.map((t) => `<li>${t}</li>`).join('')}</${tag}>`;
}

function renderBlocks(lines: string[], ctx: MarkdownContext): string[] {
  const out: string[] = [];
  const inline = (s: string) => new Inline(ctx).render(s);
  const startsBlock = (i: number) => {
    const l = lines[i];
    return FENCE.test(l) || HEADING.test(l) || RULE.test(l) || QUOTE.test(l) || ITEM.test(l) || isTableStart(lines, i);
  };

  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlank(line)) {
      i++;
      continue;
    }

    if (FENCE.test(line)) {
      // Code is shown exactly as written (escaped), untouched by the inline rules; an
      // unclosed fence runs to the end, as it does while an answer is still streaming.
      const indent = indentOf(line);
      const body: string[] = [];
      for (i++; i < lines.length && !FENCE.test(lines[i]); i++) {
        body.push(lines[i].replace(new RegExp(`^ {0,${indent}}`), ''));
      }
      i++;
      out.push(`<pre><code>${body.join('\n')}</code></pre>`);
      continue;
    }

    let m: RegExpExecArray | null;
    if ((m = HEADING.exec(line))) {
      const tag = m[1].length <= 3 ? 'h4' : 'h5';
      out.push(`<${tag}>${inline(m[2])}</${tag}>`);
      i++;
      continue;
    }

    if (RULE.test(line)) {
      out.push('<hr>');
      i++;
      continue;
    }

    if (QUOTE.test(line)) {
      const inner: string[] = [];
      while (i < lines.length) {
        if (QUOTE.test(lines[i])) {
          inner.push(lines[i].replace(/^\s{0,3}&gt; ?/, ''));
          i++;
          continue;
        }
        // Blank lines between quote lines belong to the quote.
        let j = i;
        while (j < lines.length && isBlank(lines[j])) j++;
        if (j > i && j < lines.length && QUOTE.test(lines[j])) {
          for (; i < j; i++) inner.push('');
          continue;
        }
        break;
      }
      out.push(`<blockquote>${renderBlocks(inner, ctx).join('\n')}</blockquote>`);
      continue;
    }

    if (isTableStart(lines, i)) {
      const head = cells(line);
      const align = cells(lines[i + 1]).map((c) =>
        c.startsWith(':') && c.endsWith(':') ? 'center' : c.endsWith(':') ? 'right' : '',
      );
      const cell = (tag: string, text: string, k: number) =>
        `<${tag}${align[k] ? ` style="text-align:${align[k]}"` : ''}>${inline(text)}</${tag}>`;
      const rows: string[] = [];
      for (i += 2; i < lines.length && !isBlank(lines[i]) && lines[i].includes('|'); i++) {
        const cs = cells(lines[i]);
        rows.push(`<tr>${head.map((_, k) => cell('td', cs[k] ?? '', k)).join('')}</tr>`);
      }
      const thead = `<thead><tr>${head.map((h, k) => cell('th', h, k)).join('')}</tr></thead>`;
      out.push(`<table>${thead}${rows.length ? `<tbody>${rows.join('')}</tbody>` : ''}</table>`);
      continue;
    }

    if ((m = ITEM.exec(line))) {
      const ordered = /\d/.test(m[2]);
      const start = ordered ? parseInt(m[2], 10) : 1;
      const items: Item[] = [];
      while (i < lines.length && !isBlank(lines[i])) {
        const l = lines[i];
        const im = ITEM.exec(l);
        const last = items[items.length - 1];
        if (last && indentOf(l) >= 2) {
          // Indented under an item: a nested item, or more of the item's text.
          if (im) {
            const subOrdered = /\d/.test(im[2]);
            last.sub ??= { ordered: subOrdered, start: subOrdered ? parseInt(im[2], 10) : 1, items: [] };
            last.sub.items.push(im[3].trim());
          } else if (last.sub) {
            last.sub.items[last.sub.items.length - 1] += ' ' + l.trim();
          } else {
            last.text += ' ' + l.trim();
          }
          i++;
          continue;
        }
        if (!im || /\d/.test(im[2]) !== ordered || RULE.test(l)) break;
        items.push({ text: im[3].trim(), sub: null });
        i++;
      }
      out.push(
        listHtml(
          ordered,
          start,
          items.map(
            (it) =>
              inline(it.text) + (it.sub ? listHtml(it.sub.ordered, it.sub.start, it.sub.items.map(inline)) : ''),
          ),
        ),
      );
      continue;
    }

    const para: string[] = [line.trim()];
    for (i++; i < lines.length && !isBlank(lines[i]) && !startsBlock(i); i++) para.push(lines[i].trim());
    out.push(`<p>${inline(para.join(' '))}</p>`);
  }
  return out;
}

/** The answer as HTML. */
export function renderMarkdown(text: string, ctx: MarkdownContext): string {
  const clean = (text ?? '').replace(/\r\n?/g, '\n').replace(/[\uE000\uE001]/g, '');
  return renderBlocks(escapeHtml(clean).split('\n'), ctx).join('\n');
}
