// Narrating a discourse from the reader with the stand-ins for the outside programs: the
// stand-in llama-server as the storyteller, a stand-in uv that makes a real Python
// environment of this machine's python3 (with numpy and soundfile), and the speech
// stand-in that speaks tones. Then listening, seeking, reading along and deleting it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, fakes, openLibrary, usePage } from './harness.mjs';

const story =
  'Long ago, in a grove outside the city, the teacher sat with a gathering of monks as the evening came on. ' +
  'He spoke to them of the earth, and of how a person who has not been taught takes it for his own.\n\n' +
  'The monks listened in silence. One by one they saw how the mind reaches for what it sees, and lets it go.\n\n' +
  'When he had finished, they rose quietly and went back to their huts, and the grove was still.';

const home = mkdtempSync(join(tmpdir(), 'dovaren-e2e-narration-'));
const bin = join(home, 'bin');
const halvorine = join(home, 'halvorine');
mkdirSync(bin);
mkdirSync(join(halvorine, 'bin'), { recursive: true });
mkdirSync(join(halvorine, 'models'));
symlinkSync(join(fakes, 'nvidia-smi'), join(bin, 'nvidia-smi'));
symlinkSync(join(fakes, 'fake-uv'), join(bin, 'uv'));
copyFileSync(join(fakes, 'fake-llama-server'), join(halvorine, 'bin', 'llama-server'));
// The storyteller's weights as a sparse file of the small variant's least size (4 GiB of card).
const weights = join(halvorine, 'models', 'gemma-4-E2B-it-Q4_K_M.gguf');
writeFileSync(weights, 'GGUF');
truncateSync(weights, 2_800_000_000);
writeFileSync(join(home, 'script.json'), JSON.stringify({
  replies_by_prompt: [{ system_contains: 'You check a retelling', pieces: ['NONE'] }],
  completions: [{ pieces: story.split(/(?<= )/), piece_delay_ms: 15 }],
}));

const s = usePage({ env: {
  PATH: `${bin}:/usr/bin:/bin`,
  HALVORINE_HOME: halvorine,
  HALVORINE_BIN_DIR: join(halvorine, 'bin'),
  HALVORINE_NO_ENGINE_FETCH: '1',
  HALVORINE_IDLE_UNLOAD_MIN: '0',
  FAKE_NVIDIA_SMI: '4096',
  FAKE_LLAMA_SCRIPT: join(home, 'script.json'),
  FAKE_HF_SECONDS: '2',
  FAKE_TTS_DELAY: '1',
} }, { open: openLibrary });
after(() => rmSync(home, { recursive: true, force: true }));

const shot = (name) => s.page.screenshot({ path: join(artifacts, `${name}.png`) });
const scheme = (colorScheme) => s.page.emulateMedia({ colorScheme });

test('narrate a discourse from the reader, watching its progress', async () => {
  await s.page.getByRole('button', { name: /Middle Discourses/ }).first().click();
  await s.page.getByRole('button', { name: /The First Fifty/ }).click();
  await s.page.getByRole('button', { name: /MN 1 The Root of All Things/ }).click();
  await s.page.locator('article.reader h1').filter({ hasText: 'The Root of All Things' }).waitFor();
  await s.page.getByRole('button', { name: 'Narrate', exact: true }).click();
  // Nothing is fetched yet: the first narration asks before fetching the voice.
  const ask = s.page.getByRole('alertdialog');
  await ask.getByText('Fetch the storyteller?').waitFor();
  assert.match(await ask.textContent(), /The voice has to be fetched first: about 7\.5 GB, once\./);
  await shot('narration-fetch-light');
  await ask.getByRole('button', { name: 'Fetch and narrate' }).click();
  const making = s.page.getByRole('button', { name: /^Stop making it/ });
  await making.waitFor();
  await s.page.getByText(/Writing the story|Checking it against the text|Waking the voice|Recording/).first().waitFor({ timeout: 60_000 });
  await shot('narration-progress-light');
  await scheme('dark');
  await shot('narration-progress-dark');
  await scheme('light');
  await s.page.getByText('MN 1 is ready to listen to').waitFor({ timeout: 120_000 });
  assert.equal(await making.count(), 0);
  await s.page.getByRole('heading', { name: 'Narrated' }).waitFor();
});

test('play the recording, seek, read along and change the speed', async () => {
  // The player streams the recording with ranges, as it seeks.
  const ranged = [];
  s.page.on('response', async (r) => {
    if (!r.url().includes('/narrations/')) return;
    const range = await r.request().headerValue('range');
    if (range) ranged.push({ range, status: r.status(), contentRange: await r.headerValue('content-range') });
  });
  await s.page.getByRole('button', { name: 'Listen', exact: true }).click();
  const player = s.page.getByRole('region', { name: 'Narration player' });
  await player.waitFor();
  await player.getByRole('button', { name: 'Pause' }).waitFor();
  const duration = await s.page.evaluate(() => document.querySelector('.player .time:last-child')?.textContent);
  assert.match(duration, /^0:[0-5]\d$/);
  await player.getByRole('button', { name: 'Forward 15 seconds' }).click();
  await player.getByRole('button', { name: 'Back 15 seconds' }).click();
  assert.ok(ranged.length >= 2, JSON.stringify(ranged));
  for (const r of ranged) {
    assert.equal(r.status, 206, JSON.stringify(r));
    assert.match(r.contentRange, /^bytes \d+-\d+\/\d+$/);
  }
  const slider = player.getByRole('slider', { name: 'Position' });
  await slider.fill('4');
  await s.page.waitForFunction(() => Number(document.querySelector('.player input[type=range]').value) >= 4);
  await player.getByRole('button', { name: 'Speed' }).click();
  assert.equal((await player.getByRole('button', { name: 'Speed' }).textContent()).trim(), '1.15×');
  await player.getByRole('button', { name: 'Read along' }).click();
  await player.getByText('The monks listened in silence.', { exact: false }).waitFor();
  await player.getByRole('button', { name: 'Pause' }).click();
  await shot('narration-player-light');
  await scheme('dark');
  await shot('narration-player-dark');
  await s.page.setViewportSize({ width: 820, height: 700 });
  await shot('narration-player-small-dark');
  await scheme('light');
  await s.page.setViewportSize({ width: 1360, height: 900 });
});

test('delete the recording', async () => {
  const player = s.page.getByRole('region', { name: 'Narration player' });
  await player.getByRole('button', { name: 'Delete this narration' }).click();
  const ask = s.page.getByRole('alertdialog');
  await ask.getByText('Delete this narration?').waitFor();
  await ask.getByRole('button', { name: 'Delete', exact: true }).click();
  await player.waitFor({ state: 'detached' });
  await s.page.getByRole('button', { name: 'Narrate', exact: true }).waitFor();
  assert.equal(await s.page.getByRole('heading', { name: 'Narrated' }).count(), 0);
  assert.deepEqual(s.errors, []);
});
