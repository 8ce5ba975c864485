import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const handlers = vi.hoisted(() => new Map<string, (p: unknown) => void>());
const api = vi.hoisted(() => ({
  GetVoiceInfo: vi.fn(),
  SetupVoice: vi.fn(),
  Transcribe: vi.fn(),
  StopGeneration: vi.fn(),
  on: (name: string, fn: (p: unknown) => void) => {
    handlers.set(name, fn);
    return () => handlers.delete(name);
  },
}));
vi.mock('../api', () => api);

const { voice, dictate, done, discard } = await import('./voice.svelte');
const { toasts } = await import('./toasts.svelte');
const { dialog } = await import('./dialog.svelte');

// A microphone and an audio graph that deliver what a test feeds them.
let tap: { onaudioprocess: ((e: unknown) => void) | null } | null = null;
class FakeAudioContext {
  sampleRate = 16000;
  destination = {};
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  createScriptProcessor() {
    tap = { onaudioprocess: null };
    return Object.assign(tap, { connect() {}, disconnect() {} });
  }
  close() {
    return Promise.resolve();
  }
}
const track = { stop: vi.fn() };
const getUserMedia = vi.fn();

function feed(seconds: number, value = 0.05) {
  const data = new Float32Array(Math.round(seconds * 16000)).fill(value);
  tap!.onaudioprocess!({ inputBuffer: { getChannelData: () => data } });
}
const flush = () => new Promise((r) => setTimeout(r, 0));
async function recordingStarted() {
  for (let i = 0; i < 50 && voice.phase !== 'recording'; i++) await flush();
  expect(voice.phase).toBe('recording');
}

beforeEach(() => {
  for (const f of [api.GetVoiceInfo, api.SetupVoice, api.Transcribe, api.StopGeneration, getUserMedia, track.stop]) f.mockReset();
  api.GetVoiceInfo.mockResolvedValue({ supported: true, ready: true, download: 'about 0.2 GB, once' });
  api.StopGeneration.mockResolvedValue(null);
  getUserMedia.mockResolvedValue({ getTracks: () => [track] });
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } });
  vi.stubGlobal('AudioContext', FakeAudioContext);
  toasts.current = null;
  tap = null;
});
afterEach(() => {
  dialog.asking?.resolve(false);
  vi.unstubAllGlobals();
});

