// Where the user is: the visible tab and what each tab shows, remembered across reloads
// and restarts together with how far each text was scrolled.
import { decodePlace, PLACE_KEY, scrollKey, withScroll, type PeopleMode } from '../place';
import { readPref, writePref } from '../prefs';
import type { ReadingTarget, View } from '../types';
import { closeDrawer } from './drawer.svelte';

export type { PeopleMode };

const stored = decodePlace(readPref(PLACE_KEY, ''));

export const route = $state({
  view: stored.view as View,
  /** What the library tab shows; nothing is its welcome page. */
  lib: stored.lib as ReadingTarget | null,
  person: stored.person,
  peopleMode: stored.peopleMode as PeopleMode,
  term: stored.term,
});

let scroll = stored.scroll;

function save() {
  writePref(PLACE_KEY, JSON.stringify({ ...$state.snapshot(route), scroll }));
}

/** Keeps the place whenever it changes. Called once by the start sequence. */
export function rememberPlace() {
  $effect.root(() => {
    $effect(() => {
      void [route.view, route.lib?.kind, route.lib?.id, route.lib?.chapter, route.person, route.peopleMode, route.term];
      save();
    });
  });
}

/** The stored scroll offset of a text shown in a tab, or 0. */
export function savedScroll(view: View, t: ReadingTarget): number {
  return scroll[scrollKey(view, t)] ?? 0;
}

/** Notes how far a text shown in a tab is scrolled. */
export function noteScroll(view: View, t: ReadingTarget, top: number) {
  scroll = withScroll(scroll, scrollKey(view, t), top);
  save();
}

/** Switches tabs; an open drawer belongs to the tab it was opened over and closes. */
export function show(view: View) {
  if (view !== route.view) closeDrawer();
  route.view = view;
}

// Set when the text about to open should take the keyboard focus (it was opened from a
// list or a search hit), taken by the reader once the text is shown.
let focusWanted = false;

/** Whether the text just shown should take the focus; asking clears the wish. */
export function takeFocusWish(): boolean {
  const w = focusWanted;
  focusWanted = false;
  return w;
}

/**
 * Shows a discourse or a guide in the library tab (without switching to it). With
 * `focus`, the text takes the keyboard focus once it is shown, so PageDown and the
 * arrows read on from there.
 */
export function read(t: ReadingTarget, opts: { focus?: boolean } = {}) {
  if (opts.focus) focusWanted = true;
  route.lib = { ...t };
}

export function selectPerson(id: string, opts: { focus?: boolean } = {}) {
  if (opts.focus) focusWanted = true;
  route.person = id;
}

export function selectTerm(id: string, opts: { focus?: boolean } = {}) {
  if (opts.focus) focusWanted = true;
  route.term = id;
}

/** Shows a reading target in its own tab: people, the lexicon, or the library for the rest. */
export function openInLibrary(t: ReadingTarget) {
  closeDrawer();
  if (t.kind === 'person') {
    route.person = t.id;
    route.peopleMode = 'lives';
    route.view = 'people';
  } else if (t.kind === 'term') {
    route.term = t.id;
    route.view = 'lexicon';
  } else {
    route.lib = { ...t };
    route.view = 'library';
  }
}
