// Matching typed text against names and terms without regard to case or diacritics.

/** Lower-cases and strips diacritics: "Ānāpānasati" -> "anapanasati". */
export function plain(s: string): string {
  return s.normalize('NFD').replace(/\p{M}+/gu, '').toLowerCase();
}

/** True when every word of the query appears in one of the fields. */
export function matches(query: string, ...fields: string[]): boolean {
  const words = plain(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const hay = fields.map(plain).join(' \u0000 ');
  return words.every((w) => hay.includes(w));
}

/** Consecutive items with the same key, as groups in the order received. */
export function groupRuns<T>(items: readonly T[], key: (t: T) => string): { name: string; items: T[] }[] {
  const out: { name: string; items: T[] }[] = [];
  for (const it of items) {
    const k = key(it);
    const last = out[out.length - 1];
    if (last && last.name === k) last.items.push(it);
    else out.push({ name: k, items: [it] });
  }
  return out;
}
