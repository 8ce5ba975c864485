// Dictation's pieces that need no microphone: the clip as a 16 kHz mono 16-bit WAV file in
// Base64, the level meter, the timer, and the microphone's failures in the reader's words.

export const SAMPLE_RATE = 16000;
/** Less sound than this counts as nothing. */
export const SHORTEST_SECONDS = 0.3;
/** A recording stops by itself after this long. */
export const LONGEST_SECONDS = 300;

/** Samples at `from` Hz taken to `to` Hz by linear interpolation. */
export function resample(samples: Float32Array, from: number, to = SAMPLE_RATE): Float32Array {
  if (from === to || samples.length === 0) return samples;
  const n = Math.max(1, Math.round((samples.length * to) / from));
  const out = new Float32Array(n);
  const step = from / to;
  for (let i = 0; i < n; i++) {
    const at = i * step;
    const j = Math.floor(at);
    const k = Math.min(j + 1, samples.length - 1);
    const f = at - j;
    out[i] = samples[Math.min(j, samples.length - 1)] * (1 - f) + samples[k] * f;
  }
  return out;
}

/** The samples (-1 to 1) as a WAV file: RIFF, PCM, mono, 16-bit, at `rate` Hz. */
export function encodeWav(samples: Float32Array, rate = SAMPLE_RATE): Uint8Array {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const v = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + samples.length * 2, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true); // the format block's size
  v.setUint16(20, 1, true); // PCM
  v.setUint16(22, 1, true); // mono
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true); // bytes a second
  v.setUint16(32, 2, true); // bytes a frame
  v.setUint16(34, 16, true); // bits a sample
  text(36, 'data');
  v.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    v.setInt16(44 + i * 2, s < 0 ? s * 0x8000 : s * 0x7fff, true);
  }
  return bytes;
}

/** Standard Base64 of the bytes, in pieces small enough for String.fromCharCode. */
export function toBase64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** The meter's reading: root mean square times six, at most 1. */
export function level(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.min(1, Math.sqrt(sum / samples.length) * 6);
}

/** Whole seconds as m:ss. */
export function elapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** Why the microphone could not be opened, in the reader's words. */
export function microphoneError(e: unknown): string {
  const name = e instanceof Error || (typeof e === 'object' && e !== null && 'name' in e) ? (e as Error).name : '';
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 'the microphone was not allowed — allow it for dovaren and try again';
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'no microphone was found';
    default:
      return 'the microphone could not be opened';
  }
}
export const NO_MICROPHONE_ACCESS = 'this window has no access to a microphone';

/** The draft with dictated text added after a space. */
export function appendToDraft(draft: string, text: string): string {
  const t = text.trim();
  if (!t) return draft;
  if (!draft.trim()) return t;
  return /\s$/.test(draft) ? draft + t : draft + ' ' + t;
}
