// Drives Debian's chromium against a running `zentrova --serve` for bench/shell_ui: saves 1,000
// connections over the bridge, then measures the sidebar and quick open in the real page.
//   node shell_ui_client.mjs SERVE_URL PG_HOST PG_PORT PG_USER DATABASE FUZZYSORT_FILE TABLES
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { frameGaps } from './frames.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const WebSocket = require('ws');
const { chromium } = require('playwright-core');

const [serveUrl, host, port, username, database, fuzzysortFile, tableArg] = process.argv.slice(2);
const tables = Number(tableArg ?? 5000);
const url = new URL(serveUrl);

async function bridge() {
  const ws = new WebSocket(`ws://${url.host}/ipc?token=${url.searchParams.get('token')}`, { maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let nextId = 1;
  const pending = new Map();
  ws.on('message', (data) => {
    const reply = JSON.parse(data.toString());
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    reply.ok ? waiter.resolve(reply.value) : waiter.reject(new Error(JSON.stringify(reply.value)));
  });
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      ws.send(JSON.stringify({ id, cmd, args }));
    });
  return { invoke, close: () => ws.close() };
}

const base = { driver: 'postgresql', host, port: Number(port), username, sslMode: 'disable', useSrv: false };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const round = (x) => Math.round(x * 100) / 100;

const { invoke, close } = await bridge();
await invoke('create_connection', { config: { ...base, name: 'AAA Bench', database } });
// Saved only, never connected.
for (let i = 1; i < 1000; i++) await invoke('create_connection', { config: { ...base, name: `conn-${String(i).padStart(4, '0')}`, database: `db_${i}` } });
close();

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
await page.addInitScript(() => {
  const marks = (window.__zt = {});
  const Original = window.WebSocket;
  window.WebSocket = class extends Original {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (!marks.replyAt && typeof event.data === 'string' && event.data.length > 100_000) marks.replyAt = performance.now();
      });
    }
  };
  new MutationObserver(() => {
    if (marks.rowsSeen || !document.querySelector('[data-testid="connection-row"]')) return;
    marks.rowsSeen = true;
    requestAnimationFrame(() => (marks.rowsAt = performance.now()));
  }).observe(document, { subtree: true, childList: true });
});
await page.goto(serveUrl);
await page.waitForFunction(() => window.__zt.rowsAt && window.__zt.replyAt);
const sidebarRenderMs = await page.evaluate(() => window.__zt.rowsAt - window.__zt.replyAt);
const domRows = await page.locator('[data-testid="connection-row"]').count();

// Frame intervals: idle, then while the list scrolls every frame.
const idle = await frameGaps(page);
const scrolling = await frameGaps(page, { scrollSelector: '[data-testid="connection-list"]' });
const scrollRatio = percentile(scrolling, 0.95) / percentile(idle, 0.95);

// Connect the catalog connection and wait for all its tables.
await page.evaluate(() => (document.querySelector('[data-testid="connection-list"]').scrollTop = 0));
await page.locator('[aria-label="AAA Bench, not connected"]').click();
await page.locator('[data-schema="public"]').waitFor({ timeout: 300_000 });
await page.waitForFunction((n) => Number(document.querySelector('[data-schema="public"] button span:last-child')?.textContent?.replace(/,/g, '')) >= n, tables, { timeout: 300_000 });

const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const scriptSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;

