import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CollectionTreeState } from '../collection-tree.svelte';
import type { Collection, SuttaMeta } from '../types';
import { confirm, dialog } from './dialog.svelte';
import { drawer, openRef } from './drawer.svelte';
import { ensureCites, library, loadCollection, suttaMeta } from './library.svelte';
import { openInLibrary, route, show } from './route.svelte';
import { search, setQuery } from './search.svelte';
import { notify, toasts } from './toasts.svelte';

const api = vi.hoisted(() => ({ ListSuttas: vi.fn(), ResolveCitations: vi.fn(), SearchLibrary: vi.fn() }));
vi.mock('../api', () => api);

const col = (id: string, groups: string[] = []): Collection => ({
  id, abbrev: id.toUpperCase(), name: id, pali: '', blurb: '', count: 0,
  groups: groups.map((g) => ({ id: g, name: g, count: 1 })),
});
const meta = (id: string, group = ''): SuttaMeta => ({ id, col: 'mn', label: id.toUpperCase(), title: '', pali: '', group });

describe('route', () => {
  it.each([
    [{ kind: 'person', id: 'sariputta' } as const, 'people', () => route.person, 'sariputta'],
    [{ kind: 'term', id: 'sati' } as const, 'lexicon', () => route.term, 'sati'],
    [{ kind: 'doc', id: 'sitting', chapter: 2 } as const, 'library', () => route.lib?.id, 'sitting'],
  ])('opens %j in the %s tab and closes the drawer', (t, view, read, id) => {
    openRef({ kind: 'sutta', id: 'mn10' });
    openInLibrary(t);
    expect(route.view).toBe(view);
    expect(read()).toBe(id);
    expect(drawer.target).toBeNull();
  });

  it('closes the drawer when the tab changes, not when the same tab is chosen again', () => {
    show('library');
    openRef({ kind: 'sutta', id: 'mn10' });
    show('library');
    expect(drawer.target).not.toBeNull();
    show('people');
    expect(drawer.target).toBeNull();
  });
});

describe('search', () => {
  const hit = (id: string) => ({ kind: 'sutta', id, label: id, title: '', chapter: 0, block: 0, snippet: '', score: 1 });
  beforeEach(() => {
    vi.useFakeTimers();
    api.SearchLibrary.mockReset();
    api.ResolveCitations.mockReset();
    library.collections = [col('mn')];
  });
  afterEach(() => {
    setQuery('');
    vi.useRealTimers();
  });

  it('sends one search for a burst of typing and takes only the answer to the current query', async () => {
    let answer!: (v: unknown) => void;
    api.SearchLibrary.mockImplementationOnce(() => new Promise((ok) => (answer = ok))).mockResolvedValue([hit('mn10')]);
    for (const q of ['sa', 'sat', 'sati']) {
      setQuery(q);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(220);
    expect(api.SearchLibrary.mock.calls).toEqual([['sati']]);
    setQuery('satipatthana');
    await vi.advanceTimersByTimeAsync(220);
    answer([hit('old')]);  // the answer for "sati" arrives late
    await vi.runAllTimersAsync();
    expect(search.answered).toBe('satipatthana');
    expect(search.hits?.map((h) => h.id)).toEqual(['mn10']);
  });

  it('says nothing for two letters that find nothing, and names a reference the library lacks', async () => {
    api.SearchLibrary.mockResolvedValue([]);
    setQuery('qz');
    await vi.runAllTimersAsync();
    expect(search.hits).toBeNull();
    api.ResolveCitations.mockResolvedValue({});
    setQuery('mn 999');
    await vi.runAllTimersAsync();
    expect(api.ResolveCitations).toHaveBeenCalledWith(['MN 999']);
    expect(search.missing).toBe('MN 999');
  });
});

describe('confirm', () => {
  it('cancels the open question when a new one is asked, and clears on an answer', async () => {
    const first = confirm({ title: 'Delete this?', action: 'Delete', dangerous: true });
    const second = confirm({ title: 'Keep going?', action: 'Go' });
    expect(await first).toBe(false);
    expect(dialog.asking?.title).toBe('Keep going?');
    dialog.asking!.resolve(true);
    expect(await second).toBe(true);
    expect(dialog.asking).toBeNull();
  });
});

describe('notify', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('replaces the shown toast and lets an error stay 6 s', () => {
    notify('saved');
    notify('the library could not be read', 'error');
    expect(toasts.current?.text).toBe('the library could not be read');
    vi.advanceTimersByTime(5999);
    expect(toasts.current).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(toasts.current).toBeNull();
  });

  it('keeps a stopped request silent', () => {
    notify('saved');
    notify('context canceled', 'error');
    expect(toasts.current?.text).toBe('saved');
  });
});

describe('library', () => {
  beforeEach(() => {
    api.ListSuttas.mockReset();
    api.ResolveCitations.mockReset();
    library.collections = [col('mn'), col('sn')];
    library.suttas = {};
    library.cites = {};
  });

  it('asks for a collection once however often it is wanted, and then knows its discourses', async () => {
    api.ListSuttas.mockResolvedValue([meta('mn10')]);
    expect(suttaMeta('mn10')).toBeUndefined();
    await Promise.all([loadCollection('mn'), loadCollection('mn')]);
    await loadCollection('mn');
    expect(api.ListSuttas).toHaveBeenCalledTimes(1);
    expect(suttaMeta('mn10')?.label).toBe('MN10');
    expect(suttaMeta('sn1.1')).toBeUndefined();
  });

  it('asks again for a collection whose listing failed', async () => {
    api.ListSuttas.mockRejectedValueOnce(new Error('the library could not be read')).mockResolvedValue([]);
    await loadCollection('sn');
    await loadCollection('sn');
    expect(api.ListSuttas).toHaveBeenCalledTimes(2);
    expect(library.suttas.sn).toEqual([]);
  });

  it('resolves only references not asked before, and forgets them when the call fails', async () => {
    api.ResolveCitations.mockResolvedValueOnce({ 'MN 10': meta('mn10') });
    await ensureCites(['MN 10', 'Part 2']);
    await ensureCites(['MN 10']);
    expect(api.ResolveCitations).toHaveBeenCalledTimes(1);
    expect(library.cites).toEqual({ 'MN 10': 'mn10', 'Part 2': null });

    api.ResolveCitations.mockRejectedValueOnce(new Error('not answering'));
    await ensureCites(['SN 1.1']);
    expect('SN 1.1' in library.cites).toBe(false);
  });
});

describe('CollectionTreeState', () => {
  it('unfolds a one-group collection with its group, folds on a second click, and reveals a discourse', () => {
    const tree = new CollectionTreeState();
    expect(tree.toggle(col('dhp', ['dhp']))).toBe(true);
    expect([tree.openCol, tree.openGroup]).toEqual(['dhp', 'dhp']);
    expect(tree.toggle(col('dhp', ['dhp']))).toBe(false);
    expect(tree.openCol).toBe('');
    tree.toggle(col('mn', ['mn-1', 'mn-2']));
    expect(tree.openGroup).toBe('');
    tree.reveal('sn', 'sn-12');
    expect([tree.openCol, tree.openGroup]).toEqual(['sn', 'sn-12']);
  });
});
