// Rules and words of the companion and journal views, kept free of Svelte and the DOM so
// they can be tested.
import { count } from './library';
import type { ComposerMode, ConversationMeta, ReadingTarget, Source } from './types';

export interface ModeChoice {
  mode: ComposerMode;
  label: string;
  title: string;
  placeholder: string;
  send: string;
}

/** The composer's modes, in the order offered. */
export const MODES: readonly ModeChoice[] = [
  {
    mode: 'auto',
    label: 'Auto',
    title: 'Questions are answered; accounts of your own practice are added to the journal',
    placeholder: 'Ask a question, or write how the sitting went — entries are added to your journal automatically…',
    send: 'Send',
  },
  {
    mode: 'ask',
    label: 'Ask',
    title: 'Always answer as a question',
    placeholder: 'Ask about the teaching, a discourse, a person, your practice…',
    send: 'Ask',
  },
  {
    mode: 'journal',
    label: 'Journal',
    title: 'Always keep as a journal entry',
    placeholder: 'How did the sitting go? How long, what came up, what you tried…',
    send: 'Save entry',
  },
];

export const modeChoice = (m: ComposerMode): ModeChoice => MODES.find((c) => c.mode === m) ?? MODES[0];

/** Prompts offered on an empty conversation; one beginning "Sat " is the start of a journal entry. */
export const STARTERS: readonly string[] = [
  'What are the four noble truths, and what is each one asking me to do?',
  'How do I practise mindfulness of breathing, step by step?',
  'I keep getting sleepy when I sit. What do the texts suggest?',
  'Did the Buddha deny that there is a self?',
  'Sat for twenty minutes this morning. ',
  'Who was Sāriputta, and where should I start reading about him?',
];

export const isJournalStarter = (prompt: string) => prompt.startsWith('Sat ');

/** The id under which one request's events arrive: "chat-" and the time in base 36. */
export function chatStreamId(now: number = Date.now()): string {
  return 'chat-' + now.toString(36);
}

export function welcomeLine(suttas: number, guides: number): string {
  return (
    'Ask about the early teaching, or write down how today’s sitting went. Answers are drawn from ' +
    `${count(suttas)} early discourses and your ${count(guides)} study guides, and each one shows its sources.`
  );
}

/** What heads the message being answered, by its mode so far. */
export function pendingHeading(mode: ComposerMode): string {
  return mode === 'journal' ? 'Journal entry' : mode === 'ask' ? 'You asked' : 'You wrote';
}

/** What shows in place of the answer before its first word. */
export function pendingWait(mode: ComposerMode, progressLabel: string | undefined): string {
  if (progressLabel) return progressLabel;
  return mode === 'auto' ? 'reading your message' : 'reading the discourses';
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
const DAY_MS = 86_400_000;

/** Whole local days from `d` to `now` (0 today, 1 yesterday; negative in the future). */
function daysAgo(d: Date, now: Date): number {
  return Math.round((startOfDay(now).getTime() - startOfDay(d).getTime()) / DAY_MS);
}

function dateWords(d: Date, now: Date): string {
  const day = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === now.getFullYear() ? day : `${day} ${d.getFullYear()}`;
}

/** A day as a list shows it: "Today", "Yesterday", the weekday within a week, else the date. */
export function dayWord(iso: string, now: Date = new Date()): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const ago = daysAgo(d, now);
  if (ago === 0) return 'Today';
  if (ago === 1) return 'Yesterday';
  if (ago > 1 && ago < 7) return WEEKDAYS[d.getDay()];
  return dateWords(d, now);
}

/** A turn's day and time: "Monday 14 December, 07:05" (with the year when it is not this one). */
export function dayAndTime(iso: string, now: Date = new Date()): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const hm = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  return `${WEEKDAYS[d.getDay()]} ${dateWords(d, now)}, ${hm}`;
}

/** The line under a conversation's title in the list. */
export function conversationLine(c: ConversationMeta, now: Date = new Date()): string {
  const day = dayWord(c.updatedAt, now);
  return c.journal > 0 ? `${day} · ${c.journal} journal` : day;
}

/** Every journal entry across the conversations: the journal tab's count. */
export function journalCount(list: readonly ConversationMeta[]): number {
  return list.reduce((n, c) => n + (c.journal || 0), 0);
}

/** The warning before a conversation is deleted. */
export function deleteConversationBody(journal: number): string {
  const lead =
    journal === 1
      ? 'Its journal entry goes with it, and so do the sits noticed in it. '
      : journal > 1
        ? `Its ${journal} journal entries go with it, and so do the sits noticed in them. `
        : '';
  return lead + 'This cannot be undone.';
}

/** The journal's line under its heading: how many entries over how many days. */
export function journalSummary(createdAt: readonly string[]): string {
  if (createdAt.length === 0) return 'A record of your sittings, and a friend’s reading of each.';
  const days = new Set(
    createdAt.map((iso) => {
      const d = new Date(iso);
      return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
    }),
  ).size;
  const n = createdAt.length;
  return `${count(n)} ${n === 1 ? 'entry' : 'entries'} over ${count(days)} ${days === 1 ? 'day' : 'days'} · kept on this machine only`;
}

/** Where a source of an answer opens: at its chapter and block. */
export function sourceTarget(s: Source): ReadingTarget {
  if (s.kind === 'person' || s.kind === 'term') return { kind: s.kind, id: s.id };
  return { kind: s.kind, id: s.id, chapter: s.chapter, block: s.block };
}

/** Keeps the newest text in sight only while the reader is near the bottom. */
export function nearBottom(el: { scrollTop: number; scrollHeight: number; clientHeight: number }, within = 120): boolean {
  return el.scrollHeight - el.scrollTop - el.clientHeight <= within;
}
