// The client side of bench/mongo_browse.
// 1. Over the bridge: seeds the collections when they are missing, then times five warm runs of
//    mongo_execute_table_query_cursor (limit 50) on the small documents.
// 2. In headless Chromium on the served page: five runs of the click on the collection in the
//    tree to the first document card painted (the tab is closed between runs).
// 3. The 20 large documents (page size 20): the longest frame (long tasks and gaps between
//    animation frames) while the page takes the page in pieces, renders, scrolls, expands one
//    card to level 16 and presses "Expand all"; the largest message the page received for it;
//    and parseJsonLossless of the whole page asked for as one reply (no streamId) beside
//    JSON.parse.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');
const { chromium } = require('playwright-core');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const database = 'bench';
const docs = Number(args.docs);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function bridge() {
  const base = new URL(args.url);
  const ws = new WebSocket(`ws://${base.host}/ipc?token=${base.searchParams.get('token')}`, { maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let nextId = 1;
  const pending = new Map();
  ws.on('message', (data) => {
    const text = data.toString();
    const message = JSON.parse(text);
    if (message.event) return;
    const waiter = pending.get(message.id);
    pending.delete(message.id);
    if (waiter) message.ok ? waiter.resolve({ value: message.value, text }) : waiter.reject(new Error(JSON.stringify(message.value)));
  });
  const call = (cmd, a) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    ws.send(JSON.stringify({ id, cmd, args: a }));
  });
  return { call: async (cmd, a) => (await call(cmd, a)).value, raw: call, close: () => ws.close() };
}

function bigDocument(n) {
  // 16 levels, each with a 500-item array and every type FerretDB keeps; one 500 KB string.
  let node = { leaf: true, at: { $date: { $numberLong: String(1704164645500 + n) } } };
  for (let level = 16; level >= 1; level--) {
    node = {
      level,
      name: `level ${level}`,
      int: { $numberInt: String(level) },
      long: { $numberLong: '9007199254740993' },
      double: { $numberDouble: '5.0' },
      flag: level % 2 === 0,
      none: null,
      id: { $oid: (n * 100 + level).toString(16).padStart(24, '0') },
      when: { $date: { $numberLong: String(1704164645500 + level) } },
      bin: { $binary: { base64: 'AAECAwQ=', subType: '00' } },
      re: { $regularExpression: { pattern: '^a.b', options: 'i' } },
      ts: { $timestamp: { t: 1700000000, i: level } },
      items: Array.from({ length: 500 }, (_, i) => (i % 3 === 0 ? `item ${i}` : i % 3 === 1 ? i * 1.5 : { k: i })),
      child: node,
    };
  }
  return { _id: { $oid: (0xb1000000 + n).toString(16).padStart(24, '0') }, text: 'x'.repeat(500_000), tree: node };
}

async function seed(b, connectionId) {
  const count = async (coll) => {
    const r = await b.call('execute_query', { connectionId, query: `db.${coll}.countDocuments({})`, confirmed: false, database });
    return Number(Object.values(r.rows[0] ?? { n: 0 })[0]);
  };
  if ((await count('small')) < docs) {
    await b.call('execute_query', { connectionId, query: 'db.small.drop()', confirmed: true, database }).catch(() => undefined);
    for (let start = 0; start < docs; start += 5000) {
      const batch = Array.from({ length: Math.min(5000, docs - start) }, (_, i) => ({ i: start + i, name: `user ${start + i}`, score: (start + i) % 97 }));
      await b.call('execute_query', { connectionId, query: `db.small.insertMany(${JSON.stringify(batch)})`, confirmed: true, database });
    }
  }
  if ((await count('large')) < 20) {
    await b.call('execute_query', { connectionId, query: 'db.large.drop()', confirmed: true, database }).catch(() => undefined);
    for (let n = 0; n < 20; n++) await b.call('mongo_insert_document', { connectionId, database, collection: 'large', documentJson: JSON.stringify(bigDocument(n)) });
  }
}

const b = await bridge();
const info = await b.call('create_connection', {
  config: { name: 'bench', driver: 'mongodb', host: '127.0.0.1', port: Number(args.port), username: '', database, sslMode: 'disable', useSrv: false },
});
await b.call('connect_to_database', { id: info.id });
await seed(b, info.id);

const page50 = { connectionId: info.id, database, collection: 'small', whereClause: null, sortJson: null, limit: 50, cursorAfter: null };
await b.call('mongo_execute_table_query_cursor', page50);
const backend = [];
for (let run = 0; run < 5; run++) {
  const start = performance.now();
  await b.call('mongo_execute_table_query_cursor', page50);
  backend.push(performance.now() - start);
}
const large = await b.raw('mongo_execute_table_query_cursor', { ...page50, collection: 'large', limit: 20 });
b.close();

