// Sits and highlights as the views share them, with the actions that change them.
import * as api from '../api';
import { loggedToast } from '../practice';
import type { Note, NoteInput, Sit, SitInput } from '../types';
import { onJournalChange } from './chat.svelte';
import { fail, notify } from './toasts.svelte';

export const practice = $state({
  sits: [] as Sit[],
  notes: [] as Note[],
  /** The highlight to open when its text is shown. */
  openNoteId: '',
});

let sitsSeq = 0;
/** Reloads the sits; an answer overtaken by a newer reload is dropped. */
export async function refreshSits() {
  const mine = ++sitsSeq;
  try {
    const sits = await api.ListSits();
    if (mine === sitsSeq) practice.sits = sits;
  } catch (e) {
    fail(e);
  }
}

export async function refreshNotes() {
  try {
    practice.notes = await api.ListNotes();
  } catch (e) {
    fail(e);
  }
}

/** Saves a sit and reloads the list; resolves to the stored sit, or null after a failure (toasted). */
export async function saveSit(input: SitInput): Promise<Sit | null> {
  try {
    const saved = await api.SaveSit(input);
    await refreshSits();
    return saved;
  } catch (e) {
    fail(e);
    return null;
  }
}

export async function deleteSit(id: string): Promise<boolean> {
  try {
    await api.DeleteSit(id);
    practice.sits = practice.sits.filter((s) => s.id !== id);
    refreshSits();
    return true;
  } catch (e) {
    fail(e);
    return false;
  }
}

/** Saves a highlight and puts the stored record in the list (in place, or at the front when new). */
export async function saveNote(input: NoteInput): Promise<Note | null> {
  try {
    const saved = await api.SaveNote(input);
    const at = practice.notes.findIndex((n) => n.id === saved.id);
    if (at >= 0) practice.notes[at] = saved;
    else practice.notes = [saved, ...practice.notes];
    return saved;
  } catch (e) {
    fail(e);
    return null;
  }
}

export async function deleteNote(id: string): Promise<boolean> {
  try {
    await api.DeleteNote(id);
    practice.notes = practice.notes.filter((n) => n.id !== id);
    return true;
  } catch (e) {
    fail(e);
    return false;
  }
}

/** Loads sits and highlights, and follows the sits the companion logs. Called once at start. */
export function startPractice() {
  api.on('sits:logged', (p) => {
    refreshSits();
    notify(loggedToast(p?.sits ?? []));
  });
  // An entry deleted or taken out of the journal takes its noticed sits with it.
  onJournalChange(() => refreshSits());
  refreshSits();
  refreshNotes();
}
