// Copying text for the reader: the browser view's clipboard, or, where the page may not
// use it, the older copy command on a hidden field.

export const CLIPBOARD_REFUSED = 'the clipboard refused the text';

export async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // fall through to the copy command
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.setAttribute('readonly', '');
  field.style.cssText = 'position:fixed;top:-100px;opacity:0';
  const back = document.activeElement as HTMLElement | null;
  document.body.append(field);
  field.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } finally {
    field.remove();
    back?.focus?.({ preventScroll: true });
  }
  if (!ok) throw new Error(CLIPBOARD_REFUSED);
}
