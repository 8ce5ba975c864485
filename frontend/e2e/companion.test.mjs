// The companion and the journal, end to end: the real program in --serve mode with the
// stand-in llama-server as the model, scripted per message (a slow answer with citations
// and a quotation, one held mid-stream until it is stopped, a journal reply, one whose
// server dies half way), driven through the interface in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, newPage, useSession } from './harness.mjs';

const dir = mkdtempSync(join(tmpdir(), 'dovaren-e2e-companion-'));
const script = join(dir, 'script.json');
const neverFile = join(dir, 'never');

const ANSWER =
  'The discourses call it “the four kinds of mindfulness meditation are the path to convergence” (MN 10), ' +
  'a way of knowing the body as it is.\n\n' +
  '> “There is this one path, mendicants, for the purification of sentient beings.” (MN 10)\n\n' +
  '### How to begin\n\n' +
  '- Sit, and know the breath as long or short (MN 118); some cite MN 200 for this.\n' +
  '- Take up *Before You Sit*, ch. 3 for the first steps: it “starts with nothing more than knowing” ' +
  '(*Before You Sit*, ch. 3), as *Before You Sit*, ch. 9 does not.\n\n' +
  '**Read next:** MN 10.';
const JOURNAL =
  '### What you noticed\n\nSleepiness came and went: one of the five hindrances, *dullness and drowsiness*.\n\n' +
  '### What the texts say\n\nThe Buddha gives Moggallāna a ladder of remedies for nodding off (AN 7.61).\n\n' +
  '### For next time\n\nSit with the eyes a little open, and stand up for a few breaths if it returns.';

writeFileSync(
  script,
  JSON.stringify({
    replies_by_prompt: [
      { system_contains: 'You sort the messages', text: 'journal' },
      { system_contains: 'keeps a meditation journal', text: JOURNAL, piece_delay_ms: 10 },
      { user_contains: 'mindfulness of the body', text: ANSWER, piece_delay_ms: 35 },
      { user_contains: 'second thing', pieces: ['Restlessness ', 'is ', 'the ', 'fourth ', 'hindrance.'], hold_after: 4, hold_file: neverFile },
      { user_contains: 'read next', text: 'The discourse on the breath is the ground the other steps stand on (MN 118).' },
      { user_contains: 'server falls over', pieces: ['This ', 'answer ', 'will ', 'not ', 'finish ', 'because'], die_after: 5 },
    ],
    completions: [{ text: 'A plain answer.' }],
  }),
);

const session = useSession({ env: { FAKE_LLAMA_SCRIPT: script } });

