import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AskRequest, Turn } from '../types';

const handlers = vi.hoisted(() => new Map<string, (p: unknown) => void>());
const api = vi.hoisted(() => ({
  Ask: vi.fn(),
  StopGeneration: vi.fn(),
  ListConversations: vi.fn(),
  GetConversation: vi.fn(),
  SetTurnMode: vi.fn(),
  DeleteTurn: vi.fn(),
  GetSetupInfo: vi.fn(),
  on: (name: string, fn: (p: unknown) => void) => {
    handlers.set(name, fn);
    return () => {};
  },
}));
vi.mock('../api', () => api);

const { chat, followAnswers, send, stop, setTurnMode, onJournalChange } = await import('./chat.svelte');
const { toasts } = await import('./toasts.svelte');
const { dialog } = await import('./dialog.svelte');
const { deleteTurn } = await import('./chat.svelte');

const turn = (id: string, mode: Turn['mode'] = 'ask', answer = 'An answer.'): Turn => ({
  id, mode, text: 'q ' + id, answer, sources: [], createdAt: '2026-12-16T09:00:00Z',
});
const meta = (id: string, journal = 0) => ({ id, title: 'T', createdAt: '', updatedAt: '', turns: 1, journal });
const emit = (name: string, p: unknown) => handlers.get(name)!(p);

/** An Ask that answers when told to, with the request it was given. */
function heldAsk() {
  let req!: AskRequest;
  let answer!: (v: unknown) => void;
  let refuse!: (e: Error) => void;
  api.Ask.mockImplementationOnce((r: AskRequest) => {
    req = r;
    return new Promise((ok, no) => ((answer = ok), (refuse = no)));
  });
  return { req: () => req, answer: (v: unknown) => answer(v), refuse: (e: Error) => refuse(e) };
}

beforeEach(() => {
  followAnswers();
  Object.assign(chat, { conversations: [], conversation: null, pending: null, mode: 'auto', draft: '' });
  toasts.current = null;
  for (const f of Object.values(api)) if (typeof f === 'function' && 'mockReset' in f) f.mockReset();
  api.ListConversations.mockResolvedValue([]);
  api.StopGeneration.mockResolvedValue(null);
  api.GetSetupInfo.mockResolvedValue({ ready: true });
});
afterEach(() => dialog.asking?.resolve(false));

