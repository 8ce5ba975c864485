import { describe, expect, it } from 'vitest';
import type { UpdateStatus } from '../types';
import { megabytes, offered } from './updates.svelte';

const status = (over: Partial<UpdateStatus>): UpdateStatus => ({
  current: '1.2.0', dev: false, auto: true, checkedAt: '', latest: '1.3.0', available: true, skipped: false,
  notes: '', page: '', publishedAt: '', installable: true, size: 0, state: 'idle', progress: 0, downloaded: 0,
  error: '', file: '', manual: false, manualCommand: '', ...over,
});

describe('update banner', () => {
  it.each([
    ['an available version', status({}), '', true],
    ['nothing newer', status({ available: false }), '', false],
    ['a skipped version', status({ skipped: true }), '', false],
    ['a version put off for now', status({}), '1.3.0', false],
    ['a newer version than the one put off', status({ latest: '1.3.1' }), '1.3.0', true],
  ])('offers %s: %s', (_name, s, dismissed, want) => {
    expect(offered(s, dismissed)).toBe(want);
  });

  it.each([
    [1048576 * 3.25, '3.3 MB'],
    [1048576 * 99.94, '99.9 MB'],
    [1048576 * 150.4, '150 MB'],
  ])('shows %d bytes as %s', (bytes, text) => {
    expect(megabytes(bytes)).toBe(text);
  });
});
