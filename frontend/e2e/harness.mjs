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

// extraEnv is added to the program's environment (stand-ins for outside programs).
export async function startProgram(extraEnv = {}) {
  const bin = process.env.DOVAREN_BIN;
  if (!bin) throw new Error('DOVAREN_BIN must name the dovaren program');
  const config = mkdtempSync(join(tmpdir(), 'dovaren-e2e-'));
  const cache = mkdtempSync(join(tmpdir(), 'dovaren-e2e-cache-'));
  const child = spawn(bin, ['--serve'], {
    env: { ...process.env, DOVAREN_CONFIG_DIR: config, XDG_CACHE_HOME: cache, ...extraEnv },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const launch = await new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', ok);
    child.once('exit', (code) => fail(new Error(`dovaren exited with ${code}`)));
  });
  return {
    launch,
    config,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((ok) => child.once('exit', ok));
      rmSync(config, { recursive: true, force: true });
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

// Collects console errors and page errors, which the tests require to be none.
export function watchErrors(page) {
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}
