// The journal: every journal entry across the conversations, newest first, and its export.
import * as api from '../api';
import { saveOrDownload } from '../save';
import type { JournalEntry } from '../types';
import { chat, journalChanged, loadConversations, onJournalChange } from './chat.svelte';
import { confirm } from './dialog.svelte';
import { fail, notify } from './toasts.svelte';

export const journal = $state({
  entries: [] as JournalEntry[],
  /** True once the entries have been listed. */
  loaded: false,
  exporting: false,
});

let seq = 0;

export async function loadJournal() {
  const mine = ++seq;
  try {
    const entries = await api.ListJournal();
    if (mine === seq) journal.entries = entries;
  } catch (e) {
    fail(e);
  } finally {
    if (mine === seq) journal.loaded = true;
  }
}

// A change made anywhere (a turn moved in or out, an entry or a conversation deleted) is
// listed again at once once the journal has been shown.
onJournalChange(() => {
  if (journal.loaded) void loadJournal();
});

export async function deleteEntry(e: JournalEntry) {
  const ok = await confirm({
    title: 'Delete this journal entry?',
    detail: e.text,
    body: 'The reflection on it goes too, and any sits noticed in it. This cannot be undone.',
    action: 'Delete',
    dangerous: true,
  });
  if (!ok) return;
  try {
    await api.DeleteTurn(e.conversationId, e.turnId);
    if (chat.conversation?.id === e.conversationId && !chat.pending) chat.conversation = null;
    journalChanged();
  } catch (err) {
    fail(err);
    void loadJournal();
  }
  await loadConversations();
}

/** The program's answer when it has no window whose save dialog could ask for a place. */
export const NO_SAVE_DIALOG = 'there is no window here to ask where to save the journal';

/**
 * Exports the journal as one Markdown file: in the window the program asks where to save
 * it and says where it went; in a browser, where there is no such dialog, the file is
 * offered as a download.
 */
export async function exportJournal() {
  if (journal.exporting) return;
  journal.exporting = true;
  try {
    const path = await saveOrDownload({
      save: api.ExportJournal,
      download: async () => {
        const d = await api.DownloadJournal();
        return { fileName: d.fileName, data: new Blob([d.text], { type: 'text/markdown;charset=utf-8' }) };
      },
      noDialog: NO_SAVE_DIALOG,
    });
    if (path) notify('Saved to ' + path);
  } catch (e) {
    fail(e);
  } finally {
    journal.exporting = false;
  }
}
