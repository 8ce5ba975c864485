// The records the program hands to the interface, with the keys it sends.

export interface Settings {
  theme: 'dark' | 'light' | 'system';
  fontSize: number;
  measure: number;
}

export interface CorpusInfo {
  suttas: number;
  documents: number;
  people: number;
  terms: number;
  passages: number;
}

export interface Group {
  id: string;
  name: string;
  count: number;
}

export interface Collection {
  id: string;
  abbrev: string;
  name: string;
  pali: string;
  blurb: string;
  count: number;
  groups: Group[];
}

export interface SuttaMeta {
  id: string;
  col: string;
  label: string;
  title: string;
  pali: string;
  group: string;
}

// The text records (blocks, spans, marks, targets) live with the block renderer.
import type { Block } from './blocks';
export type { Block, Look, Mark, Span, Target } from './blocks';

export interface SuttaView extends SuttaMeta {
  collection: string;
  groupName: string;
  blocks: Block[];
  prev: string;
  next: string;
}

export interface DocMeta {
  id: string;
  title: string;
  blurb: string;
  shelf: string;
  chapters: string[];
  words: number;
}

export interface DocFont {
  family?: string;
  kind: 'serif' | 'sans';
}

export interface DocChapter {
  title: string;
  blocks: Block[];
}

/** A face of a guide's own font, shipped with the interface. */
export interface FontFace {
  family: string;
  file: string;
  weight: number;
  italic?: boolean;
  range?: string;
}

export interface Doc {
  id: string;
  title: string;
  blurb: string;
  shelf: string;
  file: string;
  font?: DocFont;
  fonts?: FontFace[];
  chapters: DocChapter[];
}

export interface Person {
  id: string;
  name: string;
  aka: string[];
  role: string;
  group: string;
  summary: string;
  body: string;
  suttas: string[];
}

export interface PersonView extends Person {
  related: SuttaMeta[];
}

export interface TermMeta {
  id: string;
  term: string;
  gloss: string;
  group: string;
  short: string;
}

export interface TermView extends TermMeta {
  long: string;
  related: TermMeta[];
  suttas: SuttaMeta[];
}

export interface SearchHit {
  kind: 'sutta' | 'doc' | 'person' | 'term';
  id: string;
  label: string;
  title: string;
  chapter: number;
  block: number;
  snippet: string;
  score: number;
}

/** What a reader shows: a discourse, a guide (at a chapter and block), a person or an entry. */
export interface ReadingTarget {
  kind: 'sutta' | 'doc' | 'person' | 'term';
  id: string;
  chapter?: number;
  block?: number;
  /** The search that led here: its words are marked in the text. */
  find?: string;
}

export type View = 'chat' | 'journal' | 'sit' | 'library' | 'lexicon' | 'people';

/** The updater's status: the payload of "update:status" and the answer of the update operations. */
export interface UpdateStatus {
  current: string;
  dev: boolean;
  auto: boolean;
  checkedAt: string;
  latest: string;
  available: boolean;
  skipped: boolean;
  notes: string;
  page: string;
  publishedAt: string;
  installable: boolean;
  size: number;
  state: 'idle' | 'checking' | 'downloading' | 'ready' | 'installing' | 'error';
  progress: number;
  downloaded: number;
  error: string;
  /** The verified package once downloaded. */
  file: string;
  /** No permission prompt can be shown here: the package is installed by hand with manualCommand. */
  manual: boolean;
  manualCommand: string;
}
