// Drives Debian's chromium against a running `zentrova --serve` for bench/er_view: saves one
// connection over the bridge, opens its ER diagram from the structure tree, and measures the
// render and the frame rates of pan, wheel zoom and box drag in the real page.
//   node er_view_client.mjs SERVE_URL PG_HOST PG_PORT PG_USER DATABASE TABLES
import { createRequire } from 'node:module';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const WebSocket = require('ws');
const { chromium } = require('playwright-core');

const [serveUrl, host, port, username, database, tableArg] = process.argv.slice(2);
const tableCount = Number(tableArg ?? 1000);
const url = new URL(serveUrl);
const round = (x) => Math.round(x * 10) / 10;

async function invoke(cmd, args) {
  const ws = new WebSocket(`ws://${url.host}/ipc?token=${url.searchParams.get('token')}`);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  try {
    return await new Promise((resolve, reject) => {
      ws.on('message', (data) => {
        const reply = JSON.parse(data.toString());
        if (reply.id !== 1) return;
        reply.ok ? resolve(reply.value) : reject(new Error(JSON.stringify(reply.value)));
      });
      ws.send(JSON.stringify({ id: 1, cmd, args }));
    });
  } finally {
    ws.close();
  }
}

await invoke('create_connection', { config: { name: 'ER Bench', driver: 'postgresql', host, port: Number(port), username, database, sslMode: 'disable', useSrv: false } });

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
await page.goto(serveUrl);
await page.locator('[aria-label="ER Bench, not connected"]').click();
await page.locator('[aria-label="ER Bench, session active"]').first().waitFor();
const diagramButton = page.locator('[data-testid="structure-tree"] button[aria-label="ER Diagram"]');
await diagramButton.waitFor();

// Render: from the click to the first frame after every box is in the document.
await page.evaluate((count) => {
  window.__er = {};
  new MutationObserver((_, observer) => {
    if (document.querySelectorAll('[data-table][role="button"]').length < count) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__er.paintedAt = performance.now())));
  }).observe(document.body, { subtree: true, childList: true });
  document.querySelector('[data-testid="structure-tree"] button[aria-label="ER Diagram"]').addEventListener('click', () => (window.__er.clickAt = performance.now()), { capture: true });
}, tableCount);
await diagramButton.click();
await page.waitForFunction(() => window.__er.paintedAt, null, { timeout: 120_000 });
// The back end's share of the render, for comparison: the same command straight over the bridge.
const t0 = Date.now();
const [saved] = await invoke('get_connections', {});
await invoke('get_er_diagram', { connectionId: saved.id, schema: 'public' });
console.error(`get_er_diagram alone: ${Date.now() - t0} ms`);
const renderMs = await page.evaluate(() => window.__er.paintedAt - window.__er.clickAt);
// Until every arrow goes around the boxes (a page that routes them all before its first paint has no such state).
const routedMs = await page.evaluate(
  () =>
    new Promise((resolve) => {
      const check = () => {
        const arrows = document.querySelector('[data-testid="er-arrows"]');
        if (!arrows?.hasAttribute('data-routing') || arrows.getAttribute('data-routing') === 'done') resolve(performance.now() - window.__er.clickAt);
        else setTimeout(check, 20);
      };
      check();
    }),
);
const counts = await page.locator('[data-testid="er-counts"]').textContent();

// One input per animation frame for 3 s, from inside the page; the rate is frames per second.
const measure = (kind) =>
  page.evaluate(
    (kind) =>
      new Promise((resolve) => {
        const canvas = document.querySelector('[aria-label="Diagram canvas - pan and zoom"]');
        const r = canvas.getBoundingClientRect();
        const box = document.querySelector('[data-table][role="button"]');
        const mouse = (target, type, x, y) => target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1 }));
        let x = r.left + 5;
        let y = r.top + 5;
        if (kind === 'pan') mouse(canvas, 'mousedown', x, y);
        if (kind === 'drag') {
          const b = box.getBoundingClientRect();
          x = b.left + 20;
          y = b.top + 20;
          mouse(box, 'mousedown', x, y);
        }
        let frames = 0;
        const start = performance.now();
        const step = (now) => {
          frames++;
          const t = frames;
          if (kind === 'pan' || kind === 'drag') mouse(window, 'mousemove', x + (t % 120) * 3, y + (t % 80) * 2);
          if (kind === 'zoom') canvas.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: Math.floor(t / 8) % 2 ? 100 : -100, clientX: r.left + 300, clientY: r.top + 300 }));
          if (now - start < 3000) requestAnimationFrame(step);
          else {
            if (kind === 'pan' || kind === 'drag') mouse(window, 'mouseup', x, y);
            resolve(frames / ((now - start) / 1000));
          }
        };
        requestAnimationFrame(step);
      }),
    kind,
  );

// Where each phase spends the main thread, on stderr.
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const phase = async (kind) => {
  const before = await metrics();
  const fps = await measure(kind);
  const after = await metrics();
  const ms = (name) => Math.round((after[name] - before[name]) * 1000);
  console.error(`${kind}: ${round(fps)} fps; script ${ms('ScriptDuration')} ms, style ${ms('RecalcStyleDuration')} ms, layout ${ms('LayoutDuration')} ms, task ${ms('TaskDuration')} ms`);
  return fps;
};
const idle = await phase('idle');
const pan = await phase('pan');
const zoom = await phase('zoom');
const drag = await phase('drag');
await browser.close();

const [tables, relationships] = (counts ?? '').replace(/,/g, '').match(/\d+/g) ?? ['0', '0'];
console.error(`diagram: ${counts}`);
console.log(`er_view: tables=${tables} relationships=${relationships} render_ms=${round(renderMs)} routed_ms=${round(routedMs)} pan_fps=${round(pan)} zoom_fps=${round(zoom)} drag_fps=${round(drag)} idle_fps=${round(idle)}`);