// A user looks at the tree a moment before opening quick open.
await page.waitForTimeout(1000);
const openedFrom = await scriptSeconds();
await page.keyboard.press('Control+t');
const box = page.getByRole('textbox', { name: 'Quick open search' });
await box.waitFor();
await page.waitForFunction(() => document.querySelector('[role="listbox"]')?.getAttribute('data-query') === '', null, { polling: 'raf' });
const openMs = (await scriptSeconds() - openedFrom) * 1000;
// SHELL_UI_PROFILE=1 samples each keystroke and prints where the slowest ones spend their time
// (the sampling itself makes every keystroke slower).
const profiling = !!process.env.SHELL_UI_PROFILE;
if (profiling) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
}
const profiles = [];
const keystrokes = [];
const plan = [...'orders_49'.split(''), ...Array(9).fill('Backspace'), ...'pub ord'.split(''), ...Array(7).fill('Backspace'), ...'usr'.split(''), ...Array(3).fill('Backspace')];
let text = '';
const queries = [];
for (const key of plan) {
  text = key === 'Backspace' ? text.slice(0, -1) : text + key;
  const expected = text.trim().toLowerCase();
  if (profiling) await cdp.send('Profiler.start');
  const before = await scriptSeconds();
  await page.keyboard.press(key === ' ' ? 'Space' : key);
  await page.waitForFunction((q) => document.querySelector('[role="listbox"]')?.getAttribute('data-query') === q, expected, { polling: 'raf' });
  keystrokes.push((await scriptSeconds() - before) * 1000);
  if (profiling) profiles.push({ text: expected, profile: (await cdp.send('Profiler.stop')).profile });
  if (expected) queries.push(expected);
}

// The reference scorer on the same names, in the same page.
const names = [];
for (let i = 1; i <= tables; i++) names.push(`public.${['orders', 'users', 'invoices', 'events', 'accounts'][i % 5]}_${i}`);
await page.addScriptTag({ type: 'module', content: `${readFileSync(fuzzysortFile, 'utf8')}\nwindow.__fuzzysort = { go, prepare };` });
await page.waitForFunction(() => window.__fuzzysort);
const reference = await page.evaluate(
  ({ names, queries }) => {
    const targets = names.map((n) => window.__fuzzysort.prepare(n));
    return queries.map((q) => {
      const start = performance.now();
      window.__fuzzysort.go(q, targets, { limit: 50 });
      return performance.now() - start;
    });
  },
  { names, queries },
);
await browser.close();

/** Self and total time per function of one sampled keystroke, idle and the profiler left out. */
function printProfile({ text, profile }, ms) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const nameOf = (n) => `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
  const self = new Map();
  const total = new Map();
  const dt = profile.timeDeltas ?? [];
  (profile.samples ?? []).forEach((id, i) => {
    const step = (dt[i + 1] ?? dt[i] ?? 0) / 1000;
    const node = byId.get(id);
    const name = nameOf(node);
    if (/^\((idle|program|root)\)/.test(name)) return;
    self.set(name, (self.get(name) ?? 0) + step);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const up = nameOf(byId.get(at));
      if (seen.has(up)) continue;
      seen.add(up);
      total.set(up, (total.get(up) ?? 0) + step);
    }
  });
  const top = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, 18).map(([k, v]) => `${v.toFixed(2).padStart(7)} ms  ${k}`).join('\n');
  console.error(`-- "${text}" ${round(ms)} ms; self:\n${top(self)}\n   total:\n${top(total)}`);
}
if (profiling) {
  const order = keystrokes.map((ms, i) => [ms, i]).sort((a, b) => b[0] - a[0]);
  for (const [ms, i] of order.slice(0, Number(process.env.SHELL_UI_PROFILE) || 4)) printProfile(profiles[i], ms);
}

const qoWorst = Math.max(...keystrokes);
const qoMedian = median(keystrokes);
console.error(`quick open per keystroke (ms): ${keystrokes.map(round).join(' ')}`);
console.error(`fuzzysort per query (ms): ${reference.map(round).join(' ')}`);
console.log(
  `shell_ui: items=${tables} qo_open_ms=${round(openMs)} qo_worst_ms=${round(qoWorst)} qo_median_ms=${round(qoMedian)} qo_vs_fuzzysort=${round(qoMedian / Math.max(median(reference), 0.01))} ` +
    `sidebar_render_ms=${round(sidebarRenderMs)} sidebar_dom_rows=${domRows} scroll_p95_vs_idle=${round(scrollRatio)}`,
);
