// A guide's original PDF on a computer with nothing that opens PDF files: the reader is
// offered the PDF to save instead, and in a browser it arrives as a download, byte for byte
// the original the program carries.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { artifacts, newPage, useSession } from './harness.mjs';

// No xdg-open on the search path: no program here can open the PDF.
const emptyPath = mkdtempSync(join(tmpdir(), 'dovaren-e2e-path-'));
const session = useSession({ env: { PATH: emptyPath } });
let context;
after(async () => {
  await context?.close();
  rmSync(emptyPath, { recursive: true, force: true });
});

test('with no PDF viewer, the original is offered as a download and arrives whole', async () => {
  let page, errors;
  ({ context, page, errors } = await newPage(session, { acceptDownloads: true }));
  await page.goto(session.program.launch);
  await page.getByRole('button', { name: /^Library/ }).click();
  await page.locator('.pane').getByRole('button', { name: 'Before You Sit' }).click();
  await page.getByRole('button', { name: 'Open the original PDF' }).click();
  const dialog = page.getByRole('alertdialog');
  await dialog.getByText('No program here opens PDF files').waitFor();
  await page.screenshot({ path: join(artifacts, 'pdf-no-viewer-light.png') });

  // Not now closes the offer and saves nothing.
  await dialog.getByRole('button', { name: 'Not now' }).click();
  await dialog.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Open the original PDF' }).click();
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    dialog.getByRole('button', { name: 'Save the PDF' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'Before_You_Sit.pdf');
  const got = readFileSync(await download.path());
  const original = readFileSync(join(dirname(resolve(process.env.DOVAREN_BIN)), 'corpus', 'pdf', 'Before_You_Sit.pdf'));
  assert.ok(got.subarray(0, 5).toString() === '%PDF-', 'a PDF arrived');
  assert.ok(got.equals(original), 'the download is the original, byte for byte');
  assert.deepEqual(errors, []);
});
