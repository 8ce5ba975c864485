// Playwright gives every launch a fresh, empty profile of its own.
// Starts the real program (`dovaren --serve`) with a fresh user-data folder and drives the
// interface in Debian's Chromium through Playwright.
//
// By default the companion counts as set up, so the main layout shows: the stand-in
// llama-server is found through HALVORINE_BIN_DIR and a small weights file through
// DOVAREN_GGUF (nothing starts until something asks for the model). A test of the setup
// itself passes `companion: 'absent'` and a shared folder of its own.
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const artifacts = resolve(process.env.DOVAREN_ARTIFACTS ?? join(import.meta.dirname, '..', '..', 'artifacts'));
mkdirSync(artifacts, { recursive: true });

export const fakes = resolve(import.meta.dirname, '..', '..', 'tests', 'fakes');

// Every program and host started here and not stopped yet. A failed assertion skips the
// stop in its test, and a child left running keeps the runner waiting on its output
// forever; so whatever is still live when the file's tests end is stopped here.
const live = new Set();
after(async () => {
  await Promise.all([...live].map((stop) => stop()));
});
process.once('exit', () => {
  for (const stop of live) stop.kill?.();
});

/**
 * Keeps a child in the live set until `stop` (ends it with SIGTERM, then SIGKILL after a
 * grace period, and runs `cleanup`) is called; the stop may be called more than once.
 */
function track(child, cleanup = () => {}) {
  const exited = new Promise((ok) => child.once('exit', ok));
  let stopping;
  const stop = () => {
    stopping ??= (async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const grace = setTimeout(() => child.kill('SIGKILL'), 20_000);
      await exited;
      clearTimeout(grace);
      live.delete(stop);
      cleanup();
    })();
    return stopping;
  };
  stop.kill = () => child.kill('SIGKILL');
  live.add(stop);
  return stop;
}

/** The first line a child prints, or a failure when it exits or says nothing in time. */
function firstLine(child, what, ms = 60_000) {
  const reader = createInterface({ input: child.stdout });
  const line = new Promise((ok, fail) => {
    reader.once('line', ok);
    child.once('exit', (code) => fail(new Error(`${what} exited with ${code}`)));
    setTimeout(() => fail(new Error(`${what} printed nothing in ${ms / 1000} s`)), ms).unref();
  });
  return { reader, line };
}

/** A fresh shared home folder (HALVORINE_HOME) holding a ready companion: engine and weights. */
function readyCompanion(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(join(fakes, 'fake-llama-server'), join(bin, 'llama-server'));
  const weights = join(home, 'companion.gguf');
  writeFileSync(weights, 'GGUF stand-in weights');
  return { HALVORINE_BIN_DIR: bin, DOVAREN_GGUF: weights };
}

/**
 * Starts the program. Options: `bin` (default $DOVAREN_BIN), `env` (added to the
 * environment), `config` and `home` (reuse a user-data folder and a shared home folder,
 * which then outlive the program), `companion` ('ready' or 'absent').
 */
export async function startProgram(options = {}) {
  const bin = options.bin ?? process.env.DOVAREN_BIN;
  if (!bin) throw new Error('DOVAREN_BIN must name the dovaren program');
  const ownConfig = !options.config;
  const ownHome = !options.home;
  const config = options.config ?? mkdtempSync(join(tmpdir(), 'dovaren-e2e-'));
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'dovaren-e2e-home-'));
  const cache = mkdtempSync(join(tmpdir(), 'dovaren-e2e-cache-'));
  const companion = options.companion === 'absent' ? {} : readyCompanion(home);
  const env = {
    ...process.env,
    DOVAREN_CONFIG_DIR: config,
    XDG_CACHE_HOME: cache,
    HALVORINE_HOME: home,
    HALVORINE_NO_UPDATE_CHECK: '1',
    ...companion,
    ...options.env,
  };
  // A test turns a setting off by giving it as undefined.
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const child = spawn(bin, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const stop = track(child, () => {
    if (ownConfig) rmSync(config, { recursive: true, force: true });
    if (ownHome) rmSync(home, { recursive: true, force: true });
    rmSync(cache, { recursive: true, force: true });
  });
  const lines = [];
  const { reader, line } = firstLine(child, 'dovaren');
  reader.on('line', (l) => lines.push(l));
  let launch;
  try {
    launch = await line;
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    launch,
    config,
    home,
    child,
    /** Every line the program printed (a restarted program prints its address again). */
    lines,
    /** Ends the program as closing its window does (SIGTERM) and waits for it. */
    stop,
  };
}

