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

/** How far the companion's one-time setup is (GetSetupInfo). */
export interface SetupInfo {
  modelReady: boolean;
  engineReady: boolean;
  running: boolean;
  /** "cuda" or "cpu" while running, else empty. */
  engine: string;
  modelLabel: string;
  modelReason: string;
  approxDownload: string;
  ready: boolean;
}

/** One step of a long preparation: the "setup:progress" and "voice:progress" payload. */
export interface Progress {
  stage: string;
  /** Fraction done, 0 to 1; 0 when there is no total. */
  pct: number;
  label: string;
  detail: string;
}

/** A meditation sit, logged by hand ("manual") or noticed in a journal entry ("chat"). */
export interface Sit {
  id: string;
  day: string;
  minutes: number;
  practice: string;
  note: string;
  source: 'manual' | 'chat' | string;
  conversationId?: string;
  turnId?: string;
  createdAt: string;
}

export interface SitInput {
  id: string;
  day: string;
  minutes: number;
  practice: string;
  note: string;
}

/** One question about a highlight and the companion's answer. */
export interface Exchange {
  mode: string;
  question: string;
  answer: string;
}

export type HighlightColor = 'gold' | 'sage' | 'plum' | 'iron' | 'rust';

export interface NoteInput {
  id: string;
  kind: 'sutta' | 'doc';
  textId: string;
  chapter: number;
  pos: number;
  startBlock: string;
  endBlock: string;
  startOffset: number;
  endOffset: number;
  quote: string;
  explanation: string;
  mode: string;
  thread: Exchange[];
  text: string;
  color: string;
}

/** A highlight as stored, with the place's label and title. */
export interface Note extends NoteInput {
  label: string;
  title: string;
  createdAt: string;
  updatedAt: string;
}

export interface ExplainRequest {
  streamId: string;
  kind: 'sutta' | 'doc';
  textId: string;
  chapter: number;
  startBlock: string;
  quote: string;
  mode: string;
  question: string;
  history: Exchange[];
}

// ---- the companion ----

export type SourceKind = 'sutta' | 'doc' | 'person' | 'term';

/** A passage an answer was drawn from. */
export interface Source {
  kind: SourceKind;
  id: string;
  label: string;
  title: string;
  chapter: number;
  block: number;
  snippet: string;
}

/** How a stored turn was taken: a question answered, or an entry of the journal. */
export type TurnMode = 'ask' | 'journal';

/** What the composer asks for: a question, a journal entry, or either as the program judges. */
export type ComposerMode = 'auto' | TurnMode;

export interface Turn {
  id: string;
  mode: TurnMode;
  text: string;
  answer: string;
  sources: Source[];
  createdAt: string;
  /** The answer was cut short by a failure. */
  partial?: boolean;
}

export interface ConversationMeta {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  /** Number of turns. */
  turns: number;
  /** Number of journal turns. */
  journal: number;
}

export interface Conversation {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  turns: Turn[];
}

export interface AskRequest {
  conversationId: string;
  text: string;
  mode: ComposerMode;
  streamId: string;
}

export interface AskResult {
  conversation: ConversationMeta;
  turn: Turn;
}

export interface JournalEntry {
  conversationId: string;
  turnId: string;
  text: string;
  answer: string;
  sources: Source[];
  createdAt: string;
}

/** A passage an answer puts in quotation marks, looked up in the discourse it cites. */
export interface QuoteCheck {
  text: string;
  suttaId: string;
  found: boolean;
  /** The block of the discourse (or guide chapter) where it was found. */
  blockId: string;
  /** For a quotation attributed to a guide chapter: the guide, the chapter and, when found, the block's position in it. */
  docId?: string;
  chapter?: number;
  block?: number;
}

/** A discourse reference of an answer, looked up in the library. */
export interface RefCheck {
  label: string;
  suttaId: string;
  inLibrary: boolean;
}

/** A guide citation of an answer (an italic title and a chapter), looked up in the library. */
export interface GuideCheck {
  /** The title and locator as written, without emphasis marks: "Before You Sit, ch. 3". */
  label: string;
  /** The guide and chapter when the library holds that chapter; "" and -1 otherwise. */
  docId: string;
  chapter: number;
  inLibrary: boolean;
}

export interface AnswerCheck {
  quotes: QuoteCheck[];
  refs: RefCheck[];
  /** Absent from a program that checks no guide citations. */
  guides?: GuideCheck[];
}

/** A narrated discourse: its recording (file empty while only the story is kept). */
export interface Narration {
  id: string;
  label: string;
  title: string;
  file: string;
  seconds: number;
  createdAt: string;
  script?: string[];
}

export interface NarrationInfo {
  supported: boolean;
  ready: boolean;
  download: string;
}

export interface NarrationProgress {
  id: string;
  pct: number;
  label: string;
}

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

/** Whether dictation is set up, and what setting it up would fetch. */
export interface VoiceInfo {
  supported: boolean;
  ready: boolean;
  download: string;
}
