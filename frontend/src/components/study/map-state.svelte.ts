// Whether the guide in the library tab is shown as its map (`docMap`), and for which guide.
export const docMap = $state({ on: false, doc: '' });

export function showMap(doc: string) {
  docMap.doc = doc;
  docMap.on = true;
}

export function hideMap() {
  docMap.on = false;
}

export function mapShown(doc: string): boolean {
  return docMap.on && docMap.doc === doc;
}

/** The reader moved from one text to another: leaving the mapped guide switches the map off. */
export function readerMoved(from: string, to: string) {
  if (from && from !== to && from === docMap.doc) docMap.on = false;
}
