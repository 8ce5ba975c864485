// Finding a search's words again in the text it opened: which ranges of a block match,
// and which block best shows the passage. Matching ignores case and diacritics, like
// the search itself, and a word matches at the start of a word of the text ("medit"
// finds "meditation").

// Words too common to be worth marking, unless the query holds nothing else.
const COMMON = new Set(
  'a an and are as at be but by do for from has he her his i if in into is it its me my no not of on or our she so that the their them they this to was we were what when who with you your'.split(' '),
);

/**
 * The words of a query worth finding: two characters or more, without diacritics, and
 * without the common little words ("in", "the") when there are others.
 */
export function queryWords(query: string): string[] {
  const words = query
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w.length >= 2);
  const telling = words.filter((w) => !COMMON.has(w));
  return [...new Set(telling.length ? telling : words)];
}

/**
 * A text without diacritics, in lower case, with for each of its characters the offset
 * (UTF-16) of the character it came from, and the text's length at the end.
 */
function folded(text: string): { s: string; from: number[] } {
  let s = '';
  const from: number[] = [];
  for (let i = 0; i < text.length; ) {
    const cp = text.codePointAt(i)!;
    const ch = String.fromCodePoint(cp);
    const plain = ch.normalize('NFD').replace(/\p{M}+/gu, '').toLowerCase();
    for (let k = 0; k < plain.length; k++) from.push(i);
    s += plain;
    i += ch.length;
  }
  from.push(text.length);
  return { s, from };
}

const wordChar = /[\p{L}\p{N}]/u;

/**
 * The ranges of `text` where a word of the query starts a word, in order, not
 * overlapping. Words of three letters or fewer match only whole words ("in" is not
 * marked inside "insistence").
 */
export function findRanges(text: string, words: readonly string[]): { start: number; end: number }[] {
  if (!text || words.length === 0) return [];
  const { s, from } = folded(text);
  const found: { start: number; end: number }[] = [];
  for (const w of words) {
    for (let at = s.indexOf(w); at >= 0; at = s.indexOf(w, at + 1)) {
      if (at > 0 && wordChar.test(s[at - 1])) continue;
      if (w.length <= 3 && at + w.length < s.length && wordChar.test(s[at + w.length])) continue;
      found.push({ start: from[at], end: from[at + w.length] });
    }
  }
  found.sort((a, b) => a.start - b.start || b.end - a.end);
  const out: { start: number; end: number }[] = [];
  for (const r of found) {
    const last = out[out.length - 1];
    if (last && r.start < last.end) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  return out;
}

/**
 * The block that shows the passage a search found: the one holding the most of the
 * query's words, and among those the nearest to the position the search gave. Without a
 * block holding any of them, the given position stands.
 */
export function bestBlock(texts: readonly string[], words: readonly string[], near: number): number {
  let best = near;
  let bestScore = 0;
  texts.forEach((t, i) => {
    if (!t) return;
    const score = words.filter((w) => findRanges(t, [w]).length > 0).length;
    if (score > bestScore || (score === bestScore && score > 0 && Math.abs(i - near) < Math.abs(best - near))) {
      best = i;
      bestScore = score;
    }
  });
  return best;
}

/**
 * The collection and number of a query written as a reference ("MN 10", "sn 12.2",
 * "Dhp 5"), when its letters name one of the library's collections; otherwise null.
 */
export function referenceIn(query: string, collections: readonly { id: string; abbrev: string }[]): string | null {
  const m = /^\s*([\p{L}]+)\s*(\d+(?:[.:-]\d+)*)\s*$/u.exec(query);
  if (!m) return null;
  const letters = m[1].toLowerCase();
  const c = collections.find((x) => x.id === letters || x.abbrev.toLowerCase() === letters);
  return c ? `${c.abbrev} ${m[2]}` : null;
}
