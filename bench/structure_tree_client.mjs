// Drives Debian's chromium against a running `zentrova --serve` for bench/structure_tree, and
// replays the page's bridge calls with a bare client as the reference.
//   node structure_tree_client.mjs --url SERVE_URL --host H --port P --user U --database D --tables N
import { createRequire } from 'node:module';
import { benchArgs, openBridge } from './bridge.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const args = benchArgs();
const tables = Number(args.tables);
const rounds = Number(process.env.STRUCTURE_TREE_ROUNDS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const round = (x) => Math.round(x);

const bridge = await openBridge(args.url, { maxPayload: 1 << 30 });
const config = (name) => ({ name, driver: 'postgresql', host: args.host, port: Number(args.port), username: args.user, database: args.database, sslMode: 'disable', useSrv: false });
const pageConnections = [];
for (let i = 0; i < rounds; i++) pageConnections.push(await bridge.invoke('create_connection', { config: config(`Tree ${i + 1}`) }));
const bareConnections = [];
for (let i = 0; i < rounds; i++) bareConnections.push(await bridge.invoke('create_connection', { config: config(`Bare ${i + 1}`) }));

/**
 * The page's calls between `from` and `to` (page clock), replayed: each is sent once every
 * reply the page had received before sending it has arrived here too. Returns the time from
 * the first send to the last reply.
 */
async function replay(calls, pageId, bareId) {
  const start = performance.now();
  const swap = (value) => JSON.parse(JSON.stringify(value).replaceAll(pageId, bareId));
  const done = new Map();
  for (const call of calls) {
    let settle;
    done.set(call.id, { promise: new Promise((resolve) => (settle = resolve)), settle });
  }
  await Promise.all(
    calls.map(async (call) => {
      const before = calls.filter((other) => other.repliedAt !== undefined && other.repliedAt <= call.sentAt);
      await Promise.all(before.map((other) => done.get(other.id).promise));
      await bridge.invoke(call.cmd, swap(call.args)).catch((error) => console.error(`replayed ${call.cmd} failed: ${error.message}`));
      done.get(call.id).settle();
    }),
  );
  return performance.now() - start;
}

// STRUCTURE_TREE_TRACE=1 traces the last round's click and lists the page's main-thread tasks
// from the click to the frame that shows the tree (the tracing makes them slower);
// STRUCTURE_TREE_TRACE_FILE=PATH also writes the trace's events there as JSON.
const tracing = !!process.env.STRUCTURE_TREE_TRACE;

async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,v8,toplevel,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  return { cdp, events };
}

