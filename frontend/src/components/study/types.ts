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
  /** The Pali word, shown with the concept in the panel. */
  pali?: string;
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
  /** In a lens with versions: drawn only in these versions, or in all but these. */
  only?: string[];
  not?: string[];
}

/** One version of a chain drawn in a lens (the ties say which versions they belong to). */
export interface ChainVersion {
  id: string;
  label: string;
  hint: string;
  note: string;
  read?: ReadLink;
}

/** A labelled, coloured stretch of a ring, from one place to another going clockwise. */
export interface Stretch {
  from: string;
  to: string;
  label: string;
  colour: string;
}

/** A way of reading a ring of places, laid over it as coloured stretches. */
export interface Overlay {
  id: string;
  label: string;
  about: string;
  stretches: Stretch[];
  read?: ReadLink;
}

/** The circle on which a lens stands its places. */
export interface Ring {
  cx: number;
  cy: number;
  r: number;
}

/** A group of places outlined by the convex hull of their positions. */
export interface Hull {
  label: string;
  members: string[];
  kind: string;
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
  hulls?: Hull[];
  ring?: Ring;
  versions?: ChainVersion[];
  overlays?: Overlay[];
}

export interface MapModule {
  doc: string;
  kinds: Kind[];
  concepts: Concept[];
  lenses: Lens[];
  legend: Partial<Record<TieKind, string>>;
  aside?: string;
  /** The search field's placeholder; by default "Find in the drawings…". */
  finder?: string;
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
