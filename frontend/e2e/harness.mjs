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
  const exited = new Promise((ok) => child.once('exit', ok));
  const lines = [];
  const reader = createInterface({ input: child.stdout });
  reader.on('line', (l) => lines.push(l));
  const launch = await new Promise((ok, fail) => {
    reader.once('line', ok);
    child.once('exit', (code) => fail(new Error(`dovaren exited with ${code}`)));
  });
  return {
    launch,
    config,
    home,
    child,
    /** Every line the program printed (a restarted program prints its address again). */
    lines,
    /** Ends the program as closing its window does (SIGTERM) and waits for it. */
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      if (ownConfig) rmSync(config, { recursive: true, force: true });
      if (ownHome) rmSync(home, { recursive: true, force: true });
      rmSync(cache, { recursive: true, force: true });
    },
  };
}

export async function openBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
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
 * start the program as well (pass null to start programs in the tests themselves).
 * Returns an object whose `browser` and `program` are set once the tests run.
 */
export function useSession(program = {}) {
  const s = { browser: null, program: null };
  before(async () => {
    s.browser = await openBrowser();
    if (program) s.program = await startProgram(program);
  });
  after(async () => {
    await s.browser?.close();
    await s.program?.stop();
  });
  return s;
}

/** A new browser context and page, with the page's errors collected. */
export async function newPage(session, contextOptions = {}) {
  const context = await session.browser.browser.newContext({ viewport: { width: 1360, height: 900 }, ...contextOptions });
  const page = await context.newPage();
  return { context, page, errors: watchErrors(page) };
}

/**
 * Starts the stand-in download host (tests/fakes/download_server.py) on a fresh folder
 * with the stand-in llama-server packed as a llama.cpp release. `files` maps relative
 * paths to contents written before it starts.
 */
export async function startDownloadHost({ tag = 'b10146', files = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'dovaren-e2e-host-'));
  for (const [rel, data] of Object.entries(files)) {
    mkdirSync(join(dir, rel, '..'), { recursive: true });
    writeFileSync(join(dir, rel), data);
  }
  const child = spawn('python3', [join(fakes, 'download_server.py'), '--dir', dir, '--pack-engine', tag], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((ok) => child.once('exit', ok));
  const port = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', ok);
    child.once('exit', (code) => fail(new Error(`the download host exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    /** Applies a behaviour (the host's query words, e.g. "slow=80&only=.gguf") to later requests. */
    async behave(query = '') {
      await fetch(`${base}/_set${query ? '?' + query : ''}`);
    },
    /** The requests seen so far. */
    async log() {
      const text = await (await fetch(`${base}/_log`)).text();
      return text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    async stop() {
      child.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Collects console errors and page errors, which the tests require to be none.
export function watchErrors(page) {
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}
