// How fast the first screen came up, as the page itself sees it: a performance mark at the
// first frame painted after the header, the companion's composer and the library's list of
// collections appear. The benchmarks read these marks (in Chromium through the page, in
// the program's own window from the line the window writes when the program runs with
// DOVAREN_DEBUG).

/** The marks, in the order they are looked for: name → what must be on the page. */
export const FIRST_SCREEN = {
  'dv:header': 'header nav',
  'dv:companion': 'textarea[aria-label="Your message"]',
  'dv:library': '.pane .row.col',
} as const;

export type FirstScreenMark = keyof typeof FIRST_SCREEN;

declare global {
  interface Window {
    __DOVAREN_DEBUG__?: boolean;
    // The program's window, in debug mode, takes the marks as script messages.
    webkit?: { messageHandlers?: { firstScreen?: { postMessage(text: string): void } } };
  }
}

/** Starts watching the page; each mark is made once, and the watch ends with the last. */
export function markFirstScreen(doc: Document = document) {
  const pending = new Set(Object.keys(FIRST_SCREEN) as FirstScreenMark[]);
  const seen = new Set<FirstScreenMark>();
  const check = () => {
    for (const name of pending) {
      if (seen.has(name) || !doc.querySelector(FIRST_SCREEN[name])) continue;
      seen.add(name);
      // The next frame is the one that shows it.
      requestAnimationFrame(() => {
        performance.mark(name);
        pending.delete(name);
        report(doc, name);
        if (pending.size === 0) observer.disconnect();
      });
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(doc, { childList: true, subtree: true });
  check();
}

// With DOVAREN_DEBUG set, each mark is handed to the program's window (which writes it to
// its standard output), or elsewhere written to the console, as epoch milliseconds, so a
// benchmark outside the page can set them against the moment it started the program. With
// the header comes where the Library tab is, for a benchmark that clicks it.
function report(doc: Document, name: FirstScreenMark) {
  if (!window.__DOVAREN_DEBUG__) return;
  const since = performance.getEntriesByName(name, 'mark')[0]?.startTime ?? performance.now();
  // `at` for a benchmark that started the program; `page`, since the page began to load.
  const line: Record<string, unknown> = { mark: name, at: Math.round(performance.timeOrigin + since), page: Math.round(since) };
  if (name === 'dv:header') {
    const tab = [...doc.querySelectorAll<HTMLElement>('header nav button')].find((b) => /^\s*Library/.test(b.textContent ?? ''));
    const r = tab?.getBoundingClientRect();
    if (r) line.libraryTab = { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  }
  const handler = window.webkit?.messageHandlers?.firstScreen;
  if (handler) handler.postMessage(JSON.stringify(line));
  else console.info('dovaren: first screen ' + JSON.stringify(line));
}
