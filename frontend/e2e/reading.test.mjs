// Reading and searching with the keyboard and the mouse as a reader expects: where the
// focus goes, where the program comes back to, how search results read, and what the
// page says while it loads or when something fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, openLibrary, usePage } from './harness.mjs';

const s = usePage({}, { open: openLibrary });

const shot = (name) => s.page.screenshot({ path: join(artifacts, `${name}.png`) });
const heading = () => s.page.locator('article.reader h1').first();
const active = () => s.page.evaluate(() => {
  const el = document.activeElement;
  return el ? `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}` : '';
});
const mainScroll = () => s.page.locator('main .reading-scroll').evaluate((el) => el.scrollTop);

async function openMN(n, title) {
  const pane = s.page.locator('.pane');
  // A discourse already open unfolds its collection in the pane by itself.
  await s.page.locator('article.reader h1, .welcome').first().waitFor();
  await s.page.waitForTimeout(200);
  const col = pane.getByRole('button', { name: /Middle Discourses/ });
  if ((await col.getAttribute('aria-expanded')) !== 'true') await col.click();
  const fifty = pane.getByRole('button', { name: /The First Fifty/ });
  if ((await fifty.getAttribute('aria-expanded')) !== 'true') await fifty.click();
  await pane.getByRole('button', { name: new RegExp(`MN ${n} `) }).click();
  await heading().filter({ hasText: title }).waitFor();
}

test('an opened discourse takes the focus, so the page keys read it and the arrows turn it', async () => {
  await openMN(10, 'Mindfulness Meditation');
  assert.match(await active(), /^article\.reader/);
  const paneTop = await s.page.locator('.pane-body').evaluate((el) => el.scrollTop);
  await s.page.keyboard.press('PageDown');
  await s.page.waitForFunction(() => document.querySelector('main .reading-scroll').scrollTop > 200);
  assert.equal(await s.page.locator('.pane-body').evaluate((el) => el.scrollTop), paneTop, 'the pane stays put');

  // On a control the arrows are the control's own.
  await s.page.getByRole('button', { name: /^Lexicon/ }).focus();
  await s.page.keyboard.press('ArrowRight');
  await s.page.waitForTimeout(300);
  assert.match(await heading().textContent(), /Mindfulness Meditation/);
  await s.page.locator('article.reader').focus();
  await s.page.keyboard.press('ArrowRight');
  await heading().filter({ hasText: 'Lion’s Roar' }).waitFor();
  await s.page.keyboard.press('ArrowLeft');
  await heading().filter({ hasText: 'Mindfulness Meditation' }).waitFor();

});

test('marks are one Tab stop group, can be turned down, and tooltips leave the line in view', async () => {
  const terms = s.page.locator('article.reader .dv-term');
  assert.ok((await terms.count()) > 1);
  const stops = await s.page.locator('article.reader').evaluate(
    (a) => [...a.querySelectorAll('.dv-term, .dv-cite')].filter((m) => m.tabIndex === 0).length,
  );
  assert.equal(stops, 1, 'one mark takes Tab');
  await terms.first().focus();
  await s.page.keyboard.press('ArrowRight');
  assert.equal(await s.page.evaluate(() => document.activeElement.dataset.id), await terms.nth(1).getAttribute('data-id'));
  const word = await terms.nth(1).boundingBox();
  const tip = await s.page.getByRole('tooltip').boundingBox();
  assert.ok(tip.y + tip.height <= word.y || tip.y >= word.y + word.height, 'the tooltip does not cover the word');
  if (word.y > 200) assert.ok(tip.y + tip.height <= word.y, 'with room above, it goes above');

  const cycle = s.page.locator('article.reader .marks-mode');
  await cycle.click();
  assert.match(await cycle.getAttribute('title'), /quiet/);
  await cycle.click();
  await s.page.locator('article.reader .dv-term').first().waitFor({ state: 'detached' });
  await cycle.click();
  await terms.first().waitFor();
});

