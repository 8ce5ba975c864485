// The program's check of each answer shown (its quotations and references against the
// library), asked once per answer text and kept while the page is open.
import { SvelteMap } from 'svelte/reactivity';
import * as api from '../api';
import type { AnswerCheck } from '../types';

/** Answer text → its check; absent until asked, null while asked or when it could not be made. */
export const checks = new SvelteMap<string, AnswerCheck | null>();

/** Asks for the check of an answer unless it was asked before. A failed check marks nothing. */
export function checkAnswer(text: string) {
  if (!text.trim() || checks.has(text)) return;
  checks.set(text, null);
  api.CheckAnswer(text).then(
    (r) => checks.set(text, r),
    () => {},
  );
}

// Each discourse's block ids, to find the place a quotation was found at.
const blockIds = new Map<string, Promise<string[]>>();

/** The position of a block of a discourse, by its id (0 when it is not there). */
export async function blockPosition(suttaId: string, blockId: string): Promise<number> {
  let p = blockIds.get(suttaId);
  if (!p) {
    p = api.GetSutta(suttaId).then((s) => s.blocks.map((b) => b.id));
    blockIds.set(suttaId, p);
    p.catch(() => blockIds.delete(suttaId));
  }
  const at = (await p).indexOf(blockId);
  return Math.max(0, at);
}