async function printTrace({ cdp, events }, marks) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await done;
  const click = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'click');
  if (!click) return console.error('trace: no click found');
  const main = events.filter((e) => e.pid === click.pid && e.tid === click.tid);
  if (process.env.STRUCTURE_TREE_TRACE_FILE) (await import('node:fs')).writeFileSync(process.env.STRUCTURE_TREE_TRACE_FILE, JSON.stringify({ click, events }));
  const until = click.ts + (marks.shownAt - marks.clickAt + 50) * 1000;
  for (const task of main.filter((e) => e.name === 'RunTask' && e.dur > 2000 && e.ts >= click.ts - 2000 && e.ts < until)) {
    const inside = main.filter((e) => e.ts >= task.ts && e.ts < task.ts + task.dur && e.dur && e !== task);
    const byName = new Map();
    for (const e of inside) if (e.name !== 'FunctionCall' && e.name !== 'v8.callFunction') byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
    const calls = inside
      .filter((e) => e.name === 'FunctionCall' && e.dur > 1000)
      .map((e) => `${e.args?.data?.functionName || '?'}@${String(e.args?.data?.url ?? '').split('/').pop()}:${e.args?.data?.lineNumber}=${(e.dur / 1000).toFixed(1)}`);
    const top = [...byName].sort((x, y) => y[1] - x[1]).slice(0, 5).map(([n, ms]) => `${n}=${ms.toFixed(1)}`).join(' ');
    console.error(`task +${((task.ts - click.ts) / 1000).toFixed(1)} ${(task.dur / 1000).toFixed(1)} ms: ${top} ${calls.slice(0, 4).join(' ')}`);
  }
  for (const frame of main.filter((e) => (e.name === 'BeginMainThreadFrame' || e.name === 'BeginFrame' || e.name === 'Commit') && e.ts >= click.ts && e.ts < until))
    console.error(`${frame.name} +${((frame.ts - click.ts) / 1000).toFixed(1)}`);
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
const shown = [];
const shownBare = [];
const painted = [];
let callCount = 0;
for (let r = 0; r < rounds; r++) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // Every call the page sends and the time its reply arrives, on the page's clock.
  await page.addInitScript(() => {
    const log = (window.__calls = []);
    const Original = window.WebSocket;
    window.WebSocket = class extends Original {
      constructor(...a) {
        super(...a);
        this.addEventListener('message', (event) => {
          if (typeof event.data !== 'string') return;
          const id = /^\{"id":(\d+),/.exec(event.data.slice(0, 40))?.[1];
          const call = id && log.find((c) => c.id === Number(id));
          if (call && call.repliedAt === undefined) call.repliedAt = performance.now();
        });
      }
      send(data) {
        try {
          const { id, cmd, args } = JSON.parse(data);
          log.push({ id, cmd, args, sentAt: performance.now() });
        } catch {}
        super.send(data);
      }
    };
  });
  await page.goto(args.url);
  const name = `Tree ${r + 1}`;
  const row = page.locator(`[aria-label="${name}, not connected"]`);
  await row.waitFor();
  await page.evaluate((n) => {
    window.__shownAt = null;
    const wanted = n.toLocaleString('en-US');
    const observer = new MutationObserver(() => {
      const count = document.querySelector('[data-schema="public"] button span:last-child')?.textContent;
      if (count !== wanted) return;
      observer.disconnect();
      requestAnimationFrame(() => (window.__shownAt = performance.now()));
    });
    observer.observe(document, { subtree: true, childList: true, characterData: true });
    document.addEventListener('click', () => (window.__clickAt ??= performance.now()), { capture: true, once: true });
  }, tables);
  const traced = tracing && r === rounds - 1 ? await startTrace(page) : null;
  await row.click();
  await page.waitForFunction(() => window.__shownAt, null, { timeout: 60_000, polling: 50 });
  const marks = await page.evaluate(() => ({ clickAt: window.__clickAt, shownAt: window.__shownAt, calls: window.__calls }));
  if (traced) await printTrace(traced, marks);
  shown.push(marks.shownAt - marks.clickAt);
  const during = marks.calls.filter((c) => c.sentAt >= marks.clickAt && c.sentAt <= marks.shownAt);
  callCount = during.length;

  // The expand: from the click on "public" to the first frame with its rows.
  await page.evaluate(() => {
    window.__paintedAt = null;
    window.__expandAt = null;
    const observer = new MutationObserver(() => {
      if (!document.querySelector('[data-testid="tree-object"]')) return;
      observer.disconnect();
      requestAnimationFrame(() => (window.__paintedAt = performance.now()));
    });
    observer.observe(document, { subtree: true, childList: true });
    document.addEventListener('click', () => (window.__expandAt ??= performance.now()), { capture: true, once: true });
  });
  await page.locator('[data-schema="public"] button').first().click();
  await page.waitForFunction(() => window.__paintedAt, null, { timeout: 60_000, polling: 50 });
  const expand = await page.evaluate(() => ({ at: window.__expandAt, paintedAt: window.__paintedAt, calls: window.__calls.filter((c) => c.sentAt >= window.__expandAt).length }));
  painted.push(expand.paintedAt - expand.at);
  if (expand.calls > 0) console.error(`round ${r + 1}: the expand made ${expand.calls} calls`);
  await page.close();

  shownBare.push(await replay(during, pageConnections[r].id, bareConnections[r].id));
  // Where the page's time went: each call's send and reply after the click, then the frame.
  const at = (t) => (t === undefined ? '?' : `+${round(t - marks.clickAt)}`);
  const steps = during.map((c) => `${c.cmd} ${at(c.sentAt)}..${at(c.repliedAt)}`).join(', ');
  console.error(`round ${r + 1}: shown ${round(shown[r])} ms (bare ${round(shownBare[r])} ms; ${steps}), expanded list painted ${round(painted[r])} ms`);
}
await browser.close();
bridge.close();
console.log(
  `structure_tree: tables=${tables} shown_ms=${round(median(shown))} shown_bare_ms=${round(median(shownBare))} ` +
    `expand_paint_ms=${round(median(painted))} expand_bare_ms=0 calls=${callCount}`,
);
