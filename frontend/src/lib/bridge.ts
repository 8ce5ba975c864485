// The interface's only way to the program: named operations with JSON arguments and
// results, and named events pushed back over one event stream.

declare global {
  interface Window {
    __DOVAREN_BRIDGE__?: boolean;
  }
}

// Answers the program wrote into the page as it served it (operation → result), read
// from their element on the first call; null once read or when there are none.
let pageAnswers: Record<string, unknown> | null | undefined;

function answersInPage(): Record<string, unknown> | null {
  if (pageAnswers === undefined) {
    pageAnswers = null;
    const text = typeof document === 'undefined' ? null : document.getElementById('dovaren-answers')?.textContent;
    try {
      const parsed: unknown = text ? JSON.parse(text) : null;
      if (parsed && typeof parsed === 'object') pageAnswers = parsed as Record<string, unknown>;
    } catch {
      // Unreadable: every call asks the program.
    }
  }
  return pageAnswers;
}

export const NOT_IN_WINDOW = 'dovaren runs in its own window, not in a browser';

/** The program's answer to a page that was not opened through its launch address. */
export const NOT_LAUNCHED = 'this page was not opened by dovaren';

export function hasBridge(): boolean {
  return typeof window !== 'undefined' && window.__DOVAREN_BRIDGE__ === true;
}

/**
 * Calls an operation of the program by name; rejects with the program's own error text.
 * Components call the typed functions of `api.ts`, which come through here.
 */
export async function call<T>(operation: string, ...args: unknown[]): Promise<T> {
  if (!hasBridge()) throw new Error(NOT_IN_WINDOW);
  // The first screen's questions (is the companion set up, the settings, the library's
  // lists) may have been answered in the page itself, so the frame is drawn without a
  // round trip. Each such answer is used once: any later call asks the program.
  const page = answersInPage();
  if (page && args.length === 0 && Object.hasOwn(page, operation)) {
    const answer = page[operation] as T;
    delete page[operation];
    return answer;
  }
  let res: Response;
  try {
    res = await fetch(`/api/call/${operation}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      credentials: 'same-origin',
    });
  } catch {
    throw new Error('dovaren is not answering');
  }
  let body: { result?: T; error?: string };
  try {
    body = await res.json();
  } catch {
    throw new Error(`dovaren answered ${operation} with status ${res.status}`);
  }
  if (body.error !== undefined) throw new Error(body.error);
  return body.result as T;
}

/** Drops the answers written into the page that were not asked for: later calls ask. */
export function forgetPageAnswers() {
  pageAnswers = null;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let source: EventSource | null = null;

function connect() {
  if (source || !hasBridge()) return;
  source = new EventSource('/api/events');
  source.onmessage = (e) => {
    let msg: { name: string; payload: unknown };
    try {
      msg = JSON.parse(e.data);
    } catch {
      return;
    }
    for (const fn of listeners.get(msg.name) ?? []) fn(msg.payload);
  };
}

/** Subscribes to an event; returns the function that ends the subscription. */
export function on(event: string, fn: Listener): () => void {
  connect();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}
