// The rules of narration playback that do not need a page: lengths and times as shown,
// where playback resumes, the speeds, and which paragraph the voice has reached.

export const RATES = [0.8, 0.9, 1, 1.15, 1.3, 1.5] as const;

/** The next speed after rate, round again to the first. */
export function nextRate(rate: number): number {
  const i = RATES.indexOf(rate as (typeof RATES)[number]);
  return RATES[(i + 1) % RATES.length];
}

/** A stored speed, or 1 when it is not one of the speeds. */
export function knownRate(stored: string | null): number {
  const r = Number(stored);
  return (RATES as readonly number[]).includes(r) ? r : 1;
}

/** "under a minute" or the rounded minutes with " min". */
export function lengthText(seconds: number): string {
  return seconds < 60 ? 'under a minute' : `${Math.round(seconds / 60)} min`;
}

/** h:mm:ss from an hour on, m:ss below. */
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** Where playback starts: the stored place when it is past 5 s and more than 8 s before the end. */
export function resumeAt(place: number, duration: number): number {
  return place > 5 && place < duration - 8 ? place : 0;
}

/** The paragraph at the same share of the words as the share of the time gone by. */
export function paragraphAt(paragraphs: string[], elapsed: number, duration: number): number {
  if (paragraphs.length === 0) return -1;
  const counts = paragraphs.map((p) => p.split(/\s+/).filter(Boolean).length);
  const total = counts.reduce((a, b) => a + b, 0);
  if (total === 0 || !(duration > 0)) return 0;
  const reached = Math.min(1, Math.max(0, elapsed / duration)) * total;
  let sum = 0;
  for (let i = 0; i < counts.length; i++) {
    sum += counts[i];
    if (reached < sum) return i;
  }
  return counts.length - 1;
}

/** Whether an error is a narration that was stopped, which is not reported. */
export function isStop(message: string): boolean {
  return message.includes('context canceled') || message.includes('signal: killed');
}
