// The practice figures, calendar and wording, computed from the sits. Days are handled as
// "YYYY-MM-DD" text and counted as whole calendar days (never as 24-hour steps), so a
// change of summer time never moves a sit to another day.
import type { Sit } from './types';

const DAY_MS = 86_400_000;

/** The day number (days since 1970-01-01) of "YYYY-MM-DD". */
export function dayNumber(day: string): number {
  const [y, m, d] = day.split('-').map(Number);
  return Math.round(Date.UTC(y, m - 1, d) / DAY_MS);
}

/** "YYYY-MM-DD" of a day number. */
export function dayOf(n: number): string {
  return new Date(n * DAY_MS).toISOString().slice(0, 10);
}

/** Today's date in the computer's time zone. */
export function localDay(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

/** 0 for Monday … 6 for Sunday. */
export function weekday(n: number): number {
  return (((n + 3) % 7) + 7) % 7; // 1970-01-01 was a Thursday
}

/** A length: "20 min", "1 h", "1 h 30 min"; "—" when there is none. */
export function duration(minutes: number): string {
  if (!minutes || minutes <= 0) return '—';
  const h = Math.floor(minutes / 60);
  const m = Math.round(minutes % 60);
  if (h === 0) return `${m} min`;
  return m === 0 ? `${h} h` : `${h} h ${m} min`;
}

/** The toast when the companion logged sits from a journal entry. */
export function loggedToast(sits: Pick<Sit, 'minutes'>[]): string {
  if (sits.length !== 1) return `Logged ${sits.length} sits`;
  const n = sits[0].minutes;
  if (!n) return 'Logged a sit';
  if (n >= 60 && n % 60 === 0) return `Logged a ${n / 60}-hour sit`;
  return `Logged a ${n}-minute sit`;
}

export interface DayTotal {
  minutes: number;
  count: number;
}

export interface PracticeStats {
  perDay: Map<string, DayTotal>;
  sits: number;
  /** Minutes over the sits that have a length, and their average. */
  minutes: number;
  average: number;
  weekSits: number;
  weekMinutes: number;
  streak: number;
  longest: number;
}

export function practiceStats(sits: readonly Sit[], today: string): PracticeStats {
  const perDay = new Map<string, DayTotal>();
  let minutes = 0;
  let timed = 0;
  for (const s of sits) {
    const t = perDay.get(s.day) ?? { minutes: 0, count: 0 };
    t.minutes += s.minutes;
    t.count++;
    perDay.set(s.day, t);
    if (s.minutes > 0) {
      minutes += s.minutes;
      timed++;
    }
  }
  const now = dayNumber(today);
  const monday = now - weekday(now);
  let weekSits = 0;
  let weekMinutes = 0;
  for (const [day, t] of perDay) {
    const n = dayNumber(day);
    if (n >= monday && n <= now) {
      weekSits += t.count;
      weekMinutes += t.minutes;
    }
  }
  // The streak ends today, or yesterday while today has no sit yet.
  let end = perDay.has(today) ? now : now - 1;
  let streak = 0;
  while (perDay.has(dayOf(end - streak))) streak++;
  const days = [...perDay.keys()].map(dayNumber).sort((a, b) => a - b);
  let longest = 0;
  let run = 0;
  for (let i = 0; i < days.length; i++) {
    run = i > 0 && days[i] === days[i - 1] + 1 ? run + 1 : 1;
    longest = Math.max(longest, run);
  }
  return {
    perDay, sits: sits.length, minutes, average: timed ? minutes / timed : 0,
    weekSits, weekMinutes, streak, longest,
  };
}

/** Total hours for "In all": whole hours from 600 minutes up, else one decimal. */
export function hours(minutes: number): string {
  const h = minutes / 60;
  return minutes >= 600 ? String(Math.round(h)) : String(Math.round(h * 10) / 10);
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const LONG_MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];

/** How dark a calendar day is: 0 no sit, 1 a sit without length, then <15, <30, <60, 60+. */
export function shade(t: DayTotal | undefined): number {
  if (!t) return 0;
  if (t.minutes <= 0) return 1;
  if (t.minutes < 15) return 2;
  if (t.minutes < 30) return 3;
  if (t.minutes < 60) return 4;
  return 5;
}

export interface CalendarDay {
  day: string;
  /** Blank: after today. */
  future: boolean;
  shade: number;
  title: string;
}

export interface CalendarWeek {
  /** The month's short name when a month starts in this week. */
  month: string;
  days: CalendarDay[];
}

/** The last `weeks` weeks up to today's week, Monday first, oldest week first. */
export function calendar(perDay: Map<string, DayTotal>, today: string, weeks = 16): CalendarWeek[] {
  const now = dayNumber(today);
  const first = now - weekday(now) - (weeks - 1) * 7;
  const out: CalendarWeek[] = [];
  for (let w = 0; w < weeks; w++) {
    const days: CalendarDay[] = [];
    let month = '';
    for (let d = 0; d < 7; d++) {
      const n = first + w * 7 + d;
      const day = dayOf(n);
      if (day.endsWith('-01') || (w === 0 && d === 0)) month = MONTHS[Number(day.slice(5, 7)) - 1];
      const t = perDay.get(day);
      days.push({
        day,
        future: n > now,
        shade: n > now ? 0 : shade(t),
        title: !t ? `${day}: no sit` : `${day}: ${t.count === 1 ? 'a sit' : `${t.count} sits`}${t.minutes > 0 ? `, ${duration(t.minutes)}` : ''}`,
      });
    }
    out.push({ month, days });
  }
  return out;
}

/** When a sit was: "today", "yesterday", a weekday within a week, else the date. */
export function dayLabel(day: string, today: string): string {
  const diff = dayNumber(today) - dayNumber(day);
  if (diff === 0) return 'today';
  if (diff === 1) return 'yesterday';
  if (diff > 1 && diff < 7) return WEEKDAYS[weekday(dayNumber(day))];
  const [y, m, d] = day.split('-').map(Number);
  return `${d} ${LONG_MONTHS[m - 1]} ${y}`;
}

/** A sit in a few words, as chips and confirmations show it. */
export function sitSummary(s: Pick<Sit, 'minutes' | 'practice'>): string {
  return (s.minutes > 0 ? duration(s.minutes) : 'a sit') + (s.practice ? ' of ' + s.practice : '');
}