// The page's own lossless parser, compiled from its source with the page's esbuild.
const compiled = require('esbuild').transformSync(readFileSync(args.losslessJson, 'utf8'), { loader: 'ts', format: 'esm' }).code;
const { parseJsonLossless } = await import(`data:text/javascript,${encodeURIComponent(compiled)}`);
const time = (fn) => {
  fn();
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const s = performance.now();
    fn();
    runs.push(performance.now() - s);
  }
  return median(runs);
};
const parseRatio = time(() => parseJsonLossless(large.text)) / time(() => JSON.parse(large.text));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-features=LocalNetworkAccessChecks'],
});
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
const traceStart = Date.now();
// The largest message the page receives while it opens the large page: a page taken in pieces
// keeps every one near the size of one piece.
let largestMessage = 0;
let countMessages = false;
page.on('websocket', (ws) => ws.on('framereceived', (f) => {
  if (countMessages) largestMessage = Math.max(largestMessage, String(f.payload).length);
}));
if (process.env.MONGO_BROWSE_TRACE) {
  const t0 = traceStart;
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => { try { const m = JSON.parse(f.payload); console.log(`+${Date.now() - t0} sent ${m.id} ${m.cmd}`); } catch {} });
    ws.on('framereceived', (f) => { try { const m = JSON.parse(String(f.payload).slice(0, 200).replace(/,"value".*$/, '}')); console.log(`+${Date.now() - t0} recv ${m.id ?? m.event}`); } catch { console.log(`+${Date.now() - t0} recv (large)`); } });
  });
}
await page.goto(args.url);
await page.getByTestId('sidebar').waitFor();
await page.getByTestId('sidebar').getByRole('button', { name: /^bench, / }).click();
const tree = page.getByTestId('mongo-tree');
await tree.getByTestId('mongo-db-node').filter({ hasText: database }).click();
await tree.getByTestId('mongo-collection-node').filter({ hasText: /^small$/ }).waitFor();

// From the click on the collection (taken in the page) to the frame after the first card shows.
const openTimed = async (name) => {
  const node = page.getByTestId('mongo-tree').getByTestId('mongo-collection-node').filter({ hasText: new RegExp(`^${name}$`) });
  if (!(await node.isVisible())) {
    // Closing a connection's last tab may leave its tree collapsed or the connection inactive.
    if (!(await page.getByTestId('mongo-tree').isVisible())) await page.getByTestId('sidebar').getByRole('button', { name: /^bench, / }).click();
    const dbNode = page.getByTestId('mongo-tree').getByTestId('mongo-db-node').filter({ hasText: database });
    await dbNode.waitFor();
    if (!(await node.isVisible())) await dbNode.click();
  }
  await node.waitFor();
  await page.evaluate(() => {
    window.__opened = new Promise((resolve) => {
      document.addEventListener(
        'click',
        () => {
          const start = performance.now();
          const poll = () => {
            if (document.querySelector('[data-testid="mongo-document-browser"] [data-testid="document-card"]'))
              requestAnimationFrame(() => resolve(performance.now() - start));
            else requestAnimationFrame(poll);
          };
          requestAnimationFrame(poll);
        },
        { capture: true, once: true },
      );
    });
  });
  if (process.env.MONGO_BROWSE_TRACE) console.log(`+${Date.now() - traceStart} click ${name}`);
  await node.click();
  return page.evaluate(() => window.__opened);
};
const closeTab = async (name) => {
  await page.locator('[data-testid="mongo-document-browser"]:visible [data-testid="doc-count"]').waitFor({ timeout: 180_000 });
  await page.getByRole('button', { name: `Close ${name}` }).first().click({ force: true });
  await page.waitForFunction(() => !document.querySelector('[data-testid="mongo-document-browser"]'));
};
await openTimed('small');
await closeTab('small');
const pageRuns = [];
for (let run = 0; run < 5; run++) {
  pageRuns.push(await openTimed('small'));
  await closeTab('small');
}

