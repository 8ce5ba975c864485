// The study maps: a guide drawn as a map, read back into the guide, and the drawn guide
// to a sitting, walked with the mouse and the keyboard, light, dark and at the smallest window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, usePage } from './harness.mjs';

const s = usePage({}, { contextOptions: { viewport: { width: 1360, height: 860 }, colorScheme: 'light' } });

// Opacity eases over a moment, so wait for it to settle at the expected value.
const opacityIs = (selector, value) =>
  s.page.waitForFunction(([sel, v]) => getComputedStyle(document.querySelector(sel)).opacity === v, [selector, value], { timeout: 5000 });
const shot = (name) => s.page.screenshot({ path: join(artifacts, `${name}.png`) });
const scheme = (colorScheme) => s.page.emulateMedia({ colorScheme });

async function openGuideMap(title, drawn = '[data-place]') {
  await s.page.getByRole('button', { name: /^Library/ }).click();
  await s.page.getByText(title, { exact: true }).first().click();
  await s.page.locator('article.reader .guide-head .eyebrow', { hasText: title }).waitFor();
  await s.page.getByRole('button', { name: 'Show the map' }).click();
  await s.page.locator(drawn).first().waitFor();
  await s.page.waitForTimeout(600); // the fit eases in
}

test('a guide opens as its map, every concept can be reached from the keyboard, and a reading leads back', async () => {
  await openGuideMap('How We Know What the Early Texts Say');
  const places = s.page.locator('[data-place]');
  const count = await places.count();
  assert.ok(count >= 10);
  assert.equal(await s.page.locator('[data-place][tabindex="0"]').count(), count);
  await shot('map-sources-light');

  await places.first().focus();
  await s.page.keyboard.press('Enter');
  const panel = s.page.locator('aside.panel');
  await panel.getByRole('heading', { name: 'The spoken teaching' }).waitFor();
  assert.ok((await panel.locator('.reading').count()) > 0, 'the readings show the guide’s own blocks');
  await shot('map-sources-panel-light');
  await s.page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });

  // A word found only in a gloss still finds its concept; Enter switches to a drawing with it.
  await s.page.getByPlaceholder('Find in the drawings…').fill('Schopen');
  await s.page.keyboard.press('Enter');
  await panel.getByRole('heading', { name: 'Schopen’s challenge' }).waitFor();
  assert.equal(await s.page.getByRole('tab', { selected: true }).textContent(), 'The chain');
  await panel.getByRole('button', { name: 'Read it in the guide' }).click();
  await s.page.locator('[data-place]').first().waitFor({ state: 'detached' });
  await s.page.locator('article.reader h1', { hasText: 'What the method cannot show' }).waitFor();
  await s.page.locator('article.reader .flash').waitFor();
});

test('each lens of each generic map draws, light and dark and in the smallest window', async () => {
  const generic = [
    ['sources', 'How We Know What the Early Texts Say'],
    ['awakening', 'What Was Realised: The Accounts of Awakening'],
    ['oldest-poems', 'The Oldest Poems'],
    ['nibbana', 'The Fire Gone Out: Extinguishment in the Early Discourses'],
    ['setting', 'The Conversation the Buddha Joined'],
    ['knowing', 'Knowing and Seeing: How the Early Discourses Think About Knowledge'],
    ['action', 'Action and Its Training'],
  ];
  for (const [id, title] of generic) {
    await openGuideMap(title);
    const tabs = s.page.getByRole('tab');
    for (let i = 0; i < (await tabs.count()); i++) {
      await tabs.nth(i).click();
      await s.page.waitForTimeout(600);
      await shot(`map-${id}-lens${i + 1}-light`);
    }
    await scheme('dark');
    await s.page.waitForTimeout(100);
    await shot(`map-${id}-dark`);
    await s.page.setViewportSize({ width: 980, height: 640 });
    await s.page.getByRole('button', { name: 'Show all of it' }).click();
    await s.page.waitForTimeout(600);
    await shot(`map-${id}-small-dark`);
    await s.page.setViewportSize({ width: 1360, height: 860 });
    await scheme('light');
    await s.page.getByRole('button', { name: 'Show the text' }).click();
  }
});

