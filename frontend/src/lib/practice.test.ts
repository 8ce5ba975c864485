import { describe, expect, it } from 'vitest';
import { calendar, dayLabel, duration, hours, loggedToast, practiceStats } from './practice';
import type { Sit } from './types';

const sit = (day: string, minutes: number): Sit => ({
  id: day + minutes, day, minutes, practice: '', note: '', source: 'manual', createdAt: '',
});

describe('practice figures', () => {
  it('counts the streak up to yesterday while today has no sit', () => {
    // 2026-12-16 is a Wednesday; Monday and Tuesday have sits.
    const s = practiceStats([sit('2026-12-14', 20), sit('2026-12-15', 30)], '2026-12-16');
    expect(s.streak).toBe(2);
    expect(s.weekSits).toBe(2);
    expect(s.weekMinutes).toBe(50);
  });

  it('keeps the week to Monday onwards, averages only timed sits and finds the longest run', () => {
    const s = practiceStats(
      [sit('2026-12-06', 10), sit('2026-12-07', 0), sit('2026-12-01', 40), sit('2026-12-02', 40), sit('2026-12-03', 40), sit('2026-12-07', 20)],
      '2026-12-08',
    );
    expect(s.weekSits).toBe(2); // Sunday the 6th belongs to last week
    expect(s.streak).toBe(2); // the 6th and 7th, ending yesterday
    expect(s.longest).toBe(3);
    expect(s.sits).toBe(6);
    expect(s.minutes).toBe(150);
    expect(s.average).toBe(30);
  });

  it('writes lengths, hours and toasts', () => {
    expect([duration(0), duration(20), duration(60), duration(95)]).toEqual(['—', '20 min', '1 h', '1 h 35 min']);
    expect([hours(90), hours(600), hours(659)]).toEqual(['1.5', '10', '11']);
    expect(loggedToast([{ minutes: 20 }])).toBe('Logged a 20-minute sit');
    expect(loggedToast([{ minutes: 120 }])).toBe('Logged a 2-hour sit');
    expect(loggedToast([{ minutes: 90 }])).toBe('Logged a 90-minute sit');
    expect(loggedToast([{ minutes: 0 }])).toBe('Logged a sit');
    expect(loggedToast([{ minutes: 5 }, { minutes: 10 }])).toBe('Logged 2 sits');
  });

  it('draws sixteen weeks, Monday first, blank after today, shaded by minutes', () => {
    const s = practiceStats([sit('2026-12-15', 10), sit('2026-12-14', 0), sit('2026-12-13', 75)], '2026-12-16');
    const weeks = calendar(s.perDay, '2026-12-16');
    expect(weeks).toHaveLength(16);
    const last = weeks[15].days;
    expect(last[0].day).toBe('2026-12-14');
    expect(last.map((d) => d.shade)).toEqual([1, 2, 0, 0, 0, 0, 0]);
    expect(last[3].future).toBe(true);
    expect(weeks[14].days[6].shade).toBe(5);
    expect(last[2].title).toBe('2026-12-16: no sit');
    expect(weeks.some((w) => w.month === 'Dec')).toBe(true);
  });

  it('names days near today by their word', () => {
    expect(dayLabel('2026-12-16', '2026-12-16')).toBe('today');
    expect(dayLabel('2026-12-15', '2026-12-16')).toBe('yesterday');
    expect(dayLabel('2026-12-12', '2026-12-16')).toBe('Saturday');
    expect(dayLabel('2026-12-01', '2026-12-16')).toBe('1 December 2026');
  });
});
