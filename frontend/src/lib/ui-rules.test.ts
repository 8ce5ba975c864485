import { describe, expect, it } from 'vitest';
import type { Settings } from './types';
import { createSettingsSaver, dialogKey, initialFocus } from './ui-rules';

/** A save whose answers are released by hand, in any order. */
function manualSave() {
  const pending: { sent: Settings; answer: (s: Settings) => void; fail: (e: Error) => void }[] = [];
  const save = (sent: Settings) =>
    new Promise<Settings>((answer, fail) => pending.push({ sent, answer, fail }));
  return { save, pending };
}

const base: Settings = { theme: 'system', fontSize: 17, measure: 0 };

describe('createSettingsSaver', () => {
  it('keeps the second of two quick changes when the first answers last', async () => {
    const { save, pending } = manualSave();
    const saveSettings = createSettingsSaver(save);
    const first = saveSettings({ ...base, fontSize: 18 });
    const second = saveSettings({ ...base, fontSize: 19 });
    pending[1].answer({ ...base, fontSize: 19 });
    pending[0].answer({ ...base, fontSize: 18 });
    expect(await second).toEqual({ ...base, fontSize: 19 });
    expect(await first).toBeNull();
  });

  it('takes each answer of changes made one after the other', async () => {
    const { save, pending } = manualSave();
    const saveSettings = createSettingsSaver(save);
    const first = saveSettings({ ...base, fontSize: 18 });
    pending[0].answer({ ...base, fontSize: 18 });
    expect(await first).toEqual({ ...base, fontSize: 18 });
    const second = saveSettings({ ...base, fontSize: 19 });
    pending[1].answer({ ...base, fontSize: 19 });
    expect(await second).toEqual({ ...base, fontSize: 19 });
  });

  it('hands back the normalised settings of the latest change', async () => {
    const saveSettings = createSettingsSaver(async (s) => ({ ...s, fontSize: Math.min(28, s.fontSize) }));
    expect(await saveSettings({ ...base, fontSize: 40 })).toEqual({ ...base, fontSize: 28 });
  });

  it('reports a failed save even when it is stale', async () => {
    const { save, pending } = manualSave();
    const saveSettings = createSettingsSaver(save);
    const first = saveSettings({ ...base, fontSize: 18 });
    saveSettings({ ...base, fontSize: 19 });
    pending[0].fail(new Error('disk full'));
    await expect(first).rejects.toThrow('disk full');
  });
});

describe('confirmation dialog keys', () => {
  it('starts on Cancel only for dangerous actions', () => {
    expect(initialFocus(true)).toBe('cancel');
    expect(initialFocus(false)).toBe('action');
  });

  const table: [key: string, shift: boolean, focus: 'cancel' | 'action', dangerous: boolean, action: string][] = [
    ['Escape', false, 'action', false, 'cancel'],
    ['Escape', false, 'cancel', true, 'cancel'],
    ['Enter', false, 'action', false, 'confirm'],
    ['Enter', false, 'action', true, 'confirm'],
    ['Enter', false, 'cancel', false, 'cancel'],
    ['Enter', false, 'cancel', true, 'cancel'],
    ['Tab', false, 'cancel', true, 'focus-action'],
    ['Tab', false, 'action', false, 'focus-cancel'],
    ['Tab', true, 'cancel', false, 'focus-action'],
    ['Tab', true, 'action', true, 'focus-cancel'],
    [' ', false, 'action', false, 'none'],
    ['a', false, 'cancel', false, 'none'],
    ['ArrowLeft', false, 'action', true, 'none'],
  ];
  it.each(table)('%j (shift %s) on %s, dangerous %s → %s', (key, shift, focus, dangerous, action) => {
    expect(dialogKey(key, shift, focus, dangerous)).toEqual({ action });
  });
});
