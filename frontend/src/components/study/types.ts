// The shape of a guide's map data: concepts, the drawings (lenses) that place them, and
// the reading links that lead back into the guide.

export type TieKind = 'flow' | 'cond' | 'cut' | 'same' | 'drive' | 'both';

export interface Kind {
  id: string;
  label: string;
  colour: string;
}

/** A place in the guide: a chapter (number, or the start of its title) and a block's first words. */
export interface ReadLink {
  chapter: number | string;
  starts: string;
  /** A reading from the scholarship the guide reports, not the guide's own argument. */
  aside?: boolean;
}

export interface Concept {
  id: string;
  label: string;
  sub?: string;
  kind: string;
  gloss: string;
  read: ReadLink[];
}

export interface Place {
  id: string;
  concept: string;
  x: number;
  y: number;
  label?: string;
  under?: boolean;
}

/** An end may be a place id or "a>b", the midpoint between two places. */
export interface Tie {
  a: string;
  b: string;
  kind: TieKind;
  note?: string;
}

export interface Region {
  label: string;
  members: string[];
  kind: string;
}

export interface Caption {
  x: number;
  y: number;
  text: string;
  anchor?: 'start' | 'middle' | 'end';
}

export interface Lens {
  id: string;
  label: string;
  hint: string;
  about: string;
  places: Place[];
  ties: Tie[];
  regions: Region[];
  captions?: Caption[];
}

export interface MapModule {
  doc: string;
  kinds: Kind[];
  concepts: Concept[];
  lenses: Lens[];
  legend: Partial<Record<TieKind, string>>;
  aside?: string;
}

/** The tie kinds' labels where a module does not give its own. */
export const defaultLegend: Record<TieKind, string> = {
  flow: 'leads to',
  cond: 'supports',
  cut: 'limits or answers',
  same: 'belongs with',
  drive: 'drives',
  both: 'works both ways',
};
