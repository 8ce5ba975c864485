// The companion's one-time setup, end to end: the program (its end-to-end build, whose
// download hosts point at the stand-in host) stages the stand-in llama-server from a
// release-shaped archive, checks it against the release listing's digest, downloads the
// weights, starts the server and loads the model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, newPage, startDownloadHost, startProgram, useSession } from './harness.mjs';

const bin = process.env.DOVAREN_E2E_BIN;
const skip = bin ? false : 'DOVAREN_E2E_BIN must name the end-to-end build of dovaren (dovaren_e2e)';
const WEIGHTS = 'unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf';
const WEIGHTS_SIZE = 3 << 20;
const session = useSession(null);

async function withHost(fn) {
  const host = await startDownloadHost({ files: { [WEIGHTS]: randomBytes(WEIGHTS_SIZE) } });
  const config = mkdtempSync(join(tmpdir(), 'dovaren-e2e-setup-'));
  const home = mkdtempSync(join(tmpdir(), 'dovaren-e2e-setup-home-'));
  const start = () => startProgram({
    bin, config, home, companion: 'absent',
    env: { DOVAREN_E2E_HOST: host.base, DOVAREN_E2E_LEAST_WEIGHTS: String(WEIGHTS_SIZE), HALVORINE_IDLE_UNLOAD_MIN: '0' },
  });
  try {
    await fn({ host, home, start });
  } finally {
    await host.stop();
    rmSync(config, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
}

/** Processes whose command line names the folder: a server left behind would show here. */
function processesUsing(folder) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.includes(folder)) found.push(cmd.replaceAll('\0', ' '));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const checked = (page, name) => page.locator('.checklist li', { hasText: name });

test('setup from nothing to Ready: engine staged from its archive, weights fetched, model loaded', { skip }, async () => {
  await withHost(async ({ host, home, start }) => {
    const program = await start();
    const { context, page, errors } = await newPage(session, { colorScheme: 'light' });
    try {
      await page.goto(program.launch);
      const card = page.getByRole('group', { name: 'One-time setup' });
      await card.waitFor();
      assert.match(await card.textContent(), /Companion \(compact\)\s*~2\.6 GB/);
      assert.match(await card.textContent(), /Chosen for this machine — system RAM \(CPU inference\), [\d.]+ GB available\./);
      assert.equal(await page.locator('.checklist li.done').count(), 0);
      await page.screenshot({ path: join(artifacts, 'setup-first-run-light.png') });

      await host.behave('slow=60&only=.gguf');
      await page.getByRole('button', { name: 'Download and install' }).click();
      await page.getByRole('button', { name: 'Setting up…' }).waitFor();
      // The weights' step: the engine is ticked, the bar counts the bytes.
      await page.getByText('Downloading the companion (one-time setup)').waitFor({ timeout: 120_000 });
      await page.waitForFunction(() => /Qwen3\.5-4B-Q4_K_M\.gguf — [\d.]+ MB \/ 3\.0 MB/.test(document.querySelector('.detail')?.textContent ?? ''));
      assert.ok(await checked(page, 'The inference engine').evaluate((li) => li.classList.contains('done')));
      const pct = Number((await page.locator('.pct').textContent()).replace('%', ''));
      assert.ok(pct >= 15 && pct < 90, `the weights fill 15–90 % of the bar, not ${pct}`);
      await page.screenshot({ path: join(artifacts, 'setup-progress-light.png') });

      // Ready: the main layout replaces the screen and the dot says what runs.
      await page.locator('header .status.running').waitFor({ timeout: 120_000 });
      assert.equal((await page.locator('header .status').textContent()).trim(), 'companion (compact) · cpu');
      await page.screenshot({ path: join(artifacts, 'setup-ready-light.png') });

      // Staged from the release's shape: flat, the server and its libraries, nothing else.
      const engine = join(home, 'engines', 'llama-b10146-bin-ubuntu-x64');
      assert.deepEqual(readdirSync(engine).sort(),
        ['libggml-base.so', 'libggml-cpu.so', 'libllama.so', 'libmtmd.so', 'llama-server']);
      assert.equal(readdirSync(join(home, 'engines')).filter((n) => n.endsWith('.tar.gz')).length, 0, 'the archive is gone');
      assert.equal(statSync(join(home, 'models', 'Qwen3.5-4B-Q4_K_M.gguf')).size, WEIGHTS_SIZE);
      const server = JSON.parse(readFileSync(join(home, 'run', 'server.json'), 'utf8'));
      assert.equal(server.backend, 'cpu');
      assert.equal(server.bin, join(engine, 'llama-server'));
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await program.stop();
    }
    assert.deepEqual(processesUsing(home), [], 'the server ends with the program');
  });
});

test('a setup cut off by closing the window resumes where it stopped', { skip }, async () => {
  await withHost(async ({ host, home, start }) => {
    await host.behave('slow=120&only=.gguf');
    let program = await start();
    let { context, page, errors } = await newPage(session, { colorScheme: 'dark' });
    await page.goto(program.launch);
    await page.getByRole('button', { name: 'Download and install' }).click();
    await page.waitForFunction(() => /MB \/ 3\.0 MB/.test(document.querySelector('.detail')?.textContent ?? '') &&
      !/— 0\.0 MB/.test(document.querySelector('.detail')?.textContent ?? ''), null, { timeout: 120_000 });
    await page.screenshot({ path: join(artifacts, 'setup-progress-dark.png') });
    assert.deepEqual(errors, []);
    await context.close();
    await program.stop();
    const part = join(home, 'models', 'Qwen3.5-4B-Q4_K_M.gguf.part');
    assert.ok(existsSync(part), 'the partial download stays');
    const kept = statSync(part).size;
    assert.ok(kept > 0 && kept < WEIGHTS_SIZE, `kept ${kept} bytes`);

    await host.behave('');
    program = await start();
    ({ context, page, errors } = await newPage(session, { colorScheme: 'dark' }));
    try {
      await page.goto(program.launch);
      await page.getByRole('button', { name: 'Download and install' }).waitFor();
      assert.ok(await checked(page, 'The inference engine').evaluate((li) => li.classList.contains('done')), 'the engine stays staged');
      assert.ok(!(await checked(page, 'The model weights').evaluate((li) => li.classList.contains('done'))));
      await page.screenshot({ path: join(artifacts, 'setup-resume-dark.png') });
      await page.getByRole('button', { name: 'Download and install' }).click();
      await page.locator('header .status.running').waitFor({ timeout: 120_000 });
      const weights = (await host.log()).filter((r) => r.path.endsWith('.gguf'));
      assert.equal(weights.at(-1).range, `bytes=${kept}-`, 'the second download asks for the rest only');
      assert.equal(statSync(join(home, 'models', 'Qwen3.5-4B-Q4_K_M.gguf')).size, WEIGHTS_SIZE);
      await page.screenshot({ path: join(artifacts, 'setup-ready-dark.png') });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await program.stop();
    }
  });
});

test("a failed setup shows the program's words and tries again", { skip }, async () => {
  await withHost(async ({ host, start }) => {
    const program = await start();
    for (const scheme of ['light', 'dark']) {
      const { context, page, errors } = await newPage(session, { colorScheme: scheme });
      try {
        await host.behave('status=503&only=.gguf');
        await page.goto(program.launch);
        await page.getByRole('button', { name: 'Download and install' }).click();
        const alert = page.getByRole('group', { name: 'One-time setup' }).getByRole('alert');
        await alert.waitFor({ timeout: 120_000 });
        assert.equal((await alert.textContent()).trim(), 'http 503: the host is having a bad day');
        await page.getByRole('button', { name: 'Try again' }).waitFor();
        assert.ok(await checked(page, 'The inference engine').evaluate((li) => li.classList.contains('done')));
        await page.screenshot({ path: join(artifacts, `setup-failed-${scheme}.png`) });
        if (scheme === 'dark') {
          await host.behave('');
          await page.getByRole('button', { name: 'Try again' }).click();
          await page.locator('header .status.running').waitFor({ timeout: 120_000 });
          assert.equal(await page.locator('.setup').count(), 0, 'the main layout replaced the setup screen');
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
    await program.stop();
  });
});
