// The narration manager: the recordings made, the narration being made and the ones
// waiting their turn, and the player of one recording at a time.
import * as api from '../api';
import { clock, isStop, knownRate, nextRate, paragraphAt, resumeAt } from '../narration';
import type { Narration } from '../types';
import { confirm } from './dialog.svelte';
import { fail, notify } from './toasts.svelte';

export interface NarrationJob {
  id: string;
  pct: number;
  label: string;
}
export interface Queued {
  id: string;
  label: string;
  title: string;
}

const RATE_KEY = 'dovaren:narration-rate';
const placeKey = (file: string) => `dovaren:narration:${file}`;

function storedRate(): number {
  try {
    return knownRate(localStorage.getItem(RATE_KEY));
  } catch {
    return 1;
  }
}

export const narration = $state({
  made: {} as Record<string, Narration>,
  job: null as NarrationJob | null,
  queue: [] as Queued[],
  current: null as Narration | null,
  script: null as string[] | null,
  scriptLoading: false,
  readAlong: false,
  src: '',
  playing: false,
  loading: false,
  time: 0,
  duration: 0,
  rate: storedRate(),
});

let audio: HTMLAudioElement | null = null;
let lastSaved = 0;

/** The recordings, newest first. */
export function madeList(): Narration[] {
  return Object.values(narration.made).sort((a, b) => (a.createdAt < b.createdAt ? 1 : -1));
}

export async function loadNarrations() {
  try {
    const list = await api.ListNarrations();
    const made: Record<string, Narration> = {};
    for (const n of list) made[n.id] = n;
    narration.made = made;
  } catch {
    // The list shows nothing until the program can answer.
  }
}

/** Asks for a discourse to be narrated: queued behind a running job, else started. */
export async function narrate(s: { id: string; label: string; title: string }, again = false) {
  if (narration.job) {
    if (narration.job.id !== s.id && !narration.queue.some((q) => q.id === s.id)) {
      narration.queue.push({ id: s.id, label: s.label, title: s.title });
      notify(`${s.label} will be narrated next`);
    }
    return;
  }
  let info;
  try {
    info = await api.GetNarrationInfo();
  } catch (e) {
    fail(e);
    return;
  }
  if (!info.supported) {
    notify('Narration needs a computer with an NVIDIA graphics card and its driver (nvidia-smi)');
    return;
  }
  if (!info.ready) {
    const ok = await confirm({
      title: 'Fetch the storyteller?',
      body: `Discourses are told and spoken on this computer, with nothing sent anywhere. The voice has to be fetched first: ${info.download}.`,
      action: 'Fetch and narrate',
      cancel: 'Not now',
    });
    if (!ok) return;
  }
  await run(s, again);
}

async function run(s: { id: string; label: string; title: string }, again: boolean) {
  narration.job = { id: s.id, pct: 0, label: 'Getting the storyteller ready' };
  const off = api.on('narration:progress', (p) => {
    if (narration.job && p.id === narration.job.id) narration.job = { id: p.id, pct: p.pct, label: p.label };
  });
  try {
    const made = await api.Narrate(s.id, again);
    if (narration.current?.id === s.id && narration.current.file !== made.file) closePlayer();
    narration.made = { ...narration.made, [s.id]: { ...made, script: undefined } };
    notify(`${s.label} is ready to listen to`);
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    if (!isStop(message)) fail(e);
  } finally {
    off();
    narration.job = null;
  }
  const next = narration.queue.shift();
  if (next) void narrate(next);
}

export function unqueue(id: string) {
  narration.queue = narration.queue.filter((q) => q.id !== id);
}

export async function stopNarration() {
  try {
    await api.StopNarration();
  } catch (e) {
    fail(e);
  }
}

// ---- the player ------------------------------------------------------------------------

function ensureAudio(): HTMLAudioElement {
  if (audio) return audio;
  audio = new Audio();
  audio.preload = 'auto';
  audio.addEventListener('timeupdate', () => {
    narration.time = audio!.currentTime;
    if (narration.playing && Math.abs(narration.time - lastSaved) >= 4) savePlace();
  });
  audio.addEventListener('durationchange', () => (narration.duration = audio!.duration || 0));
  audio.addEventListener('play', () => (narration.playing = true));
  audio.addEventListener('pause', () => {
    narration.playing = false;
    savePlace();
  });
  audio.addEventListener('ended', () => {
    narration.playing = false;
    if (narration.current) localStorage.setItem(placeKey(narration.current.file), '0');
  });
  return audio;
}

