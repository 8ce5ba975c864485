// The tabs' views, each in a chunk of its own but the companion's and the library's: the
// first screen needs only the frame and the view it opens on, so the rest (the maps and
// charts with d3 and GSAP, the journal, the lexicon and the people) is fetched and
// compiled when it is first shown, or in the idle time after the first screen is up.
import type { Component } from 'svelte';
import CompanionView from '../components/companion/CompanionView.svelte';
import LibraryView from '../components/LibraryView.svelte';
import { whenIdle } from './idle';
import type { View } from './types';

type Loaded = { default: Component<any> };

const loaders: Record<View, () => Promise<Loaded>> = {
  // The companion and the library, the views a reader opens on, come with the start
  // script, so the frame and the view are drawn together.
  chat: async () => ({ default: CompanionView }),
  journal: () => import('../components/companion/JournalView.svelte'),
  sit: () => import('../components/study/SittingView.svelte'),
  library: async () => ({ default: LibraryView }),
  lexicon: () => import('../components/LexiconView.svelte'),
  people: () => import('../components/PeopleView.svelte'),
};

const loading = new Map<string, Promise<Loaded>>();

function once(key: string, load: () => Promise<Loaded>): Promise<Loaded> {
  let p = loading.get(key);
  if (!p) {
    // A failed fetch (the program restarted with a new build, say) may be tried again.
    p = load().catch((e) => {
      loading.delete(key);
      throw e;
    });
    loading.set(key, p);
  }
  return p;
}

/** The module of a tab's view; asked for once, shared by every caller. */
export const viewModule = (view: View) => once(view, loaders[view]);

/**
 * Fetches the views the first screen did not need once the page is idle, so a tab opens
 * without a wait. The sitting guide, with GSAP, is left until it is asked for.
 */
export function prefetchViews(first: View) {
  const rest: View[] = (['journal', 'lexicon', 'people'] as View[]).filter((v) => v !== first);
  const next = () => {
    const v = rest.shift();
    if (v) viewModule(v).then(() => whenIdle(next, 1500), () => whenIdle(next, 1500));
  };
  whenIdle(next, 1500);
}
