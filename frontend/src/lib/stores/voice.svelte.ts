// Dictation: setting voice input up when it is not, recording from the microphone with a
// timer and a level meter, and having the recording written out by the program. The text
// goes to whoever started the dictation (the composer puts it into its draft).
import * as api from '../api';
import type { Progress } from '../types';
import {
  LONGEST_SECONDS, NO_MICROPHONE_ACCESS, SAMPLE_RATE, SHORTEST_SECONDS, encodeWav, level, microphoneError,
  resample, toBase64,
} from '../voice';
import { confirm } from './dialog.svelte';
import { fail, notify } from './toasts.svelte';

export type VoicePhase = 'idle' | 'setup' | 'recording' | 'writing';

export const voice = $state({
  phase: 'idle' as VoicePhase,
  /** Recording, but the microphone has not delivered any sound yet. */
  opening: false,
  /** Seconds recorded so far. */
  seconds: 0,
  /** The meter, 0 to 1. */
  level: 0,
  /** The last "voice:progress" while setting up. */
  progress: null as Progress | null,
});

/** The job id under which setup and transcription run, for stopping them. */
const JOB = 'voice';

interface Recording {
  stream: MediaStream;
  context: AudioContext;
  chunks: Float32Array[];
  timer: ReturnType<typeof setInterval>;
  finish: (keep: boolean) => void;
}
let recording: Recording | null = null;

/**
 * Starts a dictation: sets voice input up first if need be (with the reader's consent),
 * records until `done` or `discard` (or five minutes), and hands the text to `insert`.
 */
export async function dictate(insert: (text: string) => void): Promise<void> {
  if (voice.phase !== 'idle') return;
  try {
    if (!(await ready())) return;
    const samples = await record();
    if (!samples) return;
    if (samples.length < SHORTEST_SECONDS * SAMPLE_RATE) {
      notify('Nothing was heard');
      return;
    }
    voice.phase = 'writing';
    const text = (await api.Transcribe(toBase64(encodeWav(samples)))).trim();
    if (text) insert(text);
    else notify('Nothing was heard');
  } catch (e) {
    fail(e); // a stopped job ("context canceled") shows nothing
  } finally {
    voice.phase = 'idle';
    voice.progress = null;
    voice.opening = false;
    voice.seconds = 0;
    voice.level = 0;
  }
}

/** True once voice input is set up; asks before fetching anything. */
async function ready(): Promise<boolean> {
  const info = await api.GetVoiceInfo();
  if (info.ready) return true;
  if (!info.supported) {
    notify('Voice input is not available on this computer');
    return false;
  }
  const ok = await confirm({
    title: 'Set up voice input?',
    body:
      'What you say is written out on this computer, with nothing sent anywhere. ' +
      `It needs a speech model to be fetched first: ${info.download}.`,
    action: 'Fetch it',
    cancel: 'Not now',
  });
  if (!ok) return false;
  voice.phase = 'setup';
  const off = api.on('voice:progress', (p) => (voice.progress = p.pct < 1 ? p : null));
  try {
    await api.SetupVoice();
  } finally {
    off();
  }
  return true;
}

/** Records until done or discard; the samples at 16 kHz, or null when thrown away. */
async function record(): Promise<Float32Array | null> {
  if (!navigator.mediaDevices?.getUserMedia) throw new Error(NO_MICROPHONE_ACCESS);
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, sampleRate: SAMPLE_RATE, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
  } catch (e) {
    throw new Error(microphoneError(e));
  }
  // The browser resamples to 16 kHz where it can; resample() covers one that cannot.
  let context: AudioContext;
  try {
    context = new AudioContext({ sampleRate: SAMPLE_RATE });
  } catch {
    context = new AudioContext();
  }
  const source = context.createMediaStreamSource(stream);
  const tap = context.createScriptProcessor(4096, 1, 1);
  const chunks: Float32Array[] = [];
  const asked = performance.now();
  let started = 0;
  // Until the device delivers, which can take a second or more, the graph runs on digital
  // silence (every sample exactly zero). That is no part of the recording: the bar says
  // the microphone is opening, and the clock starts with the first buffer from the device,
  // so that a reader who waits for it loses none of their first words.
  tap.onaudioprocess = (e) => {
    const data = new Float32Array(e.inputBuffer.getChannelData(0));
    if (voice.opening) {
      if (data.every((x) => x === 0)) return;
      voice.opening = false;
      started = performance.now();
    }
    chunks.push(data);
    voice.level = level(data);
  };
  source.connect(tap);
  tap.connect(context.destination); // a processor that goes nowhere is not run

  voice.phase = 'recording';
  voice.opening = true;
  voice.seconds = 0;
  const kept = await new Promise<boolean>((resolve) => {
    const timer = setInterval(() => {
      // The limit runs from the first sound, and before it from the asking: a device that
      // never delivers ends the same way, with nothing heard.
      const since = (performance.now() - (voice.opening ? asked : started)) / 1000;
      voice.seconds = voice.opening ? 0 : since;
      if (since >= LONGEST_SECONDS) recording?.finish(true);
    }, 200);
    recording = { stream, context, chunks, timer, finish: resolve };
  });
  const r = recording!;
  recording = null;
  clearInterval(r.timer);
  tap.onaudioprocess = null;
  source.disconnect();
  tap.disconnect();
  for (const t of stream.getTracks()) t.stop();
  const rate = context.sampleRate;
  await context.close().catch(() => {});
  if (!kept) return null;
  const all = new Float32Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.length;
  }
  return resample(all, rate);
}

/** "Done": ends the recording and has it written out. */
export function done() {
  recording?.finish(true);
}

/** "Cancel": throws the recording away, or stops setting up or writing out. */
export function discard() {
  if (recording) recording.finish(false);
  else if (voice.phase === 'setup' || voice.phase === 'writing') void api.StopGeneration(JOB).catch(() => {});
}
