import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startProgram, useSession, watchErrors } from './harness.mjs';

// Two programs open in one browser profile, and another local server that records every
// cookie it is sent. The launch secret must reach only the program that made it.
const session = useSession(null);
let first, second, foreign;
const seen = [];

before(async () => {
  first = await startProgram();
  second = await startProgram();
  foreign = createServer((req, res) => {
    seen.push({ host: req.headers.host, cookie: req.headers.cookie ?? '' });
    res.setHeader('Content-Type', 'text/html');
    res.end('<!doctype html><title>another server</title>');
  });
  await new Promise((ok) => foreign.listen(0, '127.0.0.1', ok));
});
after(() => foreign?.close());

async function callFrom(page) {
  return page.evaluate(async () => {
    const res = await fetch('/api/call/GetSettings', { method: 'POST', body: '[]', headers: { 'Content-Type': 'application/json' } });
    return { status: res.status, body: await res.json() };
  });
}

test('two programs work side by side and no other local server sees their secrets', async () => {
  const context = await session.browser.browser.newContext();
  const one = await context.newPage();
  const two = await context.newPage();
  const errors = [...watchErrors(one), ...watchErrors(two)];
  // Each on a name of its own under .localhost, which the browser resolves to this machine.
  assert.match(new URL(first.launch).hostname, /^dv-[0-9a-f]{16}\.localhost$/);
  assert.notEqual(new URL(first.launch).hostname, new URL(second.launch).hostname);
  await one.goto(first.launch);
  await two.goto(second.launch);
  await one.getByRole('button', { name: /^Theme:/ }).waitFor();
  await two.getByRole('button', { name: /^Theme:/ }).waitFor();

  // The first page still calls after the second program has set its own cookie.
  for (const page of [one, two]) {
    const answer = await callFrom(page);
    assert.equal(answer.status, 200);
    assert.equal(answer.body.result.theme, 'system');
  }
  const cookies = await context.cookies();
  const secrets = cookies.map((c) => c.value);
  assert.equal(cookies.length, 2);
  assert.notEqual(cookies[0].name, cookies[1].name);
  for (const c of cookies) assert.match(c.domain, /^dv-[0-9a-f]{16}\.localhost$/);

  // Another server on this machine, reached as a page and by the programs' pages, under
  // every loopback name: not one request carries a secret.
  const port = foreign.address().port;
  const other = await context.newPage();
  for (const host of ['127.0.0.1', 'localhost']) {
    await other.goto(`http://${host}:${port}/`);
    await other.evaluate((url) => fetch(url, { credentials: 'include', mode: 'no-cors' }), `http://${host}:${port}/x`);
    await one.evaluate((url) => fetch(url, { credentials: 'include', mode: 'no-cors' }).catch(() => {}), `http://${host}:${port}/y`);
  }
  assert.ok(seen.length >= 4, `the other server saw ${seen.length} requests`);
  for (const r of seen) for (const s of secrets) assert.ok(!r.cookie.includes(s), `${r.host} was sent a secret`);
  assert.deepEqual(errors, []);
  await context.close();
});
