// The practice panel and highlights, against the real program and a stand-in model server:
// log, change and remove a sit and watch the figures and the calendar follow; highlight a
// passage, have it explained, ask a follow-up, and find it again under "Your highlights".
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, fakes, usePage } from './harness.mjs';

// A model home with the stand-in server as the engine and weights of the right size.
function modelHome() {
  const home = mkdtempSync(join(tmpdir(), 'dovaren-e2e-model-'));
  mkdirSync(join(home, 'bin'));
  mkdirSync(join(home, 'models'));
  copyFileSync(join(fakes, 'fake-llama-server'), join(home, 'bin', 'llama-server'));
  const weights = join(home, 'models', 'Qwen3.5-4B-Q4_K_M.gguf');
  writeFileSync(weights, 'GGUF');
  truncateSync(weights, 2_600_000_000);
  writeFileSync(join(home, 'script.json'), JSON.stringify({
    replies_by_prompt: [
      { system_contains: "You read one entry from someone's meditation journal",
        pieces: ['{"sits": [{"minutes": 20, "day": "today", "practice": "Breathing"}]}'] },
      { system_contains: 'has highlighted a passage', user_contains: 'Who is speaking',
        pieces: ['The **Buddha** is speaking ', 'to the mendicants.'] },
      { system_contains: 'has highlighted a passage',
        pieces: ['This passage ', 'sets out the **four** ', 'ways of mindfulness.'], piece_delay_ms: 60 },
    ],
    completions: [{ pieces: ['A steady sit. ', 'Keep returning to the breath.'] }],
  }));
  return home;
}

const home = modelHome();
const s = usePage({
  env: {
    HALVORINE_HOME: home,
    HALVORINE_BIN_DIR: join(home, 'bin'),
    PATH: '/usr/bin:/bin',
    FAKE_LLAMA_SCRIPT: join(home, 'script.json'),
    FAKE_LLAMA_LOG: join(home, 'log.jsonl'),
    HALVORINE_IDLE_UNLOAD_MIN: '0',
    HALVORINE_NO_ENGINE_FETCH: '1',
  },
});
after(() => rmSync(home, { recursive: true, force: true }));

const tab = (name) => s.page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: new RegExp('^' + name) });
const shot = (name) => s.page.screenshot({ path: join(artifacts, `${name}.png`) });
const panel = () => s.page.getByRole('complementary', { name: 'Practice' });
const todayCell = () => {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return panel().locator(`.day[data-day="${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}"]`);
};
async function setTheme(dark) {
  await s.page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark);
}

test('log, change and remove a sit; the figures and the calendar follow', async () => {
  await tab('Journal').click();
  await panel().getByText('No sits yet.', { exact: false }).waitFor();
  await panel().getByRole('button', { name: 'Log a sit' }).click();
  await panel().getByLabel('Minutes').fill('25');
  await panel().getByRole('textbox', { name: 'Practice' }).fill('breathing');
  await panel().getByRole('button', { name: 'Log it' }).click();
  await s.page.getByText('Logged a 25 min sit').waitFor();
  await panel().locator('.sit .len').filter({ hasText: '25 min' }).waitFor();
  assert.match(await todayCell().getAttribute('class'), /\bs3\b/);
  assert.match(await panel().locator('.figure').first().textContent(), /1 sit\s*25 min/);
  await shot('practice-light');
  await setTheme(true);
  await shot('practice-dark');
  await setTheme(false);

  await panel().getByRole('button', { name: 'Change' }).click();
  await panel().getByLabel('Minutes').fill('75');
  await panel().getByRole('button', { name: 'Save' }).click();
  await s.page.getByText('Sit updated').waitFor();
  await panel().locator('.sit .len').filter({ hasText: '1 h 15 min' }).waitFor();
  assert.match(await todayCell().getAttribute('class'), /\bs5\b/);

  await panel().getByRole('button', { name: 'Remove' }).click();
  await s.page.getByRole('alertdialog').getByRole('button', { name: 'Remove', exact: true }).click();
  await panel().getByText('No sits yet.', { exact: false }).waitFor();
  assert.match(await todayCell().getAttribute('class'), /\bs0\b/);

  // At the window's smallest size the panel keeps its figures readable.
  await s.page.setViewportSize({ width: 980, height: 640 });
  await panel().getByRole('button', { name: 'Log a sit' }).click();
  await shot('practice-small-light');
  await panel().getByRole('button', { name: 'Cancel' }).click();
  await s.page.setViewportSize({ width: 1360, height: 900 });
});

