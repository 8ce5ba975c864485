// Small rules the components follow, kept free of Svelte and the DOM so they can be tested.
import type { Settings } from './types';

/**
 * Saves settings so that only the newest change wins. Every call bumps a sequence
 * number; the program's normalised answer is handed back only when no later call was
 * made while it was on its way, otherwise the call resolves to null and the caller
 * keeps what it shows. Two quick clicks therefore end with the second click's value,
 * whichever save answers last. A failed save still rejects, stale or not, so the
 * caller can report it.
 */
export function createSettingsSaver(
  save: (s: Settings) => Promise<Settings>,
): (next: Settings) => Promise<Settings | null> {
  let seq = 0;
  return async (next) => {
    const mine = ++seq;
    const saved = await save(next);
    return mine === seq ? saved : null;
  };
}

export type DialogFocus = 'cancel' | 'action';
export type DialogAction = 'cancel' | 'confirm' | 'focus-cancel' | 'focus-action' | 'none';

/** Where focus starts in a confirmation dialog: on Cancel when the action destroys something. */
export function initialFocus(dangerous: boolean): DialogFocus {
  return dangerous ? 'cancel' : 'action';
}

/**
 * What a key does in the confirmation dialog. Escape cancels; Enter confirms unless
 * Cancel has the focus, where it cancels; Tab and Shift+Tab move between the two
 * buttons (there are only two, so both directions land on the other one). Anything
 * else is left to the browser.
 */
export function dialogKey(
  key: string,
  shift: boolean,
  focus: DialogFocus,
  dangerous: boolean,
): { action: DialogAction } {
  // `shift` and `dangerous` do not change the outcome today; they are part of the
  // signature so the dialog can pass what it knows without caring which rules use it.
  void shift;
  void dangerous;
  switch (key) {
    case 'Escape':
    case 'Esc':
      return { action: 'cancel' };
    case 'Enter':
      return { action: focus === 'cancel' ? 'cancel' : 'confirm' };
    case 'Tab':
      return { action: focus === 'cancel' ? 'focus-action' : 'focus-cancel' };
    default:
      return { action: 'none' };
  }
}

export type ToastKind = 'info' | 'error';

/**
 * How long a toast stays, in milliseconds: errors 6 s, others 2.6 s. A stopped request
 * ("context canceled") is not an error the user needs to see, so it gets no toast (null).
 */
export function toastLifetime(text: string, kind: ToastKind): number | null {
  if (kind === 'error' && /context canceled/.test(text)) return null;
  return kind === 'error' ? 6000 : 2600;
}

export type Layer = 'dialog' | 'menu' | 'drawer' | 'page';

/** The topmost layer: the dialog if open, else an open menu, else the drawer, else the page. */
export function topLayerOf(open: { dialog: boolean; menu: boolean; drawer: boolean }): Layer {
  if (open.dialog) return 'dialog';
  if (open.menu) return 'menu';
  if (open.drawer) return 'drawer';
  return 'page';
}

/**
 * Whether a shortcut of `layer` may act on a key: its layer is the top one, no Alt, Ctrl
 * or Meta is held (those belong to the browser), and the focus is not where the key
 * types text (a field, a text area, a select or an editable element).
 */
export function shortcutAllowedFor(
  layer: Layer,
  top: Layer,
  key: { altKey: boolean; ctrlKey: boolean; metaKey: boolean },
  focused: { tagName: string; isContentEditable: boolean } | null,
): boolean {
  if (top !== layer) return false;
  if (key.altKey || key.ctrlKey || key.metaKey) return false;
  if (!focused) return true;
  const tag = focused.tagName;
  return !(tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || focused.isContentEditable);
}

/**
 * Whether the focused element is a control of its own (a button, a tab, a link, a field,
 * a mark in the text), whose keys are its own: reading shortcuts such as the arrows that
 * change the discourse leave it alone. Plain text, the page and the text's own column
 * are not controls.
 */
export function isControl(el: { tagName: string; isContentEditable: boolean; getAttribute(n: string): string | null } | null): boolean {
  if (!el) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (['BUTTON', 'INPUT', 'TEXTAREA', 'SELECT', 'SUMMARY'].includes(tag)) return true;
  if (tag === 'A' && el.getAttribute('href') !== null) return true;
  const role = el.getAttribute('role') ?? '';
  return ['button', 'link', 'tab', 'menuitem', 'option', 'slider', 'checkbox'].includes(role);
}