test('the program comes back to the tab, the text and the place after a reload', async () => {
  await s.page.locator('main .reading-scroll').evaluate((el) => el.scrollTo({ top: 1500 }));
  await s.page.waitForTimeout(600);
  await s.page.reload();
  await heading().filter({ hasText: 'Mindfulness Meditation' }).waitFor();
  await s.page.waitForFunction(() => Math.abs(document.querySelector('main .reading-scroll').scrollTop - 1500) < 5);
  assert.equal(await s.page.getByRole('button', { name: /^Library/ }).getAttribute('aria-current'), 'page');

  // The first Tab stop skips the header and leads to the text.
  await s.page.keyboard.press('Tab');
  assert.match(await active(), /^a\.skip-link/);
  await shot('skip-link-light');
  await s.page.keyboard.press('Enter');
  assert.match(await active(), /^article\.reader/);
});

test('the people and the lexicon, not on the first screen, are asked once it is drawn', async () => {
  const page = await s.context.newPage();
  await page.addInitScript(() => {
    new MutationObserver((_, watch) => {
      if (!document.querySelector('header nav')) return;
      watch.disconnect();
      requestAnimationFrame(() => (window.__drawn = performance.now()));
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(new URL(s.program.launch).origin + '/');
  const asked = () => performance.getEntriesByType('resource').filter((r) => /\/api\/call\/List(People|Terms)$/.test(r.name));
  await page.waitForFunction(`(${asked})().length === 2`);
  const { drawn, starts } = await page.evaluate(`({ drawn: window.__drawn, starts: (${asked})().map((r) => r.startTime) })`);
  assert.ok(drawn !== undefined && starts.every((t) => t > drawn), `drawn at ${drawn}, asked at ${starts}`);
  await page.close();
});

test('search results are read in the main area and walked with the keyboard', async () => {
  const field = s.page.getByRole('searchbox', { name: 'Search the library' });
  const calls = [];
  s.page.on('request', (r) => r.url().endsWith('/api/call/SearchLibrary') && calls.push(r.postData()));
  await field.click();
  await field.pressSequentially('breathing in', { delay: 25 });
  const results = s.page.getByRole('region', { name: 'Search results' });
  await results.locator('.hit').first().waitFor();
  await s.page.waitForFunction(() => document.querySelector('.results')?.getAttribute('aria-busy') === 'false');
  assert.equal(calls.length, 1, 'one search for a burst of typing');
  const shown = await results.locator('.hit').count();
  assert.equal(
    (await results.getByRole('status').textContent()).trim(),
    `${shown.toLocaleString('en-GB')} ${shown === 1 ? 'passage' : 'passages'} for “breathing in”`,
  );
  await shot('search-results-light');

  await field.press('ArrowDown');
  await s.page.keyboard.press('ArrowDown');
  assert.equal(await s.page.evaluate(() => [...document.querySelectorAll('.results .hit')].indexOf(document.activeElement)), 1);
  await s.page.keyboard.press('ArrowUp');
  const hit = results.locator('.hit').first();
  const label = (await hit.locator('.hit-label').textContent()).trim();
  await s.page.keyboard.press('Enter');
  await s.page.locator('article.reader .eyebrow').filter({ hasText: label.split(':')[0] }).first().waitFor();
  // The words are marked and the passage brought into view, holding them.
  const found = s.page.locator('article.reader mark.dv-found');
  await found.first().waitFor();
  const flashed = s.page.locator('article.reader .flash');
  await flashed.waitFor();
  assert.ok((await flashed.locator('mark.dv-found').count()) > 0, 'the marked passage holds the words');
  assert.ok(await flashed.isVisible());
  await shot('search-opened-light');
  await s.page.getByRole('button', { name: /Back to .* for “breathing in”/ }).click();
  await results.waitFor();

  // A reference to nothing says so; a two-letter start says nothing.
  await field.fill('MN 999');
  await results.getByText('MN 999 is not in the library.').waitFor();
  assert.equal(await results.locator('.hit').count(), 0);
  await field.fill('qz');
  await s.page.waitForTimeout(700);
  assert.equal(await s.page.getByText('Nothing found').count(), 0);
  await field.fill('');
});

test('guides: contents entries read as links and the chapter bar names and jumps to chapters', async () => {
  await s.page.locator('.pane').getByRole('button', { name: 'Before You Sit' }).click();
  const intro = s.page.getByRole('region', { name: 'About this guide' });
  await intro.getByText('In this guide').waitFor();
  await shot('guide-title-light');
  await s.page.getByRole('combobox', { name: 'Go to chapter' }).selectOption({ index: 1 });
  const toc = s.page.locator('.dv-toc').first();
  await toc.waitFor();
  const [tocColour, textColour] = await Promise.all([
    toc.evaluate((el) => getComputedStyle(el).color),
    s.page.locator('article.reader').evaluate((el) => getComputedStyle(el).color),
  ]);
  assert.notEqual(tocColour, textColour);
  assert.equal(await toc.evaluate((el) => getComputedStyle(el).textDecorationLine), 'underline');
  const next = s.page.getByRole('button', { name: /Next chapter/ });
  assert.ok((await next.locator('.step-name').textContent()).trim().length > 0, 'the next chapter is named');
  // No PDF viewer: the reader is told so, and may try again.
  await s.page.route('**/api/call/OpenOriginal', (r) =>
    r.fulfill({ contentType: 'application/json', body: '{"error":"no program to open PDF files was found"}' }));
  await s.page.getByRole('button', { name: 'Open the original PDF' }).click();
  const dialog = s.page.getByRole('alertdialog');
  await dialog.getByText('The original PDF could not be opened').waitFor();
  await dialog.getByText('no program to open PDF files was found').waitFor();
  await shot('pdf-failed-light');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await s.page.unroute('**/api/call/OpenOriginal');

  await s.page.locator('.pane').getByRole('button', { name: 'Fold this pane away' }).click();
  assert.equal(await s.page.evaluate(() => document.activeElement.getAttribute('aria-label')), "Show the library's contents");
  await s.page.keyboard.press('Enter');
  assert.equal(await s.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Fold this pane away');
});

test('the width toggle serves every kind of text and is remembered', async () => {
  await s.page.getByRole('button', { name: /^Lexicon/ }).click();
  await heading().waitFor();
  const article = s.page.locator('article.reader');
  await article.getByRole('button', { name: 'Narrow column' }).click();
  await article.getByRole('button', { name: 'Full width' }).waitFor();
  assert.notEqual(await article.evaluate((el) => getComputedStyle(el).maxWidth), 'none');
  await s.page.reload();
  await s.page.locator('article.reader').getByRole('button', { name: 'Full width' }).waitFor();
  assert.equal(await s.page.getByRole('button', { name: /^Lexicon/ }).getAttribute('aria-current'), 'page');
  // Justified text only where the browser hyphenates it.
  const p = s.page.locator('article.reader .prose p').first();
  const [align, hyphenates] = await p.evaluate((el) => [getComputedStyle(el).textAlign, !document.documentElement.classList.contains('no-hyphens')]);
  assert.equal(align, hyphenates ? 'justify' : 'left');
  await shot('lexicon-narrow-light');
  await s.page.locator('article.reader').getByRole('button', { name: 'Full width' }).click();
  await s.page.locator('article.reader').getByRole('button', { name: 'Narrow column' }).waitFor();
});

test('the lexicon list moves with the arrow keys, like the people list', async () => {
  const list = s.page.getByRole('complementary', { name: 'Lexicon entries' });
  await list.locator('button[aria-current="true"]').focus();
  const first = await heading().textContent();
  await s.page.keyboard.press('ArrowDown');
  await s.page.waitForFunction((t) => document.querySelector('article.reader h1')?.textContent !== t, first);
  assert.equal(await s.page.evaluate(() => document.activeElement.getAttribute('aria-current')), 'true');
});

test('switching tabs closes the drawer', async () => {
  await s.page.getByRole('button', { name: /^Library/ }).click();
  await openMN(10, 'Mindfulness Meditation');
  await s.page.locator('article.reader .dv-term').first().click();
  const drawer = s.page.getByRole('complementary', { name: 'Reading drawer' });
  await drawer.waitFor();
  await s.page.getByRole('button', { name: /^People/ }).click();
  await drawer.waitFor({ state: 'detached' });
});

test('loading shows: lists, the next text, and a failed listing offers to try again', async () => {
  // Slow the next discourse: the one shown is marked as loading meanwhile.
  await s.page.getByRole('button', { name: /^Library/ }).click();
  await openMN(10, 'Mindfulness Meditation');
  let release;
  const held = new Promise((ok) => (release = ok));
  await s.page.route('**/api/call/GetSutta', async (r) => {
    await held;
    await r.continue();
  });
  await s.page.locator('article.reader').focus();
  await s.page.keyboard.press('ArrowRight');
  await s.page.locator('article.reader[aria-busy="true"] h1').waitFor();
  await s.page.getByRole('status').filter({ hasText: 'Opening…' }).waitFor();
  await shot('loading-next-light');
  release();
  await s.page.locator('article.reader[aria-busy="false"]').waitFor();
  await s.page.unroute('**/api/call/GetSutta');

  // A fresh page whose listings fail once. It is served without the answers the program
  // writes into it (as while the library is still being read), so it asks for them.
  const other = await s.context.newPage();
  const origin = new URL(s.program.launch).origin;
  await other.addInitScript(() => {
    new MutationObserver((_, watch) => {
      const answers = document.getElementById('dovaren-answers');
      if (!answers) return;
      answers.remove();
      watch.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  let fails = 1;
  await other.route('**/api/call/ListCollections', (r) =>
    fails-- > 0 ? r.fulfill({ contentType: 'application/json', body: '{"error":"the library could not be read"}' }) : r.continue(),
  );
  await other.route('**/api/call/ListTerms', async (r) => {
    await new Promise((ok) => setTimeout(ok, 1500));
    await r.continue();
  });
  await other.goto(origin + '/');
  await other.getByRole('button', { name: /^Lexicon/ }).click();
  await other.getByText('Opening the lexicon…').waitFor();
  await other.getByRole('button', { name: /^Library/ }).click();
  const failed = other.locator('.pane').getByRole('alert');
  await failed.getByText(/could not be loaded: the library could not be read/).waitFor();
  await other.screenshot({ path: join(artifacts, 'listing-failed-light.png') });
  await failed.getByRole('button', { name: 'Try again' }).click();
  await other.locator('.pane').getByRole('button', { name: /Middle Discourses/ }).waitFor();
  await other.close();
  assert.deepEqual(s.errors, []);
});

test('screenshots in both themes and both window sizes', async () => {
  await s.page.setViewportSize({ width: 1000, height: 700 });
  await s.page.getByRole('button', { name: /^Library/ }).click();
  await heading().waitFor();
  await shot('discourse-light-1000');
  await s.page.getByRole('button', { name: 'Theme: as the system (click for light)' }).click();
  await s.page.getByRole('button', { name: 'Theme: light (click for dark)' }).click();
  await s.page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await shot('discourse-dark-1000');
  const field = s.page.getByRole('searchbox', { name: 'Search the library' });
  await field.fill('jhana');
  await s.page.locator('.results .hit').first().waitFor();
  await shot('search-results-dark-1000');
  await s.page.setViewportSize({ width: 1360, height: 900 });
  await shot('search-results-dark');
  await field.fill('');
  await s.page.getByRole('button', { name: /^Lexicon/ }).click();
  await heading().waitFor();
  await shot('lexicon-dark');
  await s.page.getByRole('button', { name: 'Theme: dark (click to follow the system)' }).click();
  assert.deepEqual(s.errors, []);
});
