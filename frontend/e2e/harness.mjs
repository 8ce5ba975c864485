// Playwright gives every launch a fresh, empty profile of its own.
// Starts the real program (`dovaren --serve`) with a fresh user-data folder and drives the
// interface in Debian's Chromium through Playwright.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const artifacts = resolve(process.env.DOVAREN_ARTIFACTS ?? join(import.meta.dirname, '..', '..', 'artifacts'));
mkdirSync(artifacts, { recursive: true });

/**
 * Starts the program. opts.env adds to its environment; opts.home reuses a shared home
 * folder (updates keep their state there across a restart). Automatic update checks are
 * off unless opts.env turns them on.
 */
export async function startProgram(opts = {}) {
  const bin = process.env.DOVAREN_BIN;
  if (!bin) throw new Error('DOVAREN_BIN must name the dovaren program');
  const config = mkdtempSync(join(tmpdir(), 'dovaren-e2e-'));
  const cache = mkdtempSync(join(tmpdir(), 'dovaren-e2e-cache-'));
  const home = opts.home ?? mkdtempSync(join(tmpdir(), 'dovaren-e2e-home-'));
  const env = {
    ...process.env, DOVAREN_CONFIG_DIR: config, XDG_CACHE_HOME: cache, HALVORINE_HOME: home,
    HALVORINE_NO_UPDATE_CHECK: '1', ...(opts.env ?? {}),
  };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const child = spawn(bin, ['--serve'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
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
    /** Every line the program printed (a restarted program prints its address again). */
    lines,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((ok) => child.once('exit', ok));
      rmSync(config, { recursive: true, force: true });
      rmSync(cache, { recursive: true, force: true });
      if (!opts.home) rmSync(home, { recursive: true, force: true });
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

// Collects console errors and page errors, which the tests require to be none.
export function watchErrors(page) {
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}
