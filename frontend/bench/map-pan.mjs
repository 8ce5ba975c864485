// Frame times while panning and zooming a guide's map: starts `dovaren --serve`, opens the
// generic map with the most places, and the ladders web (the largest drawing), drags each
// around in circles and wheels it in and out, and prints the intervals between frames two
// ways: as the page sees them (requestAnimationFrame) and as Chromium's own trace records
// the frames it drew (DrawFrame events), with the late frames (over 18 ms) and those that
// missed two vsyncs counted, with the load average before and after. Also walks the Sitting
// tab the same way.
//
//   DOVAREN_BIN=build/dovaren npm run bench:maps        (SECONDS=n for a longer pan)
import { loadavg } from 'node:os';
import { openBrowser, startProgram } from '../e2e/harness.mjs';

const seconds = Number(process.env.SECONDS ?? 4);
const guides = [
  'How We Know What the Early Texts Say', 'What Was Realised: The Accounts of Awakening', 'The Oldest Poems',
  'The Fire Gone Out: Extinguishment in the Early Discourses', 'The Conversation the Buddha Joined',
  'Knowing and Seeing: How the Early Discourses Think About Knowledge', 'Action and Its Training', 'Mind Without an Owner',
];
const ladders = 'The Ladders: Programmes of Meditation Across Traditions';

// Runs fn while Chromium traces its frames; the intervals between the frames it drew, in ms.
async function tracedFrames(browser, page, fn) {
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.frame'] });
  await fn();
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const ts = events.filter((e) => e.name === 'DrawFrame').map((e) => e.ts / 1000).sort((a, b) => a - b);
  return ts.slice(1).map((t, i) => t - ts[i]);
}

// The page's own frame intervals and the trace's, for one interaction.
async function measure(browser, page, name, fn) {
  await page.evaluate(startFrames);
  const drawn = await tracedFrames(browser, page, fn);
  report(`${name}, page`, await page.evaluate(() => ((window.__stopFrames = true), window.__frames)));
  if (drawn.length > 3) report(`${name}, trace`, drawn);
  else console.log(`${name}, trace: too few DrawFrame events (${drawn.length}) to measure`);
}

function startFrames() {
  window.__frames = [];
  let last = performance.now();
  const tick = (t) => {
    window.__frames.push(t - last);
    last = t;
    if (!window.__stopFrames) requestAnimationFrame(tick);
  };
  window.__stopFrames = false;
  requestAnimationFrame(tick);
}

function report(name, frames) {
  const f = frames.slice(2).sort((a, b) => a - b);
  const at = (q) => f[Math.min(f.length - 1, Math.floor(q * f.length))].toFixed(1);
  const mean = f.reduce((a, b) => a + b, 0) / f.length;
  console.log(
    `${name.padEnd(44)} frames ${String(f.length).padStart(4)}  mean ${mean.toFixed(1)} ms (${(1000 / mean).toFixed(0)} fps)` +
      `  p50 ${at(0.5)}  p95 ${at(0.95)}  max ${f[f.length - 1].toFixed(1)}  late (>18 ms) ${f.filter((x) => x > 18).length}  dropped 2+ (>34 ms) ${f.filter((x) => x > 34).length}`,
  );
}

async function pan(page, box) {
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  const start = Date.now();
  for (let i = 0; Date.now() - start < seconds * 1000; i++) {
    const a = i / 12;
    await page.mouse.move(cx + Math.cos(a) * box.width * 0.3, cy + Math.sin(a) * box.height * 0.3);
    if (i % 40 === 39) {
      await page.mouse.up();
      await page.mouse.wheel(0, i % 80 === 79 ? 240 : -240);
      await page.mouse.down();
    }
  }
  await page.mouse.up();
}

// Frame times on a shared machine say little without how busy it was.
const load = () => loadavg().map((x) => x.toFixed(2)).join(', ');
console.log(`load average before: ${load()}`);
const program = await startProgram();
const browser = await openBrowser();
try {
  const page = await browser.browser.newPage({ viewport: { width: 1360, height: 860 } });
  await page.goto(program.launch);
  await page.getByRole('button', { name: /^Library/ }).click();
  // The largest map: the lens with the most places and ties among the guides.
  let best = null;
  const open = async (title) => {
    await page.getByText(title, { exact: true }).first().click();
    await page.locator('article.reader .guide-head .eyebrow', { hasText: title }).waitFor();
    await page.getByRole('button', { name: 'Show the map' }).click();
  };
  for (const title of guides) {
    await open(title);
    await page.locator('[data-place]').first().waitFor();
    const tabs = page.getByRole('tab');
    for (let i = 0; i < (await tabs.count()); i++) {
      await tabs.nth(i).click();
      const size = (await page.locator('[data-place]').count()) + (await page.locator('g.tie').count());
      if (!best || size > best.size) best = { title, lens: i, size };
    }
    await page.getByRole('button', { name: 'Show the text' }).click();
  }
  await open(best.title);
  await page.getByRole('tab').nth(best.lens).click();
  await page.waitForTimeout(800);
  const stage = await page.locator('svg.canvas').boundingBox();
  await measure(browser.browser, page, `map pan (${best.size} shapes)`, () => pan(page, stage));
  await page.getByRole('button', { name: 'Show the text' }).click();

  await open(ladders);
  await page.locator('[data-programme]').first().waitFor();
  await page.waitForTimeout(800);
  const shapes = (await page.locator('[data-programme]').count()) + (await page.locator('line.kin').count());
  const web = await page.locator('svg.canvas').boundingBox();
  await measure(browser.browser, page, `ladders web pan (${shapes} shapes)`, () => pan(page, web));

  await page.getByRole('button', { name: /^Sitting/ }).click();
  await page.locator('[data-node]').first().waitFor();
  await measure(browser.browser, page, 'sitting walk (arrow keys)', async () => {
    const start = Date.now();
    while (Date.now() - start < seconds * 1000) await page.keyboard.press('ArrowRight');
  });
} finally {
  await browser.close();
  await program.stop();
  console.log(`load average after: ${load()}`);
}
