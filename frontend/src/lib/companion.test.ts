import { beforeEach, describe, expect, it, vi } from 'vitest';
import { percent, setupButton, shownProgress, statusText } from './companion';
import type { SetupInfo } from './types';

const api = vi.hoisted(() => ({ GetSetupInfo: vi.fn(), RunSetup: vi.fn(), WarmModel: vi.fn(), on: vi.fn() }));
vi.mock('./api', () => api);
const { companion, companionReady, followCompanion, refreshSetup, runSetup, warmModel } = await import('./stores/companion.svelte');

const info = (over: Partial<SetupInfo> = {}): SetupInfo => ({
  modelReady: false, engineReady: false, running: false, engine: '', modelLabel: 'Companion (compact)',
  modelReason: 'system RAM (CPU inference), 6.0 GB available', approxDownload: '~2.6 GB', ready: false, ...over,
});

describe('the status dot', () => {
  it.each([
    [null, 'companion · idle'],
    [info({ modelLabel: '' }), 'companion · idle'],
    [info(), 'companion (compact) · idle'],
    [info({ running: true, engine: 'cpu' }), 'companion (compact) · cpu'],
    [info({ running: true, engine: 'cuda', modelLabel: 'Companion' }), 'companion · gpu'],
    [info({ running: false, engine: 'cuda' }), 'companion (compact) · idle'],
  ])('%j reads %s', (setup, text) => {
    expect(statusText(setup)).toBe(text);
  });
});

describe('setup progress', () => {
  it.each([
    [{ stage: 'download', pct: 0.4, label: 'Downloading the companion (one-time setup)', detail: '' }, true],
    [{ stage: 'engine', pct: 1, label: 'Ready', detail: '' }, false],
    [{ stage: 'download', pct: 0.2, label: '', detail: 'x' }, false],
    [null, false],
  ])('%j is shown: %s', (p, shown) => {
    expect(shownProgress(p) !== null).toBe(shown);
  });

  it('rounds and bounds the percentage', () => {
    expect([percent(0.155), percent(-1), percent(1.7), percent(NaN)]).toEqual([16, 0, 100, 0]);
  });

  it('names the button by what it will do', () => {
    expect(setupButton(false, '')).toBe('Download and install');
    expect(setupButton(true, 'earlier failure')).toBe('Setting up…');
    expect(setupButton(false, 'http 503: busy')).toBe('Try again');
  });
});

describe('the companion store', () => {
  beforeEach(() => {
    vi.resetAllMocks();
    Object.assign(companion, { setup: null, known: false, progress: null, running: false, error: '' });
  });

  it('runs setup, then reads the state again; the screen gives way when ready', async () => {
    api.RunSetup.mockResolvedValue(null);
    api.GetSetupInfo.mockResolvedValue(info({ modelReady: true, engineReady: true, ready: true, running: true, engine: 'cpu' }));
    companion.setup = info();
    expect(companionReady.current).toBe(false);
    const run = runSetup();
    expect(companion.running).toBe(true);
    await run;
    expect(companion.running).toBe(false);
    expect(companion.error).toBe('');
    expect(companionReady.current).toBe(true);
  });

  it("keeps the program's words for a failure and says nothing of a cancelled setup", async () => {
    api.GetSetupInfo.mockResolvedValue(info({ engineReady: true }));
    api.RunSetup.mockRejectedValue(new Error('http 503: the host is having a bad day'));
    companion.progress = { stage: 'download', pct: 0.3, label: 'Downloading the companion (one-time setup)', detail: '' };
    await runSetup();
    expect(companion.error).toBe('http 503: the host is having a bad day');
    expect(companion.progress).toBeNull();
    expect(companion.setup?.engineReady).toBe(true);

    api.RunSetup.mockRejectedValue(new Error('context canceled'));
    await runSetup();
    expect(companion.error).toBe('');
  });

  it('takes only the newest answer when two reads overlap', async () => {
    let answerFirst!: (v: SetupInfo) => void;
    api.GetSetupInfo.mockReturnValueOnce(new Promise((ok) => (answerFirst = ok)))
      .mockResolvedValueOnce(info({ running: true, engine: 'cpu', ready: true }));
    const first = refreshSetup();
    await refreshSetup();
    answerFirst(info({ running: false }));
    await first;
    expect(companion.setup?.running).toBe(true);
    expect(companion.known).toBe(true);
  });

  it('follows the two events: progress while under way, a fresh read on a status change', async () => {
    const handlers = new Map<string, (p: unknown) => void>();
    api.on.mockImplementation((name: string, fn: (p: unknown) => void) => handlers.set(name, fn));
    api.GetSetupInfo.mockResolvedValue(info({ running: true, engine: 'cpu', ready: true }));
    followCompanion();
    handlers.get('setup:progress')!({ stage: 'engine', pct: 0.95, label: 'Loading the companion', detail: '' });
    expect(companion.progress?.label).toBe('Loading the companion');
    await vi.waitFor(() => expect(companion.setup?.running).toBe(true));
    expect(api.GetSetupInfo).toHaveBeenCalledTimes(1);
    handlers.get('setup:progress')!({ stage: 'engine', pct: 0.97, label: 'Loading the companion', detail: '' });
    expect(api.GetSetupInfo).toHaveBeenCalledTimes(1); // the same step: no new read
    handlers.get('setup:progress')!({ stage: 'engine', pct: 1, label: 'Ready', detail: '' });
    expect(companion.progress).toBeNull();
    handlers.get('engine:status')!(null);
    expect(api.GetSetupInfo).toHaveBeenCalledTimes(3);
  });

  it('warms the model only when it is set up and not running, and not on every key', () => {
    api.WarmModel.mockResolvedValue(null);
    companion.setup = info();
    warmModel();
    expect(api.WarmModel).not.toHaveBeenCalled();
    companion.setup = info({ ready: true, modelReady: true, engineReady: true });
    warmModel();
    warmModel();
    expect(api.WarmModel).toHaveBeenCalledTimes(1);
  });
});
