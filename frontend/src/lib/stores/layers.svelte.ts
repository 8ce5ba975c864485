// Keyboard layering: which of the dialog, an open menu, the drawer and the page is on top,
// and so whose shortcuts may act.
import { isControl, shortcutAllowedFor, topLayerOf, type Layer } from '../ui-rules';
import { dialog } from './dialog.svelte';
import { drawer } from './drawer.svelte';

export type { Layer };

export const layers = $state({ menuOpen: false });

export function topLayer(): Layer {
  return topLayerOf({ dialog: dialog.asking !== null, menu: layers.menuOpen, drawer: drawer.target !== null });
}

/** True when a shortcut of the given layer may act: its layer is on top and no field has focus. */
export function shortcutAllowed(layer: Layer, e: KeyboardEvent): boolean {
  return shortcutAllowedFor(layer, topLayer(), e, document.activeElement as HTMLElement | null);
}

/**
 * True when a reading shortcut (the arrows that turn to the next text) may act: as
 * `shortcutAllowed`, and the focus is not on a control, whose own keys those are.
 */
export function readingKeyAllowed(layer: Layer, e: KeyboardEvent): boolean {
  return !e.shiftKey && shortcutAllowed(layer, e) && !isControl(document.activeElement as HTMLElement | null);
}
