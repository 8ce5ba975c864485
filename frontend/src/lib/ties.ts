// The ties between the people of the library, drawn in the people tab. The data ships with
// the interface and is loaded the first time it is needed.
import type { Person } from './types';

export interface TieKind {
  id: string;
  label: string;
}

interface BuddhaTie {
  person: string;
  kind: string;
  role: string;
  buddhaRole: string;
  later: boolean;
}

interface PairTie {
  a: string;
  b: string;
  kind: string;
  aRole: string;
  bRole: string;
  note: string;
  sources: string[];
  later: boolean;
}

export interface TieData {
  kinds: TieKind[];
  buddha: BuddhaTie[];
  ties: PairTie[];
  short: Record<string, string>;
}

/** One tie as seen from one person: who is on the other end, and what they are to each other. */
export interface PersonTie {
  kind: string;
  other: string;
  otherRole: string;
  ownRole: string;
  note: string;
  sources: string[];
  later: boolean;
}

let data: Promise<TieData> | null = null;

export function loadTies(): Promise<TieData> {
  data ??= import('../data/ties.json').then((m) => m.default as TieData);
  return data;
}

/**
 * The ties of one person, sorted by kind and then by the other person's place in the
 * library; ties with people not in the library are left out.
 */
export function tiesOf(d: TieData, id: string, people: Person[]): PersonTie[] {
  const order = new Map(people.map((p, i) => [p.id, i]));
  const out: PersonTie[] = [];
  for (const t of d.buddha) {
    if (!order.has(t.person) || !order.has('buddha')) continue;
    if (t.person === id)
      out.push({ kind: t.kind, other: 'buddha', otherRole: t.buddhaRole, ownRole: t.role, note: '', sources: [], later: t.later });
    else if (id === 'buddha')
      out.push({ kind: t.kind, other: t.person, otherRole: t.role, ownRole: t.buddhaRole, note: '', sources: [], later: t.later });
  }
  for (const t of d.ties) {
    if (!order.has(t.a) || !order.has(t.b)) continue;
    if (t.a === id) out.push({ kind: t.kind, other: t.b, otherRole: t.bRole, ownRole: t.aRole, note: t.note, sources: t.sources, later: t.later });
    else if (t.b === id) out.push({ kind: t.kind, other: t.a, otherRole: t.aRole, ownRole: t.bRole, note: t.note, sources: t.sources, later: t.later });
  }
  const kindRank = new Map(d.kinds.map((k, i) => [k.id, i]));
  return out.sort(
    (x, y) => (kindRank.get(x.kind) ?? 99) - (kindRank.get(y.kind) ?? 99) || order.get(x.other)! - order.get(y.other)!,
  );
}
