import { describe, expect, it } from 'vitest';
import {
  chatStreamId, conversationLine, dayAndTime, dayWord, deleteConversationBody, journalCount, journalSummary,
  pendingHeading, pendingWait, welcomeLine,
} from './chat';

// Wednesday 16 December 2026, mid-morning, local time.
const now = new Date(2026, 11, 16, 10, 30);
const at = (y: number, m: number, d: number, h = 9, min = 0) => new Date(y, m, d, h, min).toISOString();

describe('days and times', () => {
  it.each([
    [at(2026, 11, 16, 0, 1), 'Today'],
    [at(2026, 11, 15, 23, 59), 'Yesterday'],
    [at(2026, 11, 10), 'Thursday'],
    [at(2026, 11, 9), '9 December'],
    [at(2025, 11, 20), '20 December 2025'],
    ['not a time', ''],
  ])('%s is %s', (iso, word) => {
    expect(dayWord(iso, now)).toBe(word);
  });

  it('writes a turn’s day and time with a 24-hour clock, and the year only when it is not this one', () => {
    expect(dayAndTime(at(2026, 11, 14, 7, 5), now)).toBe('Monday 14 December, 07:05');
    expect(dayAndTime(at(2025, 0, 3, 19, 40), now)).toBe('Friday 3 January 2025, 19:40');
  });

  it('gives a conversation its day, and its journal count when it has one', () => {
    const c = { id: 'a', title: 't', createdAt: '', updatedAt: at(2026, 11, 16), turns: 3, journal: 0 };
    expect(conversationLine(c, now)).toBe('Today');
    expect(conversationLine({ ...c, journal: 2 }, now)).toBe('Today · 2 journal');
    expect(journalCount([c, { ...c, journal: 2 }, { ...c, journal: 5 }])).toBe(7);
  });
});

describe('words of the views', () => {
  it('counts journal entries over the days they were written on', () => {
    expect(journalSummary([])).toBe('A record of your sittings, and a friend’s reading of each.');
    expect(journalSummary([at(2026, 11, 16)])).toBe('1 entry over 1 day · kept on this machine only');
    expect(journalSummary([at(2026, 11, 16, 20), at(2026, 11, 16, 7), at(2026, 11, 1)])).toBe(
      '3 entries over 2 days · kept on this machine only',
    );
  });

  it.each([
    [0, 'This cannot be undone.'],
    [1, 'Its journal entry goes with it, and so do the sits noticed in it. This cannot be undone.'],
    [3, 'Its 3 journal entries go with it, and so do the sits noticed in them. This cannot be undone.'],
  ])('warns before deleting a conversation with %i journal entries', (n, body) => {
    expect(deleteConversationBody(n)).toBe(body);
  });

  it('heads the message being answered by its mode, and waits in words until the first token', () => {
    expect([pendingHeading('auto'), pendingHeading('ask'), pendingHeading('journal')]).toEqual(['You wrote', 'You asked', 'Journal entry']);
    expect(pendingWait('auto', '')).toBe('reading your message');
    expect(pendingWait('journal', undefined)).toBe('reading the discourses');
    expect(pendingWait('ask', 'Loading the companion')).toBe('Loading the companion');
  });

  it('names streams by the time in base 36 and counts the library in the welcome', () => {
    expect(chatStreamId(1_700_000_000_000)).toBe('chat-' + (1_700_000_000_000).toString(36));
    expect(welcomeLine(4020, 16)).toContain('Answers are drawn from 4,020 early discourses and your 16 study guides');
  });
});