function savePlace() {
  if (!narration.current || !audio) return;
  lastSaved = audio.currentTime;
  try {
    localStorage.setItem(placeKey(narration.current.file), String(Math.floor(audio.currentTime)));
  } catch {
    // A full storage only loses the place.
  }
}

/** Plays a recording; choosing the one loaded again toggles play and pause. */
export async function listen(n: Narration) {
  if (narration.current?.file === n.file && audio) {
    toggle();
    return;
  }
  closePlayer();
  const src = `/narrations/${n.file}`;
  narration.current = n;
  narration.loading = true;
  narration.script = null;
  narration.readAlong = false;
  try {
    // The player streams the file with ranges; this first look says whether it is there.
    let res: Response;
    try {
      res = await fetch(src, { headers: { Range: 'bytes=0-0' }, credentials: 'same-origin', cache: 'no-store' });
    } catch {
      throw new Error('The recording could not be opened');
    }
    if (!res.ok) throw new Error(`the recording answered ${res.status}`);
    await res.arrayBuffer();
    const a = ensureAudio();
    a.src = src;
    a.playbackRate = narration.rate;
    narration.src = src;
    await new Promise<void>((ok, bad) => {
      const done = () => {
        a.removeEventListener('loadedmetadata', done);
        a.removeEventListener('error', err);
        ok();
      };
      const err = () => {
        a.removeEventListener('loadedmetadata', done);
        a.removeEventListener('error', err);
        bad(new Error('The recording could not be opened'));
      };
      a.addEventListener('loadedmetadata', done);
      a.addEventListener('error', err);
    });
    narration.duration = a.duration || n.seconds;
    const place = Number(localStorage.getItem(placeKey(n.file)) ?? 0);
    a.currentTime = resumeAt(place, narration.duration);
    lastSaved = a.currentTime;
    await a.play();
  } catch (e) {
    if (narration.current?.file === n.file) closePlayer();
    fail(e);
  } finally {
    narration.loading = false;
  }
}

export function toggle() {
  if (!audio || !narration.current) return;
  if (audio.paused) void audio.play().catch(fail);
  else audio.pause();
}

export function skip(seconds: number) {
  if (!audio) return;
  audio.currentTime = Math.min(Math.max(0, audio.currentTime + seconds), narration.duration || audio.duration || 0);
}

export function seek(to: number) {
  if (audio) audio.currentTime = to;
}

export function cycleRate() {
  narration.rate = nextRate(narration.rate);
  if (audio) audio.playbackRate = narration.rate;
  try {
    localStorage.setItem(RATE_KEY, String(narration.rate));
  } catch {
    // The speed is only kept for this page then.
  }
}

export async function toggleReadAlong() {
  narration.readAlong = !narration.readAlong;
  const n = narration.current;
  if (!narration.readAlong || !n || narration.script) return;
  narration.scriptLoading = true;
  try {
    const script = await api.GetNarrationScript(n.id);
    if (narration.current?.file === n.file) narration.script = script;
  } catch (e) {
    fail(e);
  } finally {
    narration.scriptLoading = false;
  }
}

/** The paragraph of the read-along text that the voice has reached. */
export function readingParagraph(): number {
  return paragraphAt(narration.script ?? [], narration.time, narration.duration);
}

export function closePlayer() {
  if (audio) {
    if (narration.current) savePlace();
    audio.pause();
    audio.removeAttribute('src');
    audio.load();
  }
  narration.current = null;
  narration.src = '';
  narration.playing = false;
  narration.time = 0;
  narration.duration = 0;
  narration.script = null;
  narration.readAlong = false;
}

export async function narrateAgain() {
  const n = narration.current;
  if (!n) return;
  const ok = await confirm({
    title: 'Narrate it again?',
    detail: n.title,
    body: 'It is told afresh. The recording you have is kept until the new one is ready, and then replaced.',
    action: 'Narrate again',
  });
  if (ok) await narrate(n, true);
}

export async function deleteCurrent() {
  const n = narration.current;
  if (!n) return;
  const ok = await confirm({
    title: 'Delete this narration?',
    body: 'The recording is removed from this computer. It can be made again, though not word for word.',
    action: 'Delete',
    dangerous: true,
  });
  if (!ok) return;
  try {
    await api.DeleteNarration(n.id);
    if (narration.current?.id === n.id) closePlayer();
    localStorage.removeItem(placeKey(n.file));
    const made = { ...narration.made };
    delete made[n.id];
    narration.made = made;
  } catch (e) {
    fail(e);
  }
}

export { clock };