test('the mind map draws its chain in three versions and lays a reading over it', async () => {
  await openGuideMap('Mind Without an Owner');
  await s.page.getByPlaceholder('Find a concept…').waitFor();
  await shot('map-mind-lens1-light');
  await s.page.getByRole('tab', { name: 'Five aggregates' }).click();
  await s.page.waitForTimeout(600);
  await shot('map-mind-lens2-light');
  await s.page.getByRole('tab', { name: 'Dependent origination' }).click();
  await s.page.waitForTimeout(600);
  assert.equal(await s.page.locator('[data-place]').count(), 14);
  await shot('map-mind-lens3-light');
  // Nine links: no ignorance, no choices and no six sense fields in the chain.
  await s.page.getByRole('radio', { name: 'Nine' }).click();
  for (const id of ['ignorance', 'choices', 'sixsenses']) await opacityIs(`[data-place="${id}"]`, '0.3');
  await opacityIs('[data-place="contact"]', '1');
  await s.page.getByLabel('Lay a way of reading the chain over it').selectOption({ label: 'Over three lifetimes' });
  await s.page.locator('g.arc').nth(3).waitFor();
  await s.page.locator('.chain-note', { hasText: 'past life' }).waitFor();
  await shot('map-mind-reading-light');
  await scheme('dark');
  await shot('map-mind-reading-dark');
  await s.page.setViewportSize({ width: 980, height: 640 });
  await s.page.getByRole('button', { name: 'Show all of it' }).click();
  await s.page.waitForTimeout(600);
  await shot('map-mind-small-dark');
  await s.page.setViewportSize({ width: 1360, height: 860 });
  await scheme('light');
  await s.page.getByRole('button', { name: 'Show the text' }).click();
});

test('the ladders chart shows its four views, filters, lays a family over the web and opens a programme', async () => {
  await openGuideMap('The Ladders: Programmes of Meditation Across Traditions', '[data-programme]');
  assert.equal(await s.page.locator('[data-programme]').count(), 51);
  await s.page.waitForTimeout(600);
  await shot('map-ladders-web-light');
  await s.page.getByLabel('Lay a family’s lines of descent over the web').selectOption('F2');
  await s.page.locator('line.kin.fam').first().waitFor({ state: 'attached' });
  await shot('map-ladders-family-light');
  await s.page.keyboard.press('Escape');
  await s.page.locator('line.kin.fam').first().waitFor({ state: 'detached' });
  // A programme picked with the mouse opens its panel; the click is not taken for one on the background.
  const b3 = s.page.locator('[data-programme="B3"]');
  const b3name = (await b3.getAttribute('aria-label')).replace(/^B3, /, '');
  await b3.click();
  await s.page.locator('aside.panel').getByRole('heading', { name: b3name }).waitFor();
  await s.page.keyboard.press('Escape');
  await s.page.locator('aside.panel').waitFor({ state: 'detached' });
  for (const [tab, name] of [['Timeline', 'timeline'], ['Lineages', 'lineages'], ['Grid', 'grid']]) {
    await s.page.getByRole('tab', { name: tab }).click();
    await s.page.waitForTimeout(600);
    await shot(`map-ladders-${name}-light`);
  }
  await s.page.getByLabel('Show one architecture').selectOption('L');
  await opacityIs('[data-programme="B3"]', '1');
  await opacityIs('[data-programme="B1"]', '0.15');
  await s.page.getByLabel('Show one architecture').selectOption('');
  await s.page.getByPlaceholder('Find a practice…').fill('hatha');
  await s.page.keyboard.press('Enter');
  const panel = s.page.locator('aside.panel');
  await panel.getByRole('heading', { name: 'The limbs of haṭha yoga' }).waitFor();
  assert.ok(await panel.getByText('Metaphysics', { exact: true }).isVisible());
  await shot('map-ladders-panel-light');
  await scheme('dark');
  await shot('map-ladders-panel-dark');
  await s.page.setViewportSize({ width: 980, height: 640 });
  await s.page.getByRole('tab', { name: 'Web' }).click();
  await s.page.waitForTimeout(600);
  await shot('map-ladders-small-dark');
  await s.page.setViewportSize({ width: 1360, height: 860 });
  await scheme('light');
  await panel.getByRole('button', { name: 'Read it in the guide' }).click();
  await s.page.locator('[data-programme]').first().waitFor({ state: 'detached' });
  await s.page.locator('article.reader .flash').waitFor();
});

