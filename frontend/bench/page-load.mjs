// How fast the interface comes up: starts `dovaren --serve`, opens its page in Chromium and
// prints, over several runs, the time from launching the program to the header being
// painted, to the first screen (the companion's composer) being usable and, after a click
// on the Library tab as soon as the header shows, to the library's list of collections
// being usable; and the same for a page (re)loaded against a program already running.
// "Painted" and "usable" are the start of the frame that first shows them, once the page
// has built them; "on screen" is when that frame was presented (its first contentful
// paint), after the browser has rastered it, which here is done in software.
// The program's own window is measured by bench/window_load.py.
//
//   DOVAREN_BIN=build/dovaren npm run bench:page        (RUNS=n for another number of runs)
import { loadavg } from 'node:os';
import { openBrowser, startProgram } from '../e2e/harness.mjs';

const runs = Number(process.env.RUNS ?? 5);

// Runs in the page before its own scripts: notes (epoch ms) the page's own first-screen
// marks (the first frame after the header, the companion's composer and the library's
// collection rows appear; see src/lib/first-screen.ts) and when the first frame with
// content reached the screen (first contentful paint). Each is also written to the
// console, which is how the benchmark waits for it: waiting by evaluating in the page
// would put the automation's own script on the page's main thread while it loads. With
// the header comes where the Library tab is, for the click. The observer is called after
// the frame, so measuring the tab holds up nothing in it.
function watchPaint() {
  const marks = (window.__marks = {});
  const say = (name) => {
    if (name === 'header') {
      const tab = [...document.querySelectorAll('header nav button')].find((b) => /^\s*Library/.test(b.textContent));
      const r = tab?.getBoundingClientRect();
      if (r) marks.libraryTab = { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }
    console.debug(`dovaren-mark ${name} ${JSON.stringify(marks)}`);
  };
  const seen = new PerformanceObserver((list) => {
    // All of a frame's marks first, so that each line says what that frame showed.
    const names = [];
    for (const e of list.getEntries()) {
      const name = e.entryType === 'paint' ? (e.name === 'first-contentful-paint' ? 'painted' : null) : e.name.startsWith('dv:') ? e.name.slice(3) : null;
      if (!name) continue;
      marks[name] = performance.timeOrigin + e.startTime;
      names.push(name);
    }
    for (const name of names) say(name);
  });
  seen.observe({ type: 'mark', buffered: true });
  seen.observe({ type: 'paint', buffered: true });
}

// The marks so far, once `name` has been made.
function markMade(page, name) {
  return page
    .waitForEvent('console', { predicate: (m) => m.text().startsWith(`dovaren-mark ${name} `), timeout: 120_000 })
    .then((m) => JSON.parse(m.text().slice(`dovaren-mark ${name} `.length)));
}

// Opens the page; `to` 'library' clicks the Library tab as soon as the header shows (as
// the mouse would, where the tab was drawn) and waits for its list, 'companion' waits for
// the first screen's composer. Both wait for the first contentful paint as well.
async function measurePage(page, navigate, to) {
  const header = markMade(page, 'header');
  const reached = markMade(page, to);
  const painted = markMade(page, 'painted');
  await navigate();
  const marks = await header;
  if (to === 'library' && marks.library === undefined) await page.mouse.click(marks.libraryTab.x, marks.libraryTab.y);
  await reached;
  await painted;
  return page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const resources = performance.getEntriesByType('resource');
    const js = resources.find((r) => /\/assets\/index-.*\.js$/.test(r.name));
    const fonts = resources.filter((r) => /\.woff2$/.test(r.name)).map((r) => r.responseEnd);
    return {
      start: performance.timeOrigin,
      header: window.__marks.header,
      companion: window.__marks.companion ?? NaN,
      library: window.__marks.library ?? NaN,
      painted: window.__marks.painted,
      dom: nav.domContentLoadedEventEnd,
      run: nav.domContentLoadedEventEnd - nav.domInteractive,
      script: js ? js.responseEnd - js.startTime : NaN,
      fonts: fonts.length ? Math.max(...fonts) : NaN,
    };
  });
}

// Two cores are easily kept busy by Chromium tearing down a page or the program's last
// run, so each measurement waits for a quiet moment first.
const settle = () => new Promise((ok) => setTimeout(ok, 1000));

const rows = new Map();
const note = (name, ms) => (rows.get(name) ?? rows.set(name, []).get(name)).push(ms);

const browser = await openBrowser();
try {
  for (let i = 0; i < runs; i++) {
    for (const to of ['library', 'companion']) {
      // The browser's page is made first (that is the browser's time, not the program's),
      // and each launch starts on a settled machine: the last run's pages and program gone.
      const context = await browser.browser.newContext({ viewport: { width: 1360, height: 900 } });
      let program;
      try {
        await context.addInitScript(watchPaint);
        const page = await context.newPage();
        await settle();
        const launched = Date.now();
        program = await startProgram();
        if (to === 'library') note('cold: launch → address printed', Date.now() - launched);
        const m = await measurePage(page, () => page.goto(program.launch, { waitUntil: 'commit' }), to);
        if (to === 'library') note('cold: launch → header painted', m.header - launched);
        note(`cold: launch → ${to === 'library' ? 'library list' : 'companion'} usable`, m[to] - launched);

        // The same program, its library loaded: a fresh page, once the first has done its
        // work and closed (its idle-time loading would otherwise run beside this one). The
        // browser makes the new tab before the address is opened in it, as in the first run.
        await page.close();
        const again = await context.newPage();
        await settle();
        const w = await measurePage(again, () => again.goto(new URL(program.launch).origin + '/', { waitUntil: 'commit' }), to);
        if (to === 'library') {
          note('warm: navigation → script bundle fetched', w.script);
          note('warm: navigation → DOM ready', w.dom);
          note('warm: running the script module', w.run);
          note('warm: navigation → first-screen fonts in', w.fonts);
          note('warm: navigation → header painted', w.header - w.start);
        }
        note(`warm: navigation → ${to === 'library' ? 'library list' : 'companion'} usable`, w[to] - w.start);
        // The first contentful paint is that frame reaching the screen only when nothing with
        // content was drawn before it; otherwise there is no such figure.
        note(`warm: navigation → ${to === 'library' ? 'library list' : 'companion'} on screen`, w.painted >= w[to] ? w.painted - w.start : NaN);
      } finally {
        await context.close();
        await program?.stop();
      }
    }
  }
} finally {
  await browser.close();
}

const fmt = (ms) => ms.toFixed(0).padStart(6);
console.log(`interface page load, dovaren --serve in Chromium, ${runs} runs (ms); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
console.log(`${'measure'.padEnd(46)}${'median'.padStart(6)}${'min'.padStart(7)}${'max'.padStart(7)}`);
for (const [name, values] of rows) {
  const v = values.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
  if (v.length === 0) continue;
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  console.log(`${name.padEnd(46)}${fmt(median)} ${fmt(v[0])} ${fmt(v[v.length - 1])}`);
}
