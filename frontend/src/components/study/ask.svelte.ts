// A question from a study view for the companion: a new conversation in mode "ask" with
// the question as its draft. The companion view takes it up (and clears it) when shown.
import { show } from '../../lib/stores/route.svelte';

export const companionAsk = $state({ draft: '', mode: 'ask' as const, fresh: false });

export function askCompanion(question: string) {
  companionAsk.draft = question;
  companionAsk.fresh = true;
  show('chat');
}

/** Hands the pending question to the companion view once. */
export function takeCompanionAsk(): string | null {
  if (!companionAsk.fresh) return null;
  companionAsk.fresh = false;
  return companionAsk.draft;
}