test('the sitting guide walks with the arrow keys and raises its level to the step opened', async () => {
  await s.page.getByRole('button', { name: /^Sitting/ }).click();
  await s.page.locator('[data-node]').first().waitFor();
  await shot('sitting-light');
  await s.page.getByRole('radio', { name: /First weeks/ }).click();
  assert.equal(await s.page.evaluate(() => localStorage.getItem('dovaren:sit-level')), '1');
  await shot('sitting-first-weeks-light');

  // Five cards to arrive, then the first tetrad's head and its first step.
  for (let i = 0; i < 7; i++) await s.page.keyboard.press('ArrowRight');
  const panel = s.page.getByRole('complementary', { name: 'About this step' });
  await panel.getByRole('heading', { name: 'Knowing a long breath' }).waitFor();
  await s.page.keyboard.press('ArrowLeft');
  await panel.getByRole('heading', { name: 'Body', exact: true }).waitFor();
  await s.page.keyboard.press('ArrowUp');
  await panel.getByRole('heading', { name: 'Set up mindfulness' }).waitFor();

  await s.page.locator('[data-node="s11"]').click();
  await panel.getByRole('heading', { name: 'Immersing the mind in samādhi' }).waitFor();
  assert.equal(await s.page.getByRole('radio', { name: /The whole path/ }).getAttribute('aria-checked'), 'true');
  await shot('sitting-panel-light');
  await panel.getByRole('button', { name: 'Step 11, in the guide' }).click();
  const drawer = s.page.getByRole('complementary', { name: 'Reading drawer' });
  await drawer.locator('.flash', { hasText: 'Step 11' }).waitFor();
  await s.page.keyboard.press('Escape');
  await drawer.waitFor({ state: 'detached' });
  await s.page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });

  await scheme('dark');
  await shot('sitting-dark');
  await s.page.setViewportSize({ width: 980, height: 640 });
  await s.page.locator('[data-node="i-fixing-on-forms"]').click();
  await s.page.waitForTimeout(500);
  await shot('sitting-small-dark');
  await scheme('light');
  await s.page.setViewportSize({ width: 1360, height: 860 });
});

test('the people tab draws a person’s ties as a chart, and a tie leads to that person', async () => {
  await s.page.getByRole('button', { name: /^People/ }).click();
  await s.page.getByRole('button', { name: 'Relationships' }).click();
  const ties = s.page.locator('g.tie');
  await ties.first().waitFor();
  await shot('relationships-light');
  const label = await ties.first().getAttribute('aria-label');
  await ties.first().focus();
  await s.page.keyboard.press('Enter');
  await s.page.getByRole('group', { name: `Ties of ${label.split(':')[0]}` }).waitFor();
  await scheme('dark');
  await shot('relationships-dark');
  await scheme('light');

  // Everyone at once: choosing a name there makes them the one whose ties stand out.
  await s.page.getByRole('button', { name: 'Whole chart' }).click();
  await s.page.locator('[data-person="sariputta"]').waitFor();
  assert.ok((await s.page.locator('.whole path.edge').count()) > 50);
  await s.page.locator('[data-person="sariputta"]').focus();
  await s.page.keyboard.press('Enter');
  assert.equal(await s.page.locator('[data-person="sariputta"]').getAttribute('aria-pressed'), 'true');
  assert.ok((await s.page.locator('.whole path.edge.on').count()) > 0);
  await s.page.waitForTimeout(500);
  await shot('relationships-whole-light');
  await s.page.getByRole('button', { name: 'Put this pane away' }).click();
  await s.page.getByRole('complementary', { name: "This person's ties" }).waitFor({ state: 'detached' });
  await shot('relationships-whole-folded-light');
  await s.page.getByRole('button', { name: 'Whole chart' }).click();
  assert.deepEqual(s.errors, []);
});
