// The ladders guide read as a chart: its programmes and families are taken from the guide's
// own sections (name, body and entries), and the chart's data adds what a drawing needs
// (short names, dates, the view served and the periods of practice).
import type { GuideText } from './resolve';

export interface Period {
  from: number;
  to: number;
  /** Practised without a break over the period (drawn solid), or not (drawn broken). */
  continuous: boolean;
}

export interface ProgrammeChart {
  short: string;
  /** When it is first found, as text. */
  first: string;
  /** The view of the person and the goal it serves, in a few words. */
  view: string;
  periods: Period[];
}

export interface Tradition {
  id: string;
  name: string;
  colour: string;
}

export interface Architecture {
  id: string;
  name: string;
}

export interface LaddersModule {
  doc: string;
  traditions: Tradition[];
  architectures: Architecture[];
  programmes: Record<string, ProgrammeChart>;
  familyColours: string[];
}

export interface Programme extends ProgrammeChart {
  id: string;
  name: string;
  tradition: string;
  /** The architecture's letter. */
  type: string;
  chapter: number;
  /** The block of the programme's heading, and the blocks of its description. */
  block: number;
  body: number[];
  attested: string;
  sources: string;
  practice: string;
  span: string;
  metaphysics: string;
  kin: string;
}

export interface Family {
  id: string;
  name: string;
  chapter: number;
  block: number;
  body: number[];
  members: string[];
}

const programmeHead = /^([BMTJH]\d{1,2}) — (.+)$/;
const familyHead = /^(F\d) — (.+)$/;
const architectureHead = /^([TLAMICS]) — (.+)$/;
const idPattern = /\b([BMTJH]\d{1,2})\b/g;

const fields: Record<string, keyof Programme> = {
  'Architecture: ': 'type',
  'Attested: ': 'attested',
  'Sources: ': 'sources',
  'In practice: ': 'practice',
  'Practised: ': 'span',
  'Metaphysics: ': 'metaphysics',
  'Kin: ': 'kin',
};

/** Is this block of the guide a heading? The built guide marks them; the source text does not. */
type Heading = (chapter: number, block: number) => boolean;

/**
 * The programmes, families and architecture glosses of the guide. A programme's section runs
 * from its heading to the next heading; its entries are the lines that begin with the
 * entries' names, and the blocks before them are its body.
 */
export function readLadders(doc: GuideText, chart: LaddersModule, isHeading?: Heading) {
  const programmes: Programme[] = [];
  const families: Family[] = [];
  const glosses: Record<string, string> = {};
  doc.chapters.forEach((c, ci) => {
    c.blocks.forEach((b, bi) => {
      const text = b.text.trim();
      const heading = isHeading ? isHeading(ci, bi) : true;
      if (!heading) return;
      let m = programmeHead.exec(text);
      if (m) {
        const extra = chart.programmes[m[1]];
        if (!extra) return;
        const p: Programme = {
          ...extra, id: m[1], name: m[2], tradition: m[1][0], type: '', chapter: ci, block: bi, body: [],
          attested: '', sources: '', practice: '', span: '', metaphysics: '', kin: '',
        };
        for (let j = bi + 1; j < c.blocks.length; j++) {
          const t = c.blocks[j].text.trim();
          if (programmeHead.test(t) || familyHead.test(t) || (isHeading && isHeading(ci, j))) break;
          const key = Object.keys(fields).find((f) => t.startsWith(f));
          if (key) {
            const value = t.slice(key.length).trim();
            (p as unknown as Record<string, string>)[fields[key]] = key === 'Architecture: ' ? value.charAt(0) : value;
          } else if (!p.attested) p.body.push(j);
        }
        programmes.push(p);
        return;
      }
      m = familyHead.exec(text);
      if (m) {
        const f: Family = { id: m[1], name: m[2], chapter: ci, block: bi, body: [], members: [] };
        for (let j = bi + 1; j < c.blocks.length; j++) {
          const t = c.blocks[j].text.trim();
          if (familyHead.test(t) || (isHeading && isHeading(ci, j))) break;
          if (t.startsWith('Members: ')) f.members = [...t.matchAll(idPattern)].map((x) => x[1]);
          else f.body.push(j);
        }
        families.push(f);
        return;
      }
      m = architectureHead.exec(text);
      if (m && !glosses[m[1]]) glosses[m[1]] = c.blocks[bi + 1]?.text.trim() ?? '';
    });
  });
  return { programmes, families, glosses };
}

/** Kin ties from the ids each programme's kin entry names: each unordered pair once. */
export function kinTies(programmes: Programme[]): [string, string][] {
  const known = new Set(programmes.map((p) => p.id));
  const seen = new Set<string>();
  const out: [string, string][] = [];
  for (const p of programmes) {
    for (const [, id] of p.kin.matchAll(idPattern)) {
      if (id === p.id || !known.has(id)) continue;
      const key = [p.id, id].sort().join('|');
      if (seen.has(key)) continue;
      seen.add(key);
      out.push([p.id, id]);
    }
  }
  return out;
}

export const yearText = (y: number) => (y < 0 ? `${-y} BCE` : y === 0 ? '1 CE' : `${y}`);

/** Finds programmes by id, name or short name, folded; names that start with the query first. */
export function findProgrammes(list: Programme[], query: string, fold: (s: string) => string): Programme[] {
  const q = fold(query.trim());
  if (!q) return [];
  const hits = list.filter((p) => fold(`${p.id} ${p.name} ${p.short}`).includes(q));
  const starts = (p: Programme) => fold(p.name).startsWith(q) || fold(p.short).startsWith(q) || fold(p.id) === q;
  return [...hits.filter(starts), ...hits.filter((p) => !starts(p))];
}
