// Dictation end to end: Chromium's fake microphone, the program with the stand-in
// whisper-cli, the transcript in the composer, and sending it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, fakes, newPage, useSession } from './harness.mjs';

const SAID = 'Sat for twenty minutes this morning; the breath was steady after the first ten.';

// A whisper installation the program finds through DOVAREN_WHISPER_DIR: the stand-in
// program and a model file of a real model's size (sparse, nothing is read from it).
const whisper = mkdtempSync(join(tmpdir(), 'dovaren-e2e-whisper-'));
mkdirSync(join(whisper, 'bin'));
mkdirSync(join(whisper, 'models'));
copyFileSync(join(fakes, 'whisper-cli'), join(whisper, 'bin', 'whisper-cli'));
chmodSync(join(whisper, 'bin', 'whisper-cli'), 0o755);
writeFileSync(join(whisper, 'models', 'ggml-small-q5_1.bin'), '');
truncateSync(join(whisper, 'models', 'ggml-small-q5_1.bin'), 31 * 1024 * 1024);
const runLog = join(whisper, 'run.json');
Object.assign(process.env, {
  DOVAREN_WHISPER_DIR: whisper, FAKE_WHISPER_MODE: 'markers', FAKE_WHISPER_TEXT: SAID, FAKE_WHISPER_LOG: runLog,
});

// A microphone that plays a tone, granted without asking.
const session = useSession({}, { browserArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
after(() => rmSync(whisper, { recursive: true, force: true }));

test('dictating puts the transcript into the composer, and it is sent as written', async () => {
  const { context, page, errors } = await newPage(session);
  await page.goto(session.program.launch);
  const field = page.getByRole('textbox', { name: 'Your message' });
  await field.fill('This morning:');

  await page.getByRole('button', { name: 'Speak instead of typing — written out on this computer' }).click();
  const recording = page.getByRole('group', { name: 'Recording' });
  await recording.waitFor();
  // The timer runs and the meter moves with the fake microphone's tone.
  await page.waitForFunction(() => {
    const m = document.querySelector('[role="meter"]');
    return m && Number(m.getAttribute('aria-valuenow')) > 0;
  });
  await recording.getByText('0:01').waitFor();
  await page.screenshot({ path: join(artifacts, 'voice-recording.png') });
  await recording.getByRole('button', { name: 'Done' }).click();

  await page.waitForFunction((said) => document.querySelector('textarea')?.value.endsWith(said), SAID);
  assert.equal(await field.inputValue(), `This morning: ${SAID}`);
  assert.ok(await field.evaluate((el) => el === document.activeElement && el.selectionStart === el.value.length));
  await page.screenshot({ path: join(artifacts, 'voice-transcribed.png') });

  // What the program was given: a WAV clip of the recording, removed after the run.
  const run = JSON.parse(readFileSync(runLog, 'utf8'));
  assert.ok(run.clipSize > 44 + 16000 * 2, `a clip of more than a second, got ${run.clipSize} bytes`);
  assert.equal(run.clipMode, 0o600);
  assert.throws(() => readFileSync(run.clip));

  // Sending hands the dictated text to the program as the message.
  const asked = page.waitForRequest((r) => r.url().endsWith('/api/call/Ask'));
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  const [req] = JSON.parse((await asked).postData());
  assert.equal(req.text, `This morning: ${SAID}`);
  assert.equal(req.mode, 'auto');
  assert.match(req.streamId, /^chat-/);
  await context.close();
  // The program of this branch may not answer questions yet: its error is a toast, not a
  // page error.
  assert.deepEqual(errors.filter((e) => !/status of 4\d\d|Ask/.test(e)), []);
});

test('Escape throws a recording away unheard', async () => {
  const context = await session.browser.browser.newContext();
  const page = await context.newPage();
  await page.goto(session.program.launch);
  rmSync(runLog, { force: true });
  const mic = page.getByRole('button', { name: 'Speak instead of typing — written out on this computer' });
  await mic.click();
  await page.getByRole('group', { name: 'Recording' }).getByText('0:01').waitFor();
  await page.keyboard.press('Escape');
  await mic.waitFor();
  assert.throws(() => readFileSync(runLog), 'whisper-cli was not run');
  assert.equal(await page.getByRole('textbox', { name: 'Your message' }).inputValue(), '');
  await context.close();
});
