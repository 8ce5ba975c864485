// Work the page can put off: run when the browser is next idle, or after `timeout` ms at
// the latest. Where there is no idle callback (WebKit) it runs after a short delay.
export function whenIdle(fn: () => void, timeout = 1000) {
  if ('requestIdleCallback' in window) requestIdleCallback(() => fn(), { timeout });
  else setTimeout(fn, 200);
}

/** Runs `fn` once the next frame has been drawn and the page is then idle. */
export function afterFirstFrame(fn: () => void) {
  requestAnimationFrame(() => whenIdle(fn));
}
