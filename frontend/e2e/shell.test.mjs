import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, newPage, useSession } from './harness.mjs';

const session = useSession();

test('the interface loads through the bridge and changes the theme', async () => {
  const { context, page, errors } = await newPage(session);
  await page.goto(session.program.launch);
  await page.getByRole('button', { name: 'Theme: as the system (click for light)' }).click();
  await page.getByRole('button', { name: 'Theme: light (click for dark)' }).click();
  await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await page.screenshot({ path: join(artifacts, 'shell-dark.png') });

  // Saved by the program, not only shown: a reload and the file agree.
  await page.reload();
  await page.getByRole('button', { name: 'Theme: dark (click to follow the system)' }).waitFor();
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('dark')));
  const stored = JSON.parse(readFileSync(join(session.program.config, 'data.json'), 'utf8'));
  assert.equal(stored.settings.theme, 'dark');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a page opened by hand, not through the launch address, explains what to do and keeps saying it', async () => {
  const context = await session.browser.browser.newContext();
  const page = await context.newPage();
  const origin = new URL(session.program.launch).origin;
  await page.goto(origin + '/');
  const note = page.getByRole('alert');
  await note.getByRole('heading', { name: 'Open dovaren from its own window' }).waitFor();
  assert.match(await note.textContent(), /\/launch\//);
  await page.screenshot({ path: join(artifacts, 'not-launched-light.png') });
  await page.waitForTimeout(6500);  // longer than an error toast lives
  assert.ok(await note.isVisible());
  await page.reload();
  await note.getByRole('heading', { name: 'Open dovaren from its own window' }).waitFor();
  // The program itself still refuses the page's calls.
  const answer = await page.evaluate(async () => (await fetch('/api/call/GetSettings', { method: 'POST', body: '[]' })).json());
  assert.equal(answer.error, 'this page was not opened by dovaren');
  await context.close();
});
