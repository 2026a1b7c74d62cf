// Drives Debian's chromium for bench/first_load: loads the page (and the reference page, served
// here from its folder) in fresh contexts, one after the other, and times each to the first
// frame after the connection list is in the document.
//   node first_load_client.mjs SERVE_URL REFERENCE_DIST RUNS
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const [serveUrl, referenceDir, runArg] = process.argv.slice(2);
const runs = Number(runArg ?? 15);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
const server = createServer(async (req, res) => {
  const file = path.join(referenceDir, new URL(req.url, 'http://x').pathname === '/' ? 'index.html' : new URL(req.url, 'http://x').pathname);
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const referenceUrl = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });

async function load(url) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const scripts = new Set();
  const sizes = new Map();
  cdp.on('Network.responseReceived', (e) => e.type === 'Script' && scripts.add(e.requestId));
  cdp.on('Network.loadingFinished', (e) => scripts.has(e.requestId) && sizes.set(e.requestId, e.encodedDataLength));
  await page.addInitScript(() => {
    window.__fl = {};
    new MutationObserver((_, observer) => {
      if (!document.querySelector('[data-testid="connection-list"]')) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__fl.at = performance.now()), 0));
    }).observe(document, { subtree: true, childList: true });
  });
  await page.goto(url);
  await page.waitForFunction(() => window.__fl.at);
  const at = await page.evaluate(() => window.__fl.at);
  const fcp = await page.evaluate(() => performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')?.startTime ?? NaN);
  // Script fetched by the time the list was drawn (what loads later, on demand, is not counted).
  const kb = [...sizes.values()].reduce((a, b) => a + b, 0) / 1024;
  const count = sizes.size;
  await context.close();
  return { at, fcp, kb, count };
}

const ours = [];
const reference = [];
for (let i = 0; i < runs; i++) {
  ours.push(await load(serveUrl));
  reference.push(await load(referenceUrl));
}
await browser.close();
server.close();

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const list = median(ours.map((r) => r.at));
const fcp = median(ours.map((r) => r.fcp));
const ref = median(reference.map((r) => r.at));
console.error(`page: list ${ours.map((r) => Math.round(r.at)).join(' ')} ms; reference: ${reference.map((r) => Math.round(r.at)).join(' ')} ms`);
console.log(`first_load: list_ms=${list.toFixed(0)} fcp_ms=${fcp.toFixed(0)} script_kb=${median(ours.map((r) => r.kb)).toFixed(0)} scripts=${median(ours.map((r) => r.count))} reference_list_ms=${ref.toFixed(0)} ratio=${(list / ref).toFixed(2)}`);
