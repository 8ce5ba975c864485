import { describe, expect, it } from 'vitest';
import { appendToDraft, elapsed, encodeWav, level, microphoneError, resample, toBase64 } from './voice';

describe('the clip sent to be written out', () => {
  it('is a 16 kHz mono 16-bit PCM WAV file with its samples clipped to range', () => {
    const wav = encodeWav(new Float32Array([0, 1, -1, 2, -0.5]));
    const v = new DataView(wav.buffer);
    const text = (at: number, n: number) => String.fromCharCode(...wav.subarray(at, at + n));
    expect(wav.length).toBe(44 + 10);
    expect(text(0, 4)).toBe('RIFF');
    expect(v.getUint32(4, true)).toBe(wav.length - 8);
    expect(text(8, 8)).toBe('WAVEfmt ');
    expect([v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint16(34, true)]).toEqual([1, 1, 16000, 16]);
    expect(text(36, 4)).toBe('data');
    expect(v.getUint32(40, true)).toBe(10);
    expect([0, 1, 2, 3, 4].map((i) => v.getInt16(44 + i * 2, true))).toEqual([0, 32767, -32768, 32767, -16384]);
  });

  it('travels as standard Base64, also when larger than one piece of the encoder', () => {
    const bytes = new Uint8Array(100_001).map((_, i) => (i * 7) & 0xff);
    const back = Uint8Array.from(atob(toBase64(bytes)), (c) => c.charCodeAt(0));
    expect(back).toEqual(bytes);
    expect(toBase64(new Uint8Array([1, 2]))).toBe('AQI=');
  });

  it('is taken to 16 kHz from the rate the browser records at', () => {
    const at48 = new Float32Array(48000).map((_, i) => i / 48000);
    const at16 = resample(at48, 48000);
    expect(at16.length).toBe(16000);
    expect(at16[8000]).toBeCloseTo(0.5, 3);
    expect(resample(at48, 16000)).toBe(at48);
  });
});

describe('the recording bar', () => {
  it.each([
    [[], 0],
    [[0, 0, 0], 0],
    [[0.1, -0.1], 0.6],
    [[0.5, -0.5], 1],
  ])('reads the level of %j as %d (root mean square times six, at most 1)', (samples, want) => {
    expect(level(new Float32Array(samples))).toBeCloseTo(want, 5);
  });

  it.each([
    [0, '0:00'],
    [9.9, '0:09'],
    [61, '1:01'],
    [300, '5:00'],
  ])('shows %d seconds as %s', (s, text) => {
    expect(elapsed(s)).toBe(text);
  });
});

describe('the microphone', () => {
  it.each([
    ['NotAllowedError', 'the microphone was not allowed — allow it for dovaren and try again'],
    ['SecurityError', 'the microphone was not allowed — allow it for dovaren and try again'],
    ['NotFoundError', 'no microphone was found'],
    ['NotReadableError', 'the microphone could not be opened'],
    ['AbortError', 'the microphone could not be opened'],
  ])('failing with %s reads "%s"', (name, text) => {
    expect(microphoneError(new DOMException('x', name))).toBe(text);
  });
});

describe('dictated text in the draft', () => {
  it.each([
    ['', 'Sat for twenty minutes.', 'Sat for twenty minutes.'],
    ['Today:', ' sat twenty minutes ', 'Today: sat twenty minutes'],
    ['Today:\n', 'sat', 'Today:\nsat'],
    ['Kept', '   ', 'Kept'],
  ])('%j with %j gives %j', (draft, text, want) => {
    expect(appendToDraft(draft, text)).toBe(want);
  });
});
