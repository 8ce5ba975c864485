// The update banner against a stand-in release host on the loopback address and a
// stood-in pkexec: the banner appears, "Skip this version" hides it across a restart, the
// download shows its progress, and "Restart to update" hands the verified package to the installer,
// after which the program starts again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, newPage, startDownloadHost, startProgram, useSession } from './harness.mjs';

const session = useSession(null);
let host, hostPort, served, bin, deb, digest;

// A real Debian package with a few megabytes that do not compress, so the download takes
// long enough at the host's slow pace to show its progress.
function buildPackage(dir) {
  const root = join(dir, 'pkg');
  mkdirSync(join(root, 'DEBIAN'), { recursive: true });
  mkdirSync(join(root, 'usr/share/dovaren-test'), { recursive: true });
  writeFileSync(join(root, 'DEBIAN/control'),
    'Package: dovaren-test\nVersion: 1.3.0\nArchitecture: all\nMaintainer: Test <test@example.org>\nDescription: test\n');
  writeFileSync(join(root, 'usr/share/dovaren-test/blob'), randomBytes(3 << 20));
  const out = join(dir, 'files', 'dovaren_1.3.0_amd64.deb');
  mkdirSync(join(dir, 'files'), { recursive: true });
  execFileSync('dpkg-deb', ['-Znone', '--root-owner-group', '--build', root, out]);
  return out;
}

function publish(version, query = '') {
  const size = readFileSync(deb).length;
  mkdirSync(join(served, 'dovaren'), { recursive: true });
  writeFileSync(join(served, 'dovaren', 'latest.json'), JSON.stringify({
    app: 'dovaren', version, publishedAt: '2026-12-01T09:30:00Z', notes: 'Faster search.',
    page: 'https://example.org/dovaren',
    assets: { 'linux-amd64': { url: `http://127.0.0.1:${hostPort}/files/dovaren_1.3.0_amd64.deb${query}`, sha256: digest, size } },
  }));
}

async function listingRequests() {
  const log = await (await fetch(`http://127.0.0.1:${hostPort}/_log`)).text();
  return log.split('\n').filter((l) => l.includes('"/dovaren/latest.json"')).length;
}

before(async () => {
  host = await startDownloadHost({ tag: null });
  served = host.dir;
  hostPort = new URL(host.base).port;
  deb = buildPackage(served);
  digest = createHash('sha256').update(readFileSync(deb)).digest('hex');
  // The stood-in pkexec writes down what it was given and succeeds.
  bin = mkdtempSync(join(tmpdir(), 'dovaren-e2e-bin-'));
  writeFileSync(join(bin, 'pkexec'), '#!/bin/sh\nprintf "%s\\n" "$@" > "$(dirname "$0")/pkexec.args"\nexit 0\n');
  chmodSync(join(bin, 'pkexec'), 0o755);
});
after(() => {
  if (bin) rmSync(bin, { recursive: true, force: true });
});

function updateEnv() {
  return {
    HALVORINE_NO_UPDATE_CHECK: undefined,
    HALVORINE_UPDATE_URL: `http://127.0.0.1:${hostPort}/dovaren/latest.json`,
    HALVORINE_UPDATE_ALLOW_LOOPBACK: '1',
    PATH: `${bin}:${process.env.PATH}`,
    DISPLAY: ':99', // a permission prompt could be shown; the stood-in pkexec needs none
  };
}

async function open(program) {
  const opened = await newPage(session);
  await opened.page.goto(program.launch);
  return opened;
}

test('the banner appears, and a skipped version stays hidden after a restart', async () => {
  publish('v1.3.0');
  const home = mkdtempSync(join(tmpdir(), 'dovaren-e2e-home-'));
  let program = await startProgram({ home, env: updateEnv() });
  let { context, page, errors } = await open(program);
  const banner = page.getByRole('complementary', { name: 'Update' });
  // The first automatic check comes 8 seconds after start.
  await banner.getByText('dovaren 1.3.0 is out').waitFor({ timeout: 20000 });
  await banner.getByText('You have 1.2.0. Published 1 December', { exact: false }).waitFor();
  await page.screenshot({ path: join(artifacts, 'update-banner.png') });
  await banner.getByRole('button', { name: 'Skip this version' }).click();
  await banner.waitFor({ state: 'hidden' });
  assert.deepEqual(errors, []);
  await context.close();
  await program.stop();

  const before = await listingRequests();
  program = await startProgram({ home, env: updateEnv() });
  ({ context, page } = await open(program));
  for (let i = 0; i < 200 && (await listingRequests()) === before; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await listingRequests(), before + 1, 'the restarted program checked again');
  await page.waitForTimeout(500);
  assert.equal(await page.getByRole('complementary', { name: 'Update' }).count(), 0);
  await context.close();
  await program.stop();
  rmSync(home, { recursive: true, force: true });
});

test('the download shows its progress and "Restart to update" reaches the installer, then the program restarts', async () => {
  publish('1.3.0', '?slow=120');
  const program = await startProgram({ env: updateEnv() });
  const { context, page, errors } = await open(program);
  const banner = page.getByRole('complementary', { name: 'Update' });
  await banner.getByRole('button', { name: 'Update' }).click({ timeout: 20000 });
  await banner.getByText('Fetching dovaren 1.3.0').waitFor();
  const bar = banner.getByRole('progressbar');
  await page.waitForFunction(() => {
    const v = Number(document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow'));
    return v > 0 && v < 100;
  });
  await banner.getByText(/ of 3\.\d MB$/).waitFor();
  await page.screenshot({ path: join(artifacts, 'update-downloading.png') });
  assert.equal(await bar.count(), 1);
  await banner.getByText('dovaren 1.3.0 is ready').waitFor({ timeout: 30000 });
  const kept = join(program.home, 'updates', 'dovaren-1.3.0-dovaren_1.3.0_amd64.deb');
  assert.equal(createHash('sha256').update(readFileSync(kept)).digest('hex'), digest);
  await page.screenshot({ path: join(artifacts, 'update-ready.png') });

  await banner.getByRole('button', { name: 'Restart to update' }).click();
  const argsFile = join(bin, 'pkexec.args');
  for (let i = 0; i < 100 && !existsSync(argsFile); i++) await new Promise((r) => setTimeout(r, 100));
  const args = readFileSync(argsFile, 'utf8').trim().split('\n');
  assert.match(args[0], /\/apt-get$/);
  assert.deepEqual(args.slice(1), ['install', '-y', kept]);
  // The program closes and starts again in its own place: a new launch address appears.
  for (let i = 0; i < 100 && program.lines.length < 2; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(program.lines.length, 2);
  assert.match(program.lines[1], /^http:\/\/dv-[0-9a-f]+\.localhost:\d+\//);
  assert.deepEqual(errors.filter((e) => !/Failed to fetch|ERR_CONNECTION|net::/.test(e)), []);
  await context.close();
  await program.stop();
});