test('a journal entry that reports a sit gets its chip, and the sit counts', async () => {
  await tab('Companion').click();
  await s.page.getByRole('group', { name: 'What to do with the message' }).getByRole('button', { name: 'Journal' }).click();
  await s.page.getByLabel('Your message').fill('Sat for twenty minutes this morning, watching the breath.');
  await s.page.getByLabel('Your message').press('Enter');
  const chip = s.page.locator('.turn .sit-chip');
  await chip.waitFor({ timeout: 30_000 });
  assert.match(await chip.textContent(), /20 min of breathing · today/);
  await s.page.getByText('Logged a 20-minute sit').waitFor();
  await s.page.locator('.turn').first().screenshot({ path: join(artifacts, 'journal-turn-sits-light.png') });
  await tab('Journal').click();
  await panel().locator('.sit .len').filter({ hasText: '20 min' }).waitFor();
  await panel().getByText('Noticed in a journal entry — open it').waitFor();
  await s.page.locator('.entry .sit-chip').first().waitFor();
  await shot('journal-practice-light');
  await setTheme(true);
  await shot('journal-practice-dark');
  await setTheme(false);
  // Taken back from its chip: the sit goes, the entry stays.
  await s.page.locator('.entry .sit-chip button').first().click();
  await panel().getByText('No sits yet.', { exact: false }).waitFor();
});

// Selects part of the n-th paragraph of the text, as a mouse would, and lets go.
async function selectIn(n, from, to) {
  await s.page.evaluate(([n, from, to]) => {
    const p = document.querySelectorAll('article.reader p.blk')[n];
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    const at = (offset) => {
      let seen = 0;
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        if (seen + t.length >= offset) return [t, offset - seen];
        seen += t.length;
      }
      return [p, p.childNodes.length];
    };
    walker.currentNode = p;
    const [a, ao] = at(from);
    walker.currentNode = p;
    const [b, bo] = at(to);
    const r = document.createRange();
    r.setStart(a, ao);
    r.setEnd(b, bo);
    const s = window.getSelection();
    s.removeAllRanges();
    s.addRange(r);
    p.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  }, [n, from, to]);
  await s.page.getByRole('menu', { name: 'Highlight' }).waitFor();
}

test('highlight a passage, explain it, ask a follow-up, and find it under "Your highlights"', async () => {
  await tab('Library').click();
  await s.page.getByText(/4,0\d\d discourses/).waitFor();
  await s.page.getByRole('button', { name: /Middle Discourses/ }).first().click();
  await s.page.getByRole('button', { name: /The First Fifty/ }).click();
  await s.page.getByRole('button', { name: /MN 10 Mindfulness Meditation/ }).click();
  await s.page.locator('article.reader h1').filter({ hasText: 'Mindfulness Meditation' }).waitFor();

  await selectIn(1, 0, 40);
  await shot('highlight-menu-light');
  await s.page.getByRole('menuitem', { name: 'Highlight in Sage' }).click();
  await s.page.locator('article.reader mark.dv-hl.hl-sage').first().waitFor();

  await selectIn(2, 5, 60);
  await s.page.getByRole('menuitem', { name: 'Explain' }).click();
  const hl = s.page.getByRole('complementary', { name: 'Highlight' });
  await hl.getByRole('heading', { name: 'Explained' }).waitFor();
  await hl.getByText('ways of mindfulness.').waitFor();
  await s.page.locator('article.reader mark.dv-hl.hl-gold').first().waitFor();  // kept with its explanation

  await hl.getByPlaceholder('Ask about this passage…').fill('Who is speaking here?');
  await hl.getByPlaceholder('Ask about this passage…').press('Enter');
  await hl.getByText('to the mendicants.').waitFor();
  await hl.locator('.modes').waitFor();  // the answer is in the thread and kept
  assert.equal(await hl.getByRole('heading', { name: 'Who is speaking here?' }).count(), 1);
  await shot('highlight-panel-light');
  await setTheme(true);
  await shot('highlight-panel-dark');
  await setTheme(false);

  // The follow-up carried the first answer as history, and the highlight only once.
  const requests = readFileSync(join(home, 'log.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    .filter((e) => e.event === 'request' && e.path === '/v1/chat/completions').map((e) => JSON.parse(e.body));
  const followUp = requests.at(-1).messages;
  assert.equal(followUp.at(-1).content, 'Who is speaking here?');
  assert.match(followUp[1].content, /^The highlighted passage:/);
  assert.equal(followUp[2].content, 'This passage sets out the **four** ways of mindfulness.');
  assert.equal(followUp.filter((m) => m.content.includes('The highlighted passage:')).length, 1);

  await hl.getByRole('button', { name: 'Close' }).click();
  await hl.waitFor({ state: 'detached' });
  const mine = s.page.locator('.pane .hl-row');
  await mine.first().waitFor();
  assert.equal(await mine.count(), 2);
  await s.page.locator('.pane').getByRole('heading', { name: 'Your highlights' }).scrollIntoViewIfNeeded();
  await shot('your-highlights-light');
  await mine.first().click();  // the newest: the explained one
  await hl.getByRole('heading', { name: 'Who is speaking here?' }).waitFor();

  // Taken away again from its panel.
  await hl.getByRole('button', { name: 'Remove this highlight' }).click();
  await s.page.locator('article.reader mark.dv-hl.hl-gold').waitFor({ state: 'detached' });
  assert.equal(await mine.count(), 1);

  await s.page.setViewportSize({ width: 980, height: 640 });
  await mine.first().click();
  await hl.waitFor();
  await setTheme(true);
  await shot('highlight-panel-small-dark');
  await setTheme(false);
  assert.deepEqual(s.errors, []);
  assert.ok(existsSync(join(home, 'log.jsonl')));
});
