// The few view preferences the interface keeps in the browser's local storage. Storage may
// be unavailable or full; a failure simply leaves the default.

export function readPref(key: string, fallback: string): string {
  try {
    return localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

export function writePref(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* kept for this page only */
  }
}
