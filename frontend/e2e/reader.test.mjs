// What a reader does: browse the library, read a discourse, follow marks into the drawer,
// search, read a guide, a life and a lexicon entry, and change how the page looks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, openLibrary, usePage } from './harness.mjs';

const s = usePage({}, { open: openLibrary });

const shot = (name) => s.page.screenshot({ path: join(artifacts, `${name}.png`) });
const heading = () => s.page.locator('article.reader h1').first();

test('open a collection and a discourse, and move with the arrow keys', async () => {
  await shot('library-welcome-light');
  await s.page.getByRole('button', { name: /Middle Discourses/ }).first().click();
  await s.page.getByRole('button', { name: /The First Fifty/ }).click();
  await s.page.getByRole('button', { name: /MN 10 Mindfulness Meditation/ }).click();
  await heading().filter({ hasText: 'Mindfulness Meditation' }).waitFor();
  assert.match(await s.page.locator('.pali').textContent(), /Satipaṭṭhānasutta/);
  assert.ok((await s.page.locator('article.reader h2.blk').count()) > 0, 'section headings are shown');
  await shot('discourse-light');
  await s.page.keyboard.press('ArrowRight');
  await heading().filter({ hasText: 'The Shorter Discourse on the Lion’s Roar' }).waitFor();
  await s.page.keyboard.press('ArrowLeft');
  await heading().filter({ hasText: 'Mindfulness Meditation' }).waitFor();
});

test('follow a term and a citation into the drawer and close it with Escape', async () => {
  const term = s.page.locator('article.reader .dv-term').first();
  const id = await term.getAttribute('data-id');
  await term.click();
  const drawer = s.page.getByRole('complementary', { name: 'Reading drawer' });
  await drawer.waitFor();
  await drawer.locator('h1.term').waitFor();
  await drawer.getByRole('button', { name: 'Open in the Lexicon' }).waitFor();
  const cite = drawer.locator('.dv-cite').first();
  await cite.waitFor();
  const citeText = await cite.textContent();
  await cite.click();
  await drawer.locator('.eyebrow').filter({ hasText: citeText.trim().split(' ')[0] }).waitFor();
  await shot('drawer-light');
  await s.page.keyboard.press('Escape');
  await drawer.waitFor({ state: 'detached' });
  assert.ok(id);
});

test('search "MN 10" and see it first', async () => {
  const search = s.page.getByRole('searchbox', { name: 'Search the library' });
  await search.fill('MN 10');
  const first = s.page.locator('.hits .hit').first();
  await first.waitFor();
  assert.match(await first.locator('.hit-label').textContent(), /^MN 10$/);
  await shot('search-light');
  await search.fill('M');
  await s.page.locator('.hits').waitFor({ state: 'detached' });
  await search.fill('');
});

test('open a guide chapter and follow its contents links', async () => {
  await s.page.locator('.pane').getByRole('button', { name: 'Before You Sit' }).click();
  await s.page.locator('.guide-head .eyebrow').filter({ hasText: 'Before You Sit' }).waitFor();
  await s.page.getByRole('button', { name: /Next chapter/ }).click();
  await s.page.locator('.guide h1.blk').filter({ hasText: 'Contents' }).waitFor();
  await s.page.locator('.dv-toc').filter({ hasText: 'Setting up the body' }).click();
  await s.page.locator('.guide h1.blk').filter({ hasText: '2. Setting up the body' }).waitFor();
  // Chapter 4 of however many the starter guide has.
  assert.match(await s.page.locator('.chapter-count').textContent(), /^\s*4 \/ \d+\s*$/);
  await s.page.locator('table').waitFor();
  await shot('guide-light');
});

test('open a person and a lexicon entry', async () => {
  await s.page.getByRole('button', { name: /^People/ }).click();
  await s.page.getByRole('searchbox', { name: 'Find a person' }).fill('sariputta');
  await s.page.locator('.side-list button').filter({ has: s.page.locator('.name', { hasText: /^Sāriputta$/ }) }).click();
  await heading().filter({ hasText: 'Sāriputta' }).waitFor();
  await s.page.getByRole('complementary', { name: "This person's ties" }).getByText(/Moggallāna/).first().waitFor();
  await shot('person-light');
  await s.page.getByRole('button', { name: /^Lexicon/ }).click();
  await s.page.getByRole('searchbox', { name: 'Find a term' }).fill('anapana');
  await s.page.locator('.side-list').getByRole('button', { name: /ānāpānassati/ }).click();
  await heading().filter({ hasText: 'ānāpānassati' }).waitFor();
  assert.ok((await s.page.locator('.prose p').count()) > 1, 'the entry is rendered from Markdown');
  await shot('lexicon-light');
});

test('themes and text size persist after a reload', async () => {
  await s.page.getByRole('button', { name: /^Library/ }).click();
  await s.page.getByRole('button', { name: 'Theme: as the system (click for light)' }).click();
  await s.page.getByRole('button', { name: 'Theme: light (click for dark)' }).click();
  await s.page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await s.page.getByRole('button', { name: 'Larger text' }).click();
  await s.page.getByRole('button', { name: 'Larger text' }).click();
  await s.page.reload();
  await s.page.getByRole('button', { name: /^Library/ }).click();
  assert.ok(await s.page.evaluate(() => document.documentElement.classList.contains('dark')));
  await s.page.getByRole('button', { name: 'Theme: dark (click to follow the system)' }).waitFor();
  await s.page.locator('.pane').getByRole('button', { name: 'Before You Sit' }).click();
  await s.page.locator('.guide').waitFor();
  assert.equal(await s.page.locator('article.reader').evaluate((el) => getComputedStyle(el).fontSize), '19px');
  await shot('guide-dark');
  await s.page.getByRole('button', { name: /Middle Discourses/ }).first().click();
  await s.page.getByRole('button', { name: /The First Fifty/ }).click();
  await s.page.getByRole('button', { name: /MN 10 Mindfulness Meditation/ }).click();
  await heading().filter({ hasText: 'Mindfulness Meditation' }).waitFor();
  await shot('discourse-dark');
  await s.page.setViewportSize({ width: 980, height: 700 });
  await shot('discourse-dark-narrow');
  await s.page.getByRole('button', { name: /^People/ }).click();
  await heading().waitFor();
  await shot('person-dark-narrow');
  await s.page.setViewportSize({ width: 1360, height: 900 });
  assert.deepEqual(s.errors, []);
});
