// The client side of bench/grid_page. Two parts, taken in turns GRID_PAGE_SAMPLES times
// (default 5), as the server's time to its first rows of this statement varies by tens of
// milliseconds from one run to the next:
// 1. a bridge client times what the page's run asks of the back end up to its first rows: the
//    grade of the text (analyze_queries_safety), then the first reply of execute_query_stream
//    (1,000,000 rows);
// 2. headless Chromium opens the real page in a context of its own (no cache or compiled code
//    kept from an earlier sample), connects from the sidebar, opens a query tab and runs the
//    same statement from the editor, which streams it up to its 100,000-row cap; it marks the
//    frame where the first grid row appears and the one where the capped result is shown.
// first_rows_ratio compares the medians of the two. After the last sample the page collects
// garbage and reads the JS heap over the DevTools protocol, then scrolls the grid top to bottom
// for 5 s counting frames, against the same browser's idle frame rate.
import { createRequire } from 'node:module';
import { benchArgs, openBridge } from './bridge.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const args = benchArgs();
const columns = `g, md5(g::text), g*1.5, now(), g%7=0, g::text, -g, md5((g+1)::text), g/3.0, 'x'`;
const streamSql = `SELECT ${columns} FROM generate_series(1, 1000000) g`;
const pg = { name: 'bench', driver: 'postgresql', host: args.host, port: Number(args.port), username: args.user, database: 'postgres', sslMode: 'disable', useSrv: false };

// What the page does from Run to its first rows, made by a bare client: the back end's grade
// of the text (the page decides the run from it), then the stream of the graded statement
// under that decision. Both are timed together, as the page's time to its first row holds both.
// Each sample is the first run of a fresh connection, as the page's is.
async function bridgeFirstReply(bridge, n) {
  const { invoke } = bridge;
  const info = await invoke('create_connection', { config: { ...pg, name: `bench reference ${n}` } });
  await invoke('connect_to_database', { id: info.id });
  const start = performance.now();
  const grade = await invoke('analyze_queries_safety', { connectionId: info.id, queries: [streamSql] });
  const gradeMs = performance.now() - start;
  if (grade.riskLevel !== 'safe' || grade.statements?.length !== 1) throw new Error(`unexpected grade: ${JSON.stringify(grade)}`);
  await invoke('execute_query_stream', { connectionId: info.id, query: grade.statements[0], streamId: `qs-bench-${n}`, confirmed: true });
  const ms = performance.now() - start;
  await invoke('cancel_query', { connectionId: info.id }).catch(() => undefined);
  await invoke('disconnect_from_database', { id: info.id }).catch(() => undefined);
  await invoke('delete_connection', { id: info.id }).catch(() => undefined);
  return { ms, gradeMs };
}

const countFrames = (page, ms, scroll) =>
  page.evaluate(
    ([duration, doScroll]) =>
      new Promise((resolve) => {
        const el = document.querySelector('[data-testid="data-grid-scroll"]');
        const frames = [];
        const start = performance.now();
        // Read once: reading the layout in every frame would force it inside the timed loop.
        const range = el ? el.scrollHeight - el.clientHeight : 0;
        const step = (now) => {
          frames.push(now);
          if (doScroll && el) el.scrollTop = ((now - start) / duration) * range;
          if (now - start < duration) requestAnimationFrame(step);
          else resolve(frames.length / ((frames[frames.length - 1] - frames[0]) / 1000));
        };
        requestAnimationFrame(step);
      }),
    [ms, scroll],
  );