// Longest frame over everything the large page does.
await page.evaluate(() => {
  window.__longest = 0;
  window.__tasks = [];
  window.__marks = [];
  window.__gaps = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__longest = Math.max(window.__longest, e.duration);
      window.__tasks.push([Math.round(e.startTime), Math.round(e.duration)]);
    }
  }).observe({ type: 'longtask', buffered: false });
  let last = performance.now();
  const frame = (now) => {
    window.__longest = Math.max(window.__longest, now - last);
    if (now - last > 30) window.__gaps.push([Math.round(last), Math.round(now - last)]);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
});
const mark = (name) => page.evaluate((n) => window.__marks.push([n, Math.round(performance.now())]), name);
await mark('open large');
countMessages = true;
// MONGO_BROWSE_PROFILE=1 traces the page from the click to the first large card and prints,
// for each task over 50 ms, where its time went.
const cdp = process.env.MONGO_BROWSE_PROFILE ? await page.context().newCDPSession(page) : null;
const traceEvents = [];
const sampling = process.env.MONGO_BROWSE_PROFILE === 'samples';
if (cdp && sampling) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
} else if (cdp) {
  cdp.on('Tracing.dataCollected', (e) => traceEvents.push(...e.value));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,v8,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
}
const largeOpenMs = await openTimed('large');
await mark('first card');
if (cdp && sampling) {
  // Time including callees, per function: where a long task spends it.
  const { profile } = await cdp.send('Profiler.stop');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const total = new Map();
  (profile.samples ?? []).forEach((id, i) => {
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const f = byId.get(at).callFrame;
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
      if (seen.has(key)) continue;
      seen.add(key);
      total.set(key, (total.get(key) ?? 0) + (profile.timeDeltas?.[i] ?? 0) / 1000);
    }
  });
  for (const [key, ms] of [...total].sort((a, b) => b[1] - a[1]).slice(0, 60)) console.log(`total ${ms.toFixed(0).padStart(7)} ms  ${key}`);
} else if (cdp) {
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  await done;
  const tasks = traceEvents.filter((e) => e.name === 'RunTask' && e.dur > 50_000);
  for (const task of tasks) {
    const inside = traceEvents.filter((e) => e.pid === task.pid && e.tid === task.tid && e.ts >= task.ts && e.ts < task.ts + task.dur && e.dur && e !== task);
    const byName = new Map();
    for (const e of inside) byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
    const top = [...byName].sort((x, y) => y[1] - x[1]).slice(0, 8).map(([n, ms]) => `${n}=${ms.toFixed(0)}`).join(' ');
    const calls = inside
      .filter((e) => e.name === 'FunctionCall' && e.dur > 5000)
      .map((e) => `${e.args?.data?.functionName || '?'}@${String(e.args?.data?.url ?? '').split('/').pop()}:${e.args?.data?.lineNumber}:${e.args?.data?.columnNumber}=${(e.dur / 1000).toFixed(0)}`);
    console.log(`task ${(task.dur / 1000).toFixed(0)} ms: ${top}${calls.length ? ` calls: ${calls.slice(0, 6).join(' ')}` : ''}`);
  }
}
const browserView = page.locator('[data-testid="mongo-document-browser"]:visible');
await browserView.getByRole('combobox', { name: 'Rows per page' }).selectOption('20');
await browserView.getByTestId('document-card').first().waitFor();
await page.waitForTimeout(500);
await mark('rows 20 shown');
countMessages = false;
await page.evaluate(async () => {
  const list = document.querySelector('[data-testid="document-list"]');
  for (let y = 0; y <= list.scrollHeight; y += 200) {
    list.scrollTop = y;
    await new Promise((r) => requestAnimationFrame(r));
  }
  list.scrollTop = 0;
});
await mark('scrolled');
const card = browserView.getByTestId('document-card').first();
for (let level = 0; level < 16; level++) {
  const collapsed = card.locator('button[title$="fields: level, name, int, long, double, flag, none, id, when, bin, re, ts, items, child"]').last();
  if (!(await collapsed.count())) break;
  await collapsed.click();
}
await mark('expanded 16 levels');
await card.getByRole('button', { name: 'Expand all (fields + nested)' }).click();
await page.waitForTimeout(1000);
await mark('expand all');
const longest = await page.evaluate(() => window.__longest);
if (process.env.MONGO_BROWSE_TRACE) console.log(JSON.stringify(await page.evaluate(() => ({ marks: window.__marks, tasks: window.__tasks, gaps: window.__gaps }))));
await browser.close();

const backendMs = median(backend);
const pageMs = median(pageRuns);
console.log(`small documents: ${docs.toLocaleString()}; bridge first page (limit 50) runs: ${backend.map((x) => x.toFixed(0)).join(', ')} ms`);
console.log(`page click to first card runs: ${pageRuns.map((x) => x.toFixed(0)).join(', ')} ms`);
console.log(`large page: first card after ${largeOpenMs.toFixed(0)} ms`);
console.log(`large page: ${(large.text.length / 1048576).toFixed(1)} MB as one reply; the page's largest message ${(largestMessage / 1048576).toFixed(2)} MB; longest frame ${longest.toFixed(0)} ms; lossless parse of the whole reply ${parseRatio.toFixed(2)}x JSON.parse`);
console.log(
  `mongo_browse: first_page_ratio=${(pageMs / backendMs).toFixed(2)} backend_ms=${backendMs.toFixed(0)} page_overhead_ms=${(pageMs - backendMs).toFixed(0)} longest_frame_ms=${longest.toFixed(0)} parse_ratio=${parseRatio.toFixed(2)}`,
);
