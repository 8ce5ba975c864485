import { describe, expect, it } from 'vitest';
import { clock, isStop, knownRate, lengthText, nextRate, paragraphAt, resumeAt } from './narration';

describe('narration playback rules', () => {
  it('shows lengths and times', () => {
    expect(lengthText(59)).toBe('under a minute');
    expect(lengthText(90)).toBe('2 min');
    expect(clock(65)).toBe('1:05');
    expect(clock(3725)).toBe('1:02:05');
    expect(clock(NaN)).toBe('0:00');
  });
  it('resumes only well inside the recording', () => {
    expect(resumeAt(3, 600)).toBe(0);
    expect(resumeAt(595, 600)).toBe(0);
    expect(resumeAt(120, 600)).toBe(120);
  });
  it('cycles the speeds and refuses unknown ones', () => {
    expect(nextRate(1)).toBe(1.15);
    expect(nextRate(1.5)).toBe(0.8);
    expect(knownRate('1.3')).toBe(1.3);
    expect(knownRate('2')).toBe(1);
    expect(knownRate(null)).toBe(1);
  });
  it('follows the voice through the paragraphs by words', () => {
    const paras = ['one two three', 'four', 'five six seven eight nine ten'];
    expect(paragraphAt(paras, 0, 100)).toBe(0);
    expect(paragraphAt(paras, 35, 100)).toBe(1);
    expect(paragraphAt(paras, 99, 100)).toBe(2);
    expect(paragraphAt([], 1, 2)).toBe(-1);
  });
  it('knows a stopped narration', () => {
    expect(isStop('context canceled')).toBe(true);
    expect(isStop('signal: killed')).toBe(true);
    expect(isStop('the voice stopped: boom')).toBe(false);
  });
});
