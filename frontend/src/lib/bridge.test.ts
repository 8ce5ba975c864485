import { afterEach, describe, expect, it, vi } from 'vitest';
import { call, NOT_IN_WINDOW } from './bridge';

describe('bridge', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('refuses every call outside the dovaren window', async () => {
    await expect(call('GetSettings')).rejects.toThrow(NOT_IN_WINDOW);
  });

  it('takes an answer written into the page once, then asks the program', async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ result: { theme: 'fresh' } })));
    vi.stubGlobal('fetch', fetch);
    vi.stubGlobal('window', { __DOVAREN_BRIDGE__: true });
    const answers = { GetSettings: { theme: 'dark' }, GetDocument: { title: 'from the page' } };
    vi.stubGlobal('document', {
      getElementById: (id: string) => (id === 'dovaren-answers' ? { textContent: JSON.stringify(answers) } : null),
    });
    expect(await call('GetSettings')).toEqual({ theme: 'dark' });
    expect(fetch).not.toHaveBeenCalled();
    expect(await call('GetSettings')).toEqual({ theme: 'fresh' });
    // Only an operation asked without arguments is answered from the page.
    await call('GetDocument', 'x');
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(fetch.mock.calls[1]).toEqual(['/api/call/GetDocument', expect.objectContaining({ body: '["x"]' })]);
  });
});
