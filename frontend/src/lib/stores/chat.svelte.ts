// The companion: the conversation list, the open conversation, the message being
// answered and the composer's text and mode, with the actions that change them.
import * as api from '../api';
import { chatStreamId, deleteConversationBody } from '../chat';
import { isCanceled } from '../companion';
import type { ComposerMode, Conversation, ConversationMeta, Turn, TurnMode } from '../types';
import { companion, refreshSetup } from './companion.svelte';
import { confirm } from './dialog.svelte';
import { fail, notify } from './toasts.svelte';

/** The message being answered. */
export interface Pending {
  text: string;
  mode: ComposerMode;
  answer: string;
  streamId: string;
}

export const chat = $state({
  conversations: [] as ConversationMeta[],
  conversation: null as Conversation | null,
  pending: null as Pending | null,
  mode: 'auto' as ComposerMode,
  draft: '',
});

// Told whenever a journal entry comes or goes (a turn deleted or its mode changed, a
// conversation deleted), so that what depends on the journal (the sits noticed in it)
// can fetch itself again.
const journalListeners = new Set<() => void>();

export function onJournalChange(fn: () => void): () => void {
  journalListeners.add(fn);
  return () => journalListeners.delete(fn);
}

/** Tells those who follow the journal that it changed. */
export function journalChanged() {
  for (const fn of journalListeners) fn();
}

let following = false;

/** Follows the answer being streamed. Called once by the start sequence. */
export function followAnswers() {
  if (following) return;
  following = true;
  api.on('ai:token', (p) => {
    if (chat.pending && p.id === chat.pending.streamId) chat.pending.answer += p.token;
  });
  api.on('chat:mode', (p) => {
    if (chat.pending && p.id === chat.pending.streamId) chat.pending.mode = p.mode;
  });
  api.on('ai:done', (p) => {
    if (p.error && chat.pending && p.id === chat.pending.streamId) notify(p.error, 'error');
  });
}

export async function loadConversations() {
  try {
    chat.conversations = await api.ListConversations();
  } catch (e) {
    fail(e);
  }
}

/** Sends the composer's text, or a given text (a starter prompt) in a given mode. */
export async function send(given?: { text: string; mode: ComposerMode }) {
  const text = (given?.text ?? chat.draft).trim();
  if (!text || chat.pending) return;
  const mode = given?.mode ?? chat.mode;
  const streamId = chatStreamId();
  const open = chat.conversation;
  chat.pending = { text, mode, answer: '', streamId };
  if (!given) chat.draft = '';
  try {
    const r = await api.Ask({ conversationId: open?.id ?? '', text, mode, streamId });
    const c = r.conversation;
    if (open && chat.conversation?.id === c.id) {
      chat.conversation.turns.push(r.turn);
      chat.conversation.updatedAt = c.updatedAt;
    } else {
      chat.conversation = { id: c.id, title: c.title, createdAt: c.createdAt, updatedAt: c.updatedAt, turns: [r.turn] };
    }
    if (mode === 'auto' && r.turn.mode === 'journal') notify('Added to your journal');
    if (r.turn.mode === 'journal') journalChanged();
    void loadConversations();
  } catch (e) {
    if (!isCanceled(e instanceof Error ? e.message : String(e))) fail(e);
    if (!chat.draft.trim()) chat.draft = text;
  } finally {
    chat.pending = null;
    // Asking may have started the model or failed to: the setup state is read again.
    companion.progress = null;
    void refreshSetup();
  }
}

/** Stops the answer being written; what it has written so far is kept. */
export function stop() {
  const p = chat.pending;
  if (p) api.StopGeneration(p.streamId).catch(fail);
}

export function newConversation(mode?: ComposerMode) {
  if (chat.pending) return;
  chat.conversation = null;
  if (mode) chat.mode = mode;
}

export async function openConversation(id: string) {
  if (chat.pending) return;
  try {
    chat.conversation = await api.GetConversation(id);
  } catch (e) {
    fail(e);
    void loadConversations();
  }
}

export async function deleteConversation(c: ConversationMeta) {
  const ok = await confirm({
    title: 'Delete this conversation?',
    detail: c.title,
    body: deleteConversationBody(c.journal),
    action: 'Delete',
    dangerous: true,
  });
  if (!ok) return;
  try {
    await api.DeleteConversation(c.id);
    if (chat.conversation?.id === c.id) chat.conversation = null;
    if (c.journal > 0) journalChanged();
  } catch (e) {
    fail(e);
  }
  await loadConversations();
}

/** Renames a conversation; resolves true when the new name was kept. */
export async function renameConversation(id: string, title: string): Promise<boolean> {
  try {
    const meta = await api.RenameConversation(id, title);
    if (chat.conversation?.id === id) chat.conversation.title = meta.title;
    const i = chat.conversations.findIndex((c) => c.id === id);
    if (i >= 0) chat.conversations[i] = meta;
    return true;
  } catch (e) {
    fail(e);
    return false;
  }
}

/** Moves a stored turn into the journal or out of it. */
export async function setTurnMode(turn: Turn, mode: TurnMode) {
  const c = chat.conversation;
  if (!c) return;
  try {
    await api.SetTurnMode(c.id, turn.id, mode);
    const t = chat.conversation?.turns.find((x) => x.id === turn.id);
    if (t) t.mode = mode;
    notify(mode === 'journal' ? 'Added to your journal' : 'Taken out of your journal');
    journalChanged();
  } catch (e) {
    fail(e);
  }
  await loadConversations();
}

/**
 * Deletes one turn of the open conversation, after asking. A journal entry is asked
 * about in the journal's words; the last turn takes the conversation with it.
 */
export async function deleteTurn(turn: Turn) {
  const c = chat.conversation;
  if (!c || chat.pending) return;
  const ok = await confirm(
    turn.mode === 'journal'
      ? {
          title: 'Delete this journal entry?',
          detail: turn.text,
          body: 'The reflection on it goes too, and any sits noticed in it. This cannot be undone.',
          action: 'Delete',
          dangerous: true,
        }
      : {
          title: 'Delete this question?',
          detail: turn.text,
          body:
            c.turns.length === 1
              ? 'The answer goes too, and with it the conversation, since nothing else is in it. This cannot be undone.'
              : 'The answer goes too; the rest of the conversation stays. This cannot be undone.',
          action: 'Delete',
          dangerous: true,
        },
  );
  if (!ok) return;
  try {
    await api.DeleteTurn(c.id, turn.id);
    const open = chat.conversation;
    if (open?.id === c.id) {
      open.turns = open.turns.filter((t) => t.id !== turn.id);
      if (open.turns.length === 0) chat.conversation = null;
    }
    if (turn.mode === 'journal') journalChanged();
  } catch (e) {
    fail(e);
  }
  await loadConversations();
}