describe('dictation', () => {
  it('sends a recording as a WAV clip and hands back the text, the microphone released', async () => {
    api.Transcribe.mockResolvedValue('  I sat for twenty minutes.  ');
    const insert = vi.fn();
    const run = dictate(insert);
    await recordingStarted();
    expect(getUserMedia.mock.calls[0][0].audio).toMatchObject({
      channelCount: 1, sampleRate: 16000, echoCancellation: true, noiseSuppression: true, autoGainControl: true,
    });
    feed(1, 0.1);
    expect(voice.level).toBeCloseTo(0.6);
    done();
    await run;
    const wav = atob(api.Transcribe.mock.calls[0][0]);
    expect(wav.slice(0, 4) + wav.slice(8, 12)).toBe('RIFFWAVE');
    expect(wav.length).toBe(44 + 16000 * 2);
    expect(insert).toHaveBeenCalledWith('I sat for twenty minutes.');
    expect(track.stop).toHaveBeenCalled();
    expect(voice.phase).toBe('idle');
  });

  it.each([
    ['0.2 s of sound', 0.2, undefined, false],
    ['an empty transcript', 1, '  ', true],
  ])('%s gives "Nothing was heard"', async (_name, seconds, text, transcribed) => {
    api.Transcribe.mockResolvedValue(text);
    const insert = vi.fn();
    const run = dictate(insert);
    await recordingStarted();
    feed(seconds);
    done();
    await run;
    expect(api.Transcribe).toHaveBeenCalledTimes(transcribed ? 1 : 0);
    expect(insert).not.toHaveBeenCalled();
    expect(toasts.current?.text).toBe('Nothing was heard');
  });

  it('keeps out the silence before the microphone delivers, and starts the clock with its first sound', async () => {
    api.Transcribe.mockResolvedValue('steady');
    const run = dictate(vi.fn());
    await recordingStarted();
    expect(voice.opening).toBe(true);
    feed(1.5, 0); // the graph runs on exact zeros until the device starts
    await new Promise((r) => setTimeout(r, 450));
    expect(voice.opening).toBe(true);
    expect(voice.seconds).toBe(0);
    feed(0.5, 0.001); // a quiet room is sound all the same
    expect(voice.opening).toBe(false);
    feed(0.5, 0);
    done();
    await run;
    // One second recorded: the quiet half and the silence within the recording, not the zeros before it.
    expect(atob(api.Transcribe.mock.calls[0][0]).length).toBe(44 + 16000 * 2);
  });

  it('a microphone that delivers nothing gives "Nothing was heard"', async () => {
    const run = dictate(vi.fn());
    await recordingStarted();
    feed(2, 0);
    done();
    await run;
    expect(api.Transcribe).not.toHaveBeenCalled();
    expect(toasts.current?.text).toBe('Nothing was heard');
  });

  it('throws a cancelled recording away unheard', async () => {
    const run = dictate(vi.fn());
    await recordingStarted();
    feed(2);
    discard();
    await run;
    expect(api.Transcribe).not.toHaveBeenCalled();
    expect(toasts.current).toBeNull();
  });

  it('stops the writing out through the "voice" job, quietly', async () => {
    api.Transcribe.mockImplementation(() => new Promise((_, no) => api.StopGeneration.mockImplementation(() => {
      no(new Error('context canceled'));
      return Promise.resolve(null);
    })));
    const run = dictate(vi.fn());
    await recordingStarted();
    feed(1);
    done();
    for (let i = 0; i < 20 && voice.phase !== 'writing'; i++) await flush();
    expect(voice.phase).toBe('writing');
    discard();
    await run;
    expect(api.StopGeneration).toHaveBeenCalledWith('voice');
    expect(toasts.current).toBeNull();
    expect(voice.phase).toBe('idle');
  });

  it.each([
    ['no microphone access in the window', () => vi.stubGlobal('navigator', {}), 'this window has no access to a microphone'],
    ['a refusal', () => getUserMedia.mockRejectedValue(new DOMException('x', 'NotAllowedError')),
      'the microphone was not allowed — allow it for dovaren and try again'],
    ['no device', () => getUserMedia.mockRejectedValue(new DOMException('x', 'NotFoundError')), 'no microphone was found'],
  ])('tells of %s in plain words', async (_name, arrange, text) => {
    arrange();
    await dictate(vi.fn());
    expect(toasts.current).toMatchObject({ text, kind: 'error' });
    expect(voice.phase).toBe('idle');
  });
});

describe('setting voice input up', () => {
  it('asks first, and "Not now" fetches nothing', async () => {
    api.GetVoiceInfo.mockResolvedValue({ supported: true, ready: false, download: 'about 0.2 GB, once' });
    const run = dictate(vi.fn());
    for (let i = 0; i < 20 && !dialog.asking; i++) await flush();
    expect(dialog.asking).toMatchObject({
      title: 'Set up voice input?',
      body: 'What you say is written out on this computer, with nothing sent anywhere. It needs a speech model to be fetched first: about 0.2 GB, once.',
      action: 'Fetch it',
      cancel: 'Not now',
    });
    dialog.asking!.resolve(false);
    await run;
    expect(api.SetupVoice).not.toHaveBeenCalled();
    expect(getUserMedia).not.toHaveBeenCalled();
  });

  it('shows the progress while fetching, then records', async () => {
    api.GetVoiceInfo.mockResolvedValue({ supported: true, ready: false, download: 'about 0.2 GB, once' });
    let finish!: () => void;
    api.SetupVoice.mockImplementation(() => new Promise<void>((ok) => (finish = ok)));
    const run = dictate(vi.fn());
    for (let i = 0; i < 20 && !dialog.asking; i++) await flush();
    dialog.asking!.resolve(true);
    for (let i = 0; i < 20 && voice.phase !== 'setup'; i++) await flush();
    handlers.get('voice:progress')!({ stage: 'download', pct: 0.4, label: 'Fetching the speech model', detail: '' });
    expect(voice.progress?.label).toBe('Fetching the speech model');
    handlers.get('voice:progress')!({ stage: 'download', pct: 1, label: '', detail: '' });
    expect(voice.progress).toBeNull();
    finish();
    await recordingStarted();
    discard();
    await run;
  });

  it('says so where voice input cannot be had', async () => {
    api.GetVoiceInfo.mockResolvedValue({ supported: false, ready: false, download: '' });
    await dictate(vi.fn());
    expect(toasts.current?.text).toBe('Voice input is not available on this computer');
    expect(dialog.asking).toBeNull();
  });
});