const printProfile = (label, profile) => {
  const self = new Map();
  const inclusive = new Map();
  const dt = profile.timeDeltas ?? [];
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const child of n.children ?? []) parent.set(child, n.id);
  const keyOf = (f) => `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
  (profile.samples ?? []).forEach((id, i) => {
    const ms = (dt[i + 1] ?? dt[i] ?? 0) / 1000;
    const leaf = keyOf(byId.get(id).callFrame);
    self.set(leaf, (self.get(leaf) ?? 0) + ms);
    const onStack = new Set();
    for (let node = id; node !== undefined; node = parent.get(node)) onStack.add(keyOf(byId.get(node).callFrame));
    for (const key of onStack) inclusive.set(key, (inclusive.get(key) ?? 0) + ms);
  });
  const top = (map, n) => [...map].sort((a, b) => b[1] - a[1]).slice(0, n);
  console.log(`-- ${label}: own time`);
  for (const [key, ms] of top(self, 20)) console.log(`${ms.toFixed(1).padStart(7)} ms  ${key}`);
  console.log(`-- ${label}: on the stack`);
  for (const [key, ms] of top(inclusive, Number(process.env.GRID_PAGE_PROFILE_TOP ?? 40))) console.log(`${ms.toFixed(1).padStart(7)} ms  ${key}`);
};

// GRID_PAGE_TRACE=1 prints, for the first sample, when the page sent each call and received
// each envelope after Run, and its long tasks. GRID_PAGE_PROFILE=1 profiles the first sample's
// run up to the capped result, and the scroll; GRID_PAGE_PROFILE=first only its run up to the
// first grid row. Each prints where the time went: by function's own time, and by time with the
// function on the stack.
const profileMode = process.env.GRID_PAGE_PROFILE ?? '';
const traced = !!process.env.GRID_PAGE_TRACE;

/** One page in a context of its own, from its load to the capped result of one run. */
async function pageRun(browser, { observe, keep, beforeRun }) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  // When the stream's first reply reached the page, and with GRID_PAGE_TRACE every envelope.
  await page.addInitScript((logAll) => {
    const log = (window.__ztTrace = []);
    const Original = window.WebSocket;
    window.WebSocket = class extends Original {
      constructor(...a) {
        super(...a);
        this.addEventListener('message', (event) => {
          const text = String(event.data);
          if (!window.__ztReplyAt && window.__ztRunAt && text.startsWith('{"id":') && text.includes('"columns":')) window.__ztReplyAt = performance.now();
          if (logAll) log.push([performance.now(), `recv ${text.length} ${text.slice(0, 60)}`]);
        });
      }
      send(data) {
        if (logAll) log.push([performance.now(), `sent ${String(data).slice(0, 60)}`]);
        super.send(data);
      }
    };
  }, observe && traced);
  await page.goto(args.url);
  const sidebar = page.getByTestId('sidebar');
  await sidebar.waitFor();
  const idleFps = keep ? await countFrames(page, 3000, false) : 0;
  await sidebar.getByRole('button', { name: /^bench, / }).first().click();
  await sidebar.getByRole('button', { name: 'bench, session active', exact: true }).waitFor();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.insertText(streamSql);
  // The reference is taken here, with the page loaded and waiting, so that both run on the
  // machine in the same state (this browser's processes share its cores with the server).
  const reference = await beforeRun();
  await page.waitForTimeout(300);
  const cdp = await context.newCDPSession(page);
  const mode = observe ? profileMode : '';
  // The profile up to the first row is started and stopped by the page itself, right before the
  // click and in the frame that finds the row: the protocol's own start lies an unknown time
  // before the click (its first sample came some 200 ms after it), so a window counted from it
  // does not reach the run.
  const consoleProfile = mode === 'first' ? new Promise((resolve) => cdp.once('Profiler.consoleProfileFinished', (e) => resolve(e.profile))) : null;
  if (mode) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: Number(process.env.GRID_PAGE_PROFILE_US ?? (mode === 'first' ? 100 : 200)) });
    if (mode !== 'first') await cdp.send('Profiler.start');
  }
  const traceEvents = [];
  if (observe && traced) {
    cdp.on('Tracing.dataCollected', (e) => traceEvents.push(...e.value));
    await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  }
  const timing = await page.evaluate(
    (profileFirst) =>
      new Promise((resolve) => {
        const start = performance.now();
        let first = 0;
        let painted = 0;
        const poll = () => {
          if (!first && document.querySelector('[data-testid="data-grid"] tbody tr[data-row]')) {
            first = performance.now() - start;
            // A message posted from this frame's callback runs once the frame that holds the rows
            // is drawn: its style, layout and paint are done.
            const drawn = new MessageChannel();
            drawn.port1.onmessage = () => (painted = performance.now() - start);
            drawn.port2.postMessage(0);
            if (profileFirst) console.profileEnd('first-row');
          }
          const status = document.querySelector('[data-testid="row-text"]');
          if (first && status && status.textContent.includes('limit reached')) return resolve({ first, painted, cap: performance.now() - start, reply: window.__ztReplyAt - start });
          requestAnimationFrame(poll);
        };
        window.__ztRunAt = performance.now();
        if (profileFirst) console.profile('first-row');
        document.querySelector('[data-testid="run-button"]').click();
        requestAnimationFrame(poll);
      }),
    mode === 'first',
  );
  if (consoleProfile) printProfile('from Run to the first row', await consoleProfile);
  else if (mode) printProfile('from Run to the capped result', (await cdp.send('Profiler.stop')).profile);
  if (observe && traced) {
    const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await done;
    const click = traceEvents.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'click');
    const main = click ? traceEvents.filter((e) => e.pid === click.pid && e.tid === click.tid) : [];
    for (const task of main.filter((e) => e.name === 'RunTask' && e.dur > 3000 && e.ts >= click.ts - 5000 && e.ts < click.ts + 400_000)) {
      const inside = main.filter((e) => e.ts >= task.ts && e.ts < task.ts + task.dur && e.dur && e !== task);
      const byName = new Map();
      for (const e of inside) if (e.name !== 'FunctionCall' && e.name !== 'v8.callFunction') byName.set(e.name, (byName.get(e.name) ?? 0) + e.dur / 1000);
      const calls = inside.filter((e) => e.name === 'FunctionCall' && e.dur > 2000).map((e) => `${e.args?.data?.functionName || '?'}@${String(e.args?.data?.url ?? '').split('/').pop()}:${e.args?.data?.lineNumber}:${e.args?.data?.columnNumber}=${(e.dur / 1000).toFixed(1)}`);
      const top = [...byName].sort((x, y) => y[1] - x[1]).slice(0, 5).map(([n, ms]) => `${n}=${ms.toFixed(1)}`).join(' ');
      console.log(`task +${((task.ts - click.ts) / 1000).toFixed(1)} ${(task.dur / 1000).toFixed(1)} ms: ${top} ${calls.slice(0, 4).join(' ')}`);
    }
    const { log, runAt } = await page.evaluate(() => ({ log: window.__ztTrace, runAt: window.__ztRunAt }));
    for (const [at, what] of log.filter(([t]) => t >= runAt).slice(0, 40)) console.log(`+${(at - runAt).toFixed(1)} ${what}`);
    console.log(`first row at +${timing.first.toFixed(1)}`);
  }
  if (!keep) {
    await context.close();
    return { timing, reference };
  }
  // Let the final render settle before measuring.
  await page.waitForTimeout(500);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const shown = await page.evaluate(() => document.querySelector('[data-testid="data-grid"] tbody').getBoundingClientRect().height / 29);
  if (mode && mode !== 'first') {
    await cdp.send('Profiler.start');
  }
  const fps = await countFrames(page, 5000, true);
  if (mode && mode !== 'first') printProfile('scrolling', (await cdp.send('Profiler.stop')).profile);
  await context.close();
  return { timing, reference, idleFps, fps, heap, shown };
}

const samples = Math.max(1, Number(process.env.GRID_PAGE_SAMPLES ?? 5));
const bridge = await openBridge(args.url);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
const references = [];
const runs = [];
let last = null;
for (let i = 0; i < samples; i++) {
  // Each page connects a saved connection of its own, as a user's first run after connecting.
  const saved = await bridge.invoke('create_connection', { config: pg });
  const run = await pageRun(browser, { observe: i === 0, keep: i === samples - 1, beforeRun: () => bridgeFirstReply(bridge, i) });
  const { reference } = run;
  await bridge.invoke('disconnect_from_database', { id: saved.id }).catch(() => undefined);
  await bridge.invoke('delete_connection', { id: saved.id }).catch(() => undefined);
  references.push(reference);
  runs.push(run.timing);
  if (i === samples - 1) last = run;
  const t = run.timing;
  console.log(
    `sample ${i + 1}: bridge ${reference.ms.toFixed(0)} ms (grade ${reference.gradeMs.toFixed(1)}); page first row ${t.first.toFixed(0)} ms, its reply at ${t.reply.toFixed(0)} ms, drawn ${(t.first - t.reply).toFixed(0)} ms after it and painted ${(t.painted - t.reply).toFixed(0)} ms after it`,
  );
}
await browser.close();
bridge.close();

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const referenceMs = median(references.map((r) => r.ms));
const firstMs = median(runs.map((t) => t.first));
const drawnMs = median(runs.map((t) => t.first - t.reply));
const paintedMs = median(runs.map((t) => t.painted - t.reply));
const capMs = median(runs.map((t) => t.cap));
const heapMb = last.heap.usedSize / (1024 * 1024);
console.log(`rows laid out: ${Math.round(last.shown).toLocaleString()}; heap used ${heapMb.toFixed(1)} MB of ${(last.heap.totalSize / 1048576).toFixed(1)} MB`);
console.log(`bridge grade and first reply (1,000,000 rows, streamed), median of ${samples}: ${referenceMs.toFixed(0)} ms, the grade ${median(references.map((r) => r.gradeMs)).toFixed(1)} ms of it`);
console.log(`page first grid row, median of ${samples}: ${firstMs.toFixed(0)} ms, drawn ${drawnMs.toFixed(0)} ms and painted ${paintedMs.toFixed(0)} ms after its reply; capped at 100,000 rows: ${capMs.toFixed(0)} ms`);
console.log(`idle frame rate: ${last.idleFps.toFixed(1)} fps; scrolling 100,000 x 10: ${last.fps.toFixed(1)} fps`);
console.log(
  `grid_page: first_rows_ratio=${(firstMs / referenceMs).toFixed(2)} drawn_after_reply_ms=${drawnMs.toFixed(0)} painted_after_reply_ms=${paintedMs.toFixed(0)} fps=${last.fps.toFixed(1)} fps_ratio=${(last.fps / last.idleFps).toFixed(2)} heap_mb=${heapMb.toFixed(1)} cap_ms=${capMs.toFixed(0)}`,
);