const shot = async (page, name) => {
  for (const [scheme, suffix] of [['light', 'light'], ['dark', 'dark']]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(120);
    await page.screenshot({ path: join(artifacts, `${name}-${suffix}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
};

async function ask(page, text) {
  const field = page.getByRole('textbox', { name: 'Your message' });
  await field.fill(text);
  await field.press('Enter');
}

const tab = (page, name) => page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name });
const turns = (page) => page.locator('.chat article.turn:not(.pending)');

test('asking, streaming, stopping, citations, continuing, renaming, deleting, the journal and its export', async () => {
  const { context, page, errors } = await newPage(session, { colorScheme: 'light', acceptDownloads: true });
  try {
    await page.goto(session.program.launch);
    // The program opens on the companion.
    await page.getByRole('heading', { name: 'A good friend on the path.' }).waitFor();
    await page.getByText(/Answers are drawn from 4,0\d\d early discourses and your 16 study guides/).waitFor();
    await page.getByText('Conversations and journal entries are kept here, on this machine only.').waitFor();
    await shot(page, 'companion-welcome');

    // Ask: the message shows at once, the answer streams in, Stop replaces Send meanwhile.
    await ask(page, 'What is mindfulness of the body?');
    const pending = page.locator('article.turn.pending');
    await pending.getByText('What is mindfulness of the body?').waitFor();
    await pending.locator('.answer').getByText(/four kinds/).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Stop' }).isVisible());
    const midway = (await pending.locator('.answer').textContent()).length;
    assert.ok(midway < ANSWER.length - 20, 'the answer is shown before it is complete');
    await shot(page, 'companion-streaming');
    await pending.waitFor({ state: 'detached' });
    const first = turns(page).first();
    await first.getByText('You asked').waitFor();
    assert.equal(await first.locator('.answer h4').textContent(), 'How to begin');
    assert.equal(await page.locator('.conversations li').count(), 1);

    // The program's check of the answer: the quotations it found (in a discourse and in a
    // guide chapter) link to their places; the one it did not find, the reference and the
    // guide chapter that are not in the library are marked.
    const found = first.locator('.dv-quote-found').first();
    await found.waitFor();
    assert.equal(await found.textContent(), 'the four kinds of mindfulness meditation are the path to convergence');
    assert.match(await first.locator('.dv-quote-unfound').first().getAttribute('title'), /^Not found in MN 10 as quoted/);
    assert.deepEqual(
      await first.locator('.dv-ref-missing').evaluateAll((els) => els.map((e) => [e.textContent, e.title])),
      [
        ['MN 200', 'MN 200 is not in the library'],
        ['Before You Sit', 'Before You Sit, ch. 9 is not in the library'],
        [', ch. 9', 'Before You Sit, ch. 9 is not in the library'],
      ],
    );
    assert.equal(
      (await first.locator('p.check').textContent()).trim(),
      'One quotation found in the discourses · one quotation found in the guides · one quotation not found in what it cites · ' +
        'MN 200, Before You Sit, ch. 9 are not in the library',
    );
    const inGuide = first.locator('.dv-quote-found[data-doc="before-you-sit"]');
    assert.equal(await inGuide.getAttribute('title'), 'Found in Before You Sit, ch. 3 — open it at this place');
    await inGuide.scrollIntoViewIfNeeded();
    await shot(page, 'companion-guide-citations');
    await inGuide.click();
    await page.getByRole('complementary', { name: 'Reading drawer' }).getByRole('heading', { name: /Beginning with the breath/ }).first().waitFor();
    await page.getByRole('button', { name: 'Close (Esc)' }).click();

    await found.click();
    await page.getByRole('complementary', { name: 'Reading drawer' }).locator('[data-block="s-b1"].flash').waitFor();
    await page.waitForTimeout(300);
    await shot(page, 'companion-quotation-drawer');
    await page.keyboard.press('Escape');

    // A cited discourse opens in the drawer; a guide citation opens the guide at its chapter.
    await first.locator('a.dv-cite', { hasText: 'MN 10' }).first().click();
    const drawer = page.getByRole('complementary', { name: 'Reading drawer' });
    await drawer.locator('article.reader h1').filter({ hasText: /Mindfulness|Meditation/ }).first().waitFor();
    assert.match(await drawer.textContent(), /MN 10/);
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    await first.locator('a.dv-cite-doc').first().click();
    await drawer.getByRole('heading', { name: /Beginning with the breath/ }).first().waitFor();
    await page.getByRole('button', { name: 'Close (Esc)' }).click();

    // Stop an answer held mid-stream: the words so far are kept, without an error or the cut-short note.
    await ask(page, 'And the second thing that gets in the way?');
    await pending.locator('.answer').getByText(/fourth/).waitFor();
    await page.getByRole('button', { name: 'Stop' }).click();
    await pending.waitFor({ state: 'detached' });
    const stopped = turns(page).nth(1);
    assert.equal((await stopped.locator('.answer').textContent()).trim(), 'Restlessness is the fourth');
    assert.equal(await stopped.getByText('This reply was cut short before it was finished.').count(), 0);
    assert.equal(await page.locator('.toast').count(), 0);

    // Continue the same conversation.
    await ask(page, 'What should I read next on this?');
    await turns(page).nth(2).getByText(/ground the other steps/).waitFor();
    assert.equal(await page.locator('.conversations li').count(), 1);

    // Rename it; the name is the program's, so it survives a reload.
    await page.getByRole('button', { name: 'Rename this conversation' }).click();
    const name = page.getByRole('textbox', { name: 'Name of the conversation' });
    await name.fill('  Body and breath  ');
    await name.press('Enter');
    await page.locator('.chat-head h1', { hasText: 'Body and breath' }).waitFor();
    await page.locator('.conversations li .title', { hasText: 'Body and breath' }).waitFor();

    // Delete the stopped turn.
    await stopped.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Delete this question?').waitFor();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.chat article.turn').length === 2);
    await page.reload();
    await page.locator('.conversations li .title', { hasText: 'Body and breath' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.chat article.turn').length === 2);
    await shot(page, 'companion-conversation');
    await page.setViewportSize({ width: 980, height: 640 });
    await shot(page, 'companion-conversation-small');
    await page.setViewportSize({ width: 1360, height: 900 });

    // A journal entry in automatic mode: the model sorts it, the reply comes in the journal's form.
    await page.getByRole('button', { name: 'New conversation' }).click();
    await ask(page, 'Sat for twenty minutes this morning, very sleepy, kept losing the breath.');
    await pending.getByText('Journal entry').waitFor();
    await page.locator('.toast', { hasText: 'Added to your journal' }).waitFor();
    const entry = turns(page).first();
    await entry.locator('.who', { hasText: 'Journal entry' }).waitFor();
    assert.deepEqual(await entry.locator('.answer h4').allTextContents(), ['What you noticed', 'What the texts say', 'For next time']);
    await tab(page, /^Journal\s*1$/).waitFor();
    assert.equal(await page.locator('.conversations li').count(), 2);

    // The journal lists it, newest first, its reflection open.
    await tab(page, /^Journal/).click();
    await page.getByText('1 entry over 1 day · kept on this machine only').waitFor();
    const journalEntry = page.locator('li.entry').first();
    await journalEntry.getByText(/Sat for twenty minutes/).waitFor();
    await journalEntry.getByRole('heading', { name: 'For next time' }).waitFor();
    await shot(page, 'journal');
    await page.setViewportSize({ width: 980, height: 640 });
    await shot(page, 'journal-small');
    await page.setViewportSize({ width: 1360, height: 900 });

    // Export: in a browser the program has no save dialog, so the file arrives as a download.
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export' }).click()]);
    assert.equal(download.suggestedFilename(), 'Meditation journal.md');
    const doc = readFileSync(await download.path(), 'utf8');
    assert.match(doc, /^# Meditation journal\n\n1 entries — exported from dovaren on \d{1,2} [A-Z][a-z]+ \d{4}\n/);
    assert.match(doc, /\n#### What you noticed\n/);

    // Delete the first conversation from the list.
    await tab(page, /^Companion/).click();
    const row = page.locator('.conversations li', { hasText: 'Body and breath' });
    await row.hover();
    await row.getByRole('button', { name: 'Delete conversation' }).click();
    await dialog.getByText('Delete this conversation?').waitFor();
    assert.match(await dialog.textContent(), /Body and breath/);
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await row.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.conversations li').count(), 1);

    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('a reply cut off by the model server dying is kept and marked as cut short', async () => {
  const { context, page } = await newPage(session, { colorScheme: 'light' });
  try {
    await page.goto(session.program.launch);
    await page.getByRole('button', { name: 'New conversation' }).click();
    await ask(page, 'What happens when the server falls over?');
    const turn = turns(page).first();
    await turn.getByText('This reply was cut short before it was finished.').waitFor({ timeout: 60_000 });
    assert.match(await turn.locator('.answer').textContent(), /This answer will not finish/);
  } finally {
    await context.close();
  }
});
