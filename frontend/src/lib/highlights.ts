// Highlights in the text: where a stored highlight falls in each block, and the reader's
// selection as block ids and offsets. Offsets count UTF-16 code units of a block's text,
// as JavaScript strings do.
import type { BlockHighlight } from './blocks';
import type { Block, HighlightColor, Note, NoteInput } from './types';

export const COLORS: { id: HighlightColor; label: string }[] = [
  { id: 'gold', label: 'Gold' },
  { id: 'sage', label: 'Sage' },
  { id: 'plum', label: 'Plum' },
  { id: 'iron', label: 'Iron' },
  { id: 'rust', label: 'Rust' },
];

export const colorOf = (c: string): HighlightColor => (COLORS.some((k) => k.id === c) ? (c as HighlightColor) : 'gold');

export interface ExplainMode {
  mode: string;
  button: string;
  heading: string;
  title?: string;
}

export const MODES: ExplainMode[] = [
  { mode: 'explain', button: 'Explain', heading: 'Explained', title: 'Explain this in plain English' },
  { mode: 'simple', button: 'Simpler', heading: 'Put simply', title: 'Explain it as simply as possible' },
  { mode: 'why', button: 'Why it matters', heading: 'Why it matters' },
  { mode: 'define', button: 'Define', heading: 'Defined', title: 'Define the term as it is used here' },
];

/** The heading of one answer in a highlight's thread: the mode's, or the question itself. */
export function headingOf(mode: string, question: string): string {
  if (mode === 'ask') return question;
  return MODES.find((m) => m.mode === mode)?.heading ?? 'Explained';
}

/** The reader's selection in a text. */
export interface TextSelection {
  startBlock: string;
  endBlock: string;
  startOffset: number;
  endOffset: number;
  quote: string;
  /** Position of the start block in the text. */
  pos: number;
}

/** The highlights that belong to what is shown: this text, and for a guide this chapter. */
export function notesOf(notes: readonly Note[], kind: string, textId: string, chapter: number): Note[] {
  return notes.filter((n) => n.kind === kind && n.textId === textId && (kind !== 'doc' || n.chapter === chapter));
}

/**
 * Each block's share of the highlights, in creation order: the first block from the start
 * offset, blocks in between whole, the last block up to the end offset.
 */
export function rangesByBlock(notes: readonly Note[], blocks: readonly Block[]): Record<string, BlockHighlight[]> {
  const index = new Map(blocks.map((b, i) => [b.id, i]));
  const out: Record<string, BlockHighlight[]> = {};
  const oldestFirst = [...notes].sort((a, b) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0));
  for (const n of oldestFirst) {
    const from = index.get(n.startBlock);
    const to = index.get(n.endBlock);
    if (from === undefined || to === undefined || to < from) continue;
    for (let i = from; i <= to; i++) {
      const b = blocks[i];
      const len = b.text?.length ?? 0;
      const start = i === from ? n.startOffset : 0;
      const end = i === to ? n.endOffset : len;
      if (end > start) (out[b.id] ??= []).push({ id: n.id, color: colorOf(n.color), start, end });
    }
  }
  return out;
}

/** A new highlight of a selection in a text, in the given colour. */
export function newNote(kind: 'sutta' | 'doc', textId: string, chapter: number, sel: TextSelection, color = 'gold'): NoteInput {
  return {
    id: '', kind, textId, chapter: kind === 'doc' ? chapter : 0, pos: sel.pos,
    startBlock: sel.startBlock, endBlock: sel.endBlock, startOffset: sel.startOffset, endOffset: sel.endOffset,
    quote: sel.quote, explanation: '', mode: '', thread: [], text: '', color,
  };
}

/** The part of a note that is sent back to save it. */
export function inputOf(n: Note | NoteInput): NoteInput {
  return {
    id: n.id, kind: n.kind, textId: n.textId, chapter: n.chapter, pos: n.pos, startBlock: n.startBlock,
    endBlock: n.endBlock, startOffset: n.startOffset, endOffset: n.endOffset, quote: n.quote,
    explanation: n.explanation, mode: n.mode, thread: n.thread ?? [], text: n.text, color: n.color,
  };
}

/** White space runs folded to one blank, as a highlight's quote is kept. */
export const foldSpace = (s: string) => s.replace(/\s+/g, ' ').trim();

/** The offset of a point (node, offset) from the start of a block element's text. */
function offsetIn(el: Element, node: Node, offset: number): number {
  const r = document.createRange();
  r.selectNodeContents(el);
  r.setEnd(node, offset);
  return r.toString().length;
}

/** The reader's selection inside `root`, as blocks and offsets; null when there is none there. */
export function readSelection(root: HTMLElement): TextSelection | null {
  const sel = window.getSelection();
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  const range = sel.getRangeAt(0);
  if (!root.contains(range.commonAncestorContainer)) return null;
  const blockOf = (n: Node) => (n.nodeType === 1 ? (n as Element) : n.parentElement)?.closest<HTMLElement>('[data-block][data-pos]');
  const a = blockOf(range.startContainer);
  const b = blockOf(range.endContainer);
  if (!a || !b || !root.contains(a) || !root.contains(b)) return null;
  const quote = foldSpace(range.toString());
  if (!quote) return null;
  const startOffset = offsetIn(a, range.startContainer, range.startOffset);
  const endOffset = offsetIn(b, range.endContainer, range.endOffset);
  if (a === b && endOffset <= startOffset) return null;
  return {
    startBlock: a.dataset.block!, endBlock: b.dataset.block!, startOffset, endOffset, quote,
    pos: Number(a.dataset.pos ?? 0),
  };
}

/** The highlight over exactly this range, if there is one. */
export function sameRange(notes: readonly Note[], sel: TextSelection): Note | undefined {
  return notes.find((n) => n.startBlock === sel.startBlock && n.endBlock === sel.endBlock &&
    n.startOffset === sel.startOffset && n.endOffset === sel.endOffset);
}
