// The study maps: a guide drawn as a map, read back into the guide, and the drawn guide
// to a sitting, walked with the mouse and the keyboard, light, dark and at the smallest window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, openBrowser, startProgram, watchErrors } from './harness.mjs';

let program, browser, context, page, errors;
before(async () => {
  program = await startProgram();
  browser = await openBrowser();
  context = await browser.browser.newContext({ viewport: { width: 1360, height: 860 }, colorScheme: 'light' });
  page = await context.newPage();
  errors = watchErrors(page);
  await page.goto(program.launch);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await program?.stop();
});

const shot = (name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
const scheme = (colorScheme) => page.emulateMedia({ colorScheme });

async function openGuideMap(title) {
  await page.getByRole('button', { name: /^Library/ }).click();
  await page.getByText(title, { exact: true }).first().click();
  await page.locator('article.reader .guide-head .eyebrow', { hasText: title }).waitFor();
  await page.getByRole('button', { name: 'Show the map' }).click();
  await page.locator('[data-place]').first().waitFor();
  await page.waitForTimeout(600); // the fit eases in
}

test('a guide opens as its map, every concept can be reached from the keyboard, and a reading leads back', async () => {
  await openGuideMap('How We Know What the Early Texts Say');
  const places = page.locator('[data-place]');
  const count = await places.count();
  assert.ok(count >= 10);
  assert.equal(await page.locator('[data-place][tabindex="0"]').count(), count);
  await shot('map-sources-light');

  await places.first().focus();
  await page.keyboard.press('Enter');
  const panel = page.locator('aside.panel');
  await panel.getByRole('heading', { name: 'The spoken teaching' }).waitFor();
  assert.ok((await panel.locator('.reading').count()) > 0, 'the readings show the guide’s own blocks');
  await shot('map-sources-panel-light');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });

  // A word found only in a gloss still finds its concept; Enter switches to a drawing with it.
  await page.getByPlaceholder('Find in the drawings…').fill('Schopen');
  await page.keyboard.press('Enter');
  await panel.getByRole('heading', { name: 'Schopen’s challenge' }).waitFor();
  assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'The chain');
  await panel.getByRole('button', { name: 'Read it in the guide' }).click();
  await page.locator('[data-place]').first().waitFor({ state: 'detached' });
  await page.locator('article.reader h1', { hasText: 'What the method cannot show' }).waitFor();
  await page.locator('article.reader .flash').waitFor();
});

test('each lens of each generic map draws, light and dark and in the smallest window', async () => {
  for (const [id, title] of [['sources', 'How We Know What the Early Texts Say'], ['awakening', 'What Was Realised: The Accounts of Awakening']]) {
    await openGuideMap(title);
    const tabs = page.getByRole('tab');
    for (let i = 0; i < (await tabs.count()); i++) {
      await tabs.nth(i).click();
      await page.waitForTimeout(600);
      await shot(`map-${id}-lens${i + 1}-light`);
    }
    await scheme('dark');
    await page.waitForTimeout(100);
    await shot(`map-${id}-dark`);
    await page.setViewportSize({ width: 980, height: 640 });
    await page.getByRole('button', { name: 'Show all of it' }).click();
    await page.waitForTimeout(600);
    await shot(`map-${id}-small-dark`);
    await page.setViewportSize({ width: 1360, height: 860 });
    await scheme('light');
    await page.getByRole('button', { name: 'Show the text' }).click();
  }
});

test('the sitting guide walks with the arrow keys and raises its level to the step opened', async () => {
  await page.getByRole('button', { name: /^Sitting/ }).click();
  await page.locator('[data-node]').first().waitFor();
  await shot('sitting-light');
  await page.getByRole('radio', { name: /First weeks/ }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('dovaren:sit-level')), '1');
  await shot('sitting-first-weeks-light');

  // Five cards to arrive, then the first tetrad's head and its first step.
  for (let i = 0; i < 7; i++) await page.keyboard.press('ArrowRight');
  const panel = page.getByRole('complementary', { name: 'About this step' });
  await panel.getByRole('heading', { name: 'Knowing a long breath' }).waitFor();
  await page.keyboard.press('ArrowLeft');
  await panel.getByRole('heading', { name: 'Body', exact: true }).waitFor();
  await page.keyboard.press('ArrowUp');
  await panel.getByRole('heading', { name: 'Set up mindfulness' }).waitFor();

  await page.locator('[data-node="s11"]').click();
  await panel.getByRole('heading', { name: 'Immersing the mind in samādhi' }).waitFor();
  assert.equal(await page.getByRole('radio', { name: /The whole path/ }).getAttribute('aria-checked'), 'true');
  await shot('sitting-panel-light');
  await panel.getByRole('button', { name: 'Step 11, in the guide' }).click();
  const drawer = page.getByRole('complementary', { name: 'Reading drawer' });
  await drawer.locator('.flash', { hasText: 'Step 11' }).waitFor();
  await page.keyboard.press('Escape');
  await drawer.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });

  await scheme('dark');
  await shot('sitting-dark');
  await page.setViewportSize({ width: 980, height: 640 });
  await page.locator('[data-node="i-fixing-on-forms"]').click();
  await page.waitForTimeout(500);
  await shot('sitting-small-dark');
  await scheme('light');
  await page.setViewportSize({ width: 1360, height: 860 });
});

test('the people tab draws a person’s ties as a chart, and a tie leads to that person', async () => {
  await page.getByRole('button', { name: /^People/ }).click();
  await page.getByRole('button', { name: 'Relationships' }).click();
  const ties = page.locator('g.tie');
  await ties.first().waitFor();
  await shot('relationships-light');
  const label = await ties.first().getAttribute('aria-label');
  await ties.first().focus();
  await page.keyboard.press('Enter');
  await page.getByRole('group', { name: `Ties of ${label.split(':')[0]}` }).waitFor();
  await scheme('dark');
  await shot('relationships-dark');
  await scheme('light');
  assert.deepEqual(errors, []);
});