describe('sending', () => {
  it('streams the answer of its own stream only, then opens the new conversation with the turn', async () => {
    const ask = heldAsk();
    chat.draft = '  What is dukkha?  ';
    const done = send();
    expect(chat.draft).toBe('');
    const { streamId, text, mode, conversationId } = ask.req();
    expect([text, mode, conversationId]).toEqual(['What is dukkha?', 'auto', '']);
    expect(streamId).toMatch(/^chat-[0-9a-z]+$/);

    emit('chat:mode', { id: streamId, mode: 'ask' });
    emit('ai:token', { id: streamId, token: 'Dukkha ' });
    emit('ai:token', { id: 'chat-other', token: 'NOT MINE ' });
    emit('ai:token', { id: streamId, token: 'is…' });
    expect(chat.pending).toMatchObject({ mode: 'ask', answer: 'Dukkha is…' });

    ask.answer({ conversation: { ...meta('c1'), title: 'What is dukkha?' }, turn: turn('t1') });
    await done;
    expect(chat.pending).toBeNull();
    expect(chat.conversation).toMatchObject({ id: 'c1', title: 'What is dukkha?', turns: [{ id: 't1' }] });
    expect(api.ListConversations).toHaveBeenCalled();
  });

  it('does nothing for blank text or while a message is pending', async () => {
    chat.draft = '   ';
    await send();
    const ask = heldAsk();
    chat.draft = 'first';
    const first = send();
    chat.draft = 'second';
    await send();
    expect(api.Ask).toHaveBeenCalledTimes(1);
    expect(chat.draft).toBe('second');
    ask.answer({ conversation: meta('c1'), turn: turn('t1') });
    await first;
  });

  it('continues the open conversation and tells when an automatic message went to the journal', async () => {
    chat.conversation = { id: 'c1', title: 'T', createdAt: '', updatedAt: '', turns: [turn('t1')] };
    const changed = vi.fn();
    const off = onJournalChange(changed);
    api.Ask.mockResolvedValueOnce({ conversation: meta('c1', 1), turn: turn('t2', 'journal') });
    await send({ text: 'Sat for twenty minutes.', mode: 'auto' });
    off();
    expect(api.Ask.mock.calls[0][0].conversationId).toBe('c1');
    expect(chat.conversation.turns.map((t) => t.id)).toEqual(['t1', 't2']);
    expect(toasts.current?.text).toBe('Added to your journal');
    expect(changed).toHaveBeenCalledOnce();
  });

  it('stops by the pending stream id; a stop before any text is silent and gives the text back', async () => {
    const ask = heldAsk();
    chat.draft = 'Did the Buddha deny a self?';
    const done = send();
    stop();
    expect(api.StopGeneration).toHaveBeenCalledWith(ask.req().streamId);
    ask.refuse(new Error('context canceled'));
    await done;
    expect(toasts.current).toBeNull();
    expect(chat.draft).toBe('Did the Buddha deny a self?');
  });

  it('shows a failure and gives the text back only to an empty composer', async () => {
    api.Ask.mockRejectedValueOnce(new Error('the companion had nothing to say to that'));
    chat.draft = 'one';
    await send();
    expect(toasts.current).toMatchObject({ text: 'the companion had nothing to say to that', kind: 'error' });
    expect(chat.draft).toBe('one');

    const ask = heldAsk();
    const done = send();
    chat.draft = 'typed meanwhile';
    ask.refuse(new Error('the model engine is not running'));
    await done;
    expect(chat.draft).toBe('typed meanwhile');
  });

  it('reports a failed generation once from its own done event only', () => {
    chat.pending = { text: 'x', mode: 'ask', answer: 'Some', streamId: 'chat-1' };
    emit('ai:done', { id: 'chat-2', error: 'not mine' });
    expect(toasts.current).toBeNull();
    emit('ai:done', { id: 'chat-1', error: '' });
    expect(toasts.current).toBeNull();
    emit('ai:done', { id: 'chat-1', error: 'the model server stopped' });
    expect(toasts.current?.text).toBe('the model server stopped');
  });
});

describe('turns', () => {
  it('moves a turn into the journal in place and says so', async () => {
    chat.conversation = { id: 'c1', title: 'T', createdAt: '', updatedAt: '', turns: [turn('t1')] };
    api.SetTurnMode.mockResolvedValueOnce(meta('c1', 1));
    await setTurnMode(chat.conversation.turns[0], 'journal');
    expect(api.SetTurnMode).toHaveBeenCalledWith('c1', 't1', 'journal');
    expect(chat.conversation.turns[0].mode).toBe('journal');
    expect(toasts.current?.text).toBe('Added to your journal');
  });

  it('deletes a turn after asking; the last one closes the conversation', async () => {
    chat.conversation = { id: 'c1', title: 'T', createdAt: '', updatedAt: '', turns: [turn('t1'), turn('t2', 'journal')] };
    api.DeleteTurn.mockResolvedValue(null);
    const first = deleteTurn(chat.conversation.turns[1]);
    expect(dialog.asking).toMatchObject({ title: 'Delete this journal entry?', detail: 'q t2', dangerous: true });
    dialog.asking!.resolve(true);
    await first;
    expect(chat.conversation?.turns.map((t) => t.id)).toEqual(['t1']);

    const last = deleteTurn(chat.conversation!.turns[0]);
    dialog.asking!.resolve(true);
    await last;
    expect(api.DeleteTurn).toHaveBeenLastCalledWith('c1', 't1');
    expect(chat.conversation).toBeNull();
  });
});