/** Debian's Chromium, headless; `args` are added to its command line. */
export async function openBrowser(args = []) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...args,
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

/**
 * Opens the browser before the file's tests and closes it after them; `program` options
 * start the program as well (pass null to start programs in the tests themselves), and
 * `browserArgs` go to the browser's command line. Returns an object whose `browser` and
 * `program` are set once the tests run.
 */
export function useSession(program = {}, { browserArgs = [], ready } = {}) {
  const s = { browser: null, program: null };
  before(async () => {
    s.browser = await openBrowser(browserArgs);
    if (program) s.program = await startProgram(program);
    await ready?.(s);
  });
  after(async () => {
    await s.browser?.close();
    await s.program?.stop();
  });
  return s;
}

/**
 * A session as `useSession` makes it, with one page on the program's launch address made
 * before the file's tests: `contextOptions` for its browser context, `open(page)` for what
 * every test of the file starts from (the library, say). The session's `context`, `page`
 * and `errors` are set once the tests run.
 */
export function usePage(program = {}, { contextOptions = {}, open } = {}) {
  return useSession(program, {
    async ready(s) {
      Object.assign(s, await newPage(s, contextOptions));
      await s.page.goto(s.program.launch);
      await open?.(s.page);
    },
  });
}

/** Goes from the companion, where the program opens, to the library, once it has loaded. */
export async function openLibrary(page) {
  await page.getByRole('button', { name: /^Library/ }).click();
  await page.getByText(/4,0\d\d discourses/).waitFor();
}

/** A new browser context and page, with the page's errors collected. */
export async function newPage(session, contextOptions = {}) {
  const context = await session.browser.browser.newContext({ viewport: { width: 1360, height: 900 }, ...contextOptions });
  const page = await context.newPage();
  return { context, page, errors: watchErrors(page) };
}

/**
 * Starts the stand-in download host (tests/fakes/download_server.py) on a fresh folder
 * (`dir`), with the stand-in llama-server packed as the llama.cpp release `tag` unless
 * `tag` is null. `files` maps relative paths to contents written before it starts.
 */
export async function startDownloadHost({ tag = 'b10146', files = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'dovaren-e2e-host-'));
  for (const [rel, data] of Object.entries(files)) {
    mkdirSync(join(dir, rel, '..'), { recursive: true });
    writeFileSync(join(dir, rel), data);
  }
  const pack = tag ? ['--pack-engine', tag] : [];
  const child = spawn('python3', [join(fakes, 'download_server.py'), '--dir', dir, ...pack], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const stop = track(child, () => rmSync(dir, { recursive: true, force: true }));
  let port;
  try {
    port = await firstLine(child, 'the download host').line;
  } catch (e) {
    await stop();
    throw e;
  }
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    dir,
    /** Applies a behaviour (the host's query words, e.g. "slow=80&only=.gguf") to later requests. */
    async behave(query = '') {
      await fetch(`${base}/_set${query ? '?' + query : ''}`);
    },
    /** The requests seen so far. */
    async log() {
      const text = await (await fetch(`${base}/_log`)).text();
      return text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    stop,
  };
}

// Collects console errors and page errors, which the tests require to be none.
export function watchErrors(page) {
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}
