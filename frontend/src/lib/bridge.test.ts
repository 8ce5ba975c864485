import { describe, expect, it } from 'vitest';
import { call, NOT_IN_WINDOW } from './bridge';

describe('bridge', () => {
  it('refuses every call outside the dovaren window', async () => {
    await expect(call('GetSettings')).rejects.toThrow(NOT_IN_WINDOW);
  });
});
