// The browser side of bench/ai_panel_stream: saves and connects a SQLite connection, opens the
// assistant with the local model, and when the page starts its chat scripts the fake with the
// long answer (its blocks carry the nonce the page sent). The page records each bridge event
// and, once per frame, which pieces its DOM shows; both are turned into the monotonic clock of
// the fake's write times through one offset taken at the start.
import { createRequire } from 'node:module';
import { frameGaps } from './frames.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const pieces = Number(args.pieces);
const gap = Math.max(1, Math.round(1000 / Number(args.rate)));
const blocks = Number(args.blocks ?? 40);
// No block at all when `blocks` is 0: the step test below never holds.
const blockEvery = blocks > 0 ? Math.floor(pieces / blocks) : Infinity;
const p = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};
const round = (x) => Math.round(x * 10) / 10;
// Epoch milliseconds minus monotonic milliseconds, for turning the page's times into the fake's clock.
const offsetMs = Date.now() - Number(process.hrtime.bigint()) / 1e6;

async function control(path, body) {
  const res = await fetch(`${args.fake}/_control/${path}`, body ? { method: 'POST', body: JSON.stringify(body) } : {});
  return res.json();
}

function script(nonce) {
  const steps = [];
  for (let i = 0; i < pieces; i++) {
    if (i > 0 && i % blockEvery === 0 && steps.length < pieces) {
      const rows = Array.from({ length: 5 }, (_, r) => ({ id: r, name: `row ${r} of ${i}` }));
      steps.push({ text: `<agent:query_result>${JSON.stringify({ type: 'query_result', query: `SELECT * FROM users -- ${i}`, columns: ['id', 'name'], rows, rowCount: 5, executionTimeMs: 1, nonce })}</agent:query_result>` });
    } else {
      steps.push({ text: `w${i} ${i % 20 === 19 ? '\n\n' : ''}` });
    }
  }
  return { steps, writePerFrame: true, writeGapMs: gap };
}

const base = new URL(args.url);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--no-first-run'] });
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
await page.addInitScript(() => {
  const marks = (window.__zt = { ws: [], dom: [], frames: [], seen: -1, running: false });
  const Original = window.WebSocket;
  window.WebSocket = class extends Original {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (event) => {
        if (typeof event.data !== 'string' || !event.data.includes('"ai-stream-')) return;
        const at = performance.timeOrigin + performance.now();
        const m = /"delta":"w(\d+) /.exec(event.data);
        if (m) marks.ws.push([Number(m[1]), at]);
      });
    }
  };
  const tick = (frameTime) => {
    const at = performance.timeOrigin + performance.now();
    // The frame's own time, as the idle sample takes it (bench/frames.mjs): the moment this
    // callback happens to start within its frame varies by a millisecond or two on an idle
    // page too, which is no frame shown late.
    marks.frames.push(performance.timeOrigin + frameTime);
    // The newest pieces sit in the last Markdown blocks of the answer; reading only those keeps
    // the probe itself out of the frame times.
    const messages = document.querySelectorAll('[data-testid="assistant-message"]');
    const last = messages[messages.length - 1];
    const blocks = last ? last.querySelectorAll('[data-testid="chat-markdown"]') : [];
    const text = Array.from(blocks).slice(-3).map((b) => b.textContent).join(' ');
    marks.seenAt = 0;
    // Pieces are "w{n} "; only the text after the last one seen is searched.
    const from = Math.max(0, marks.seenAt ?? 0);
    const re = /w(\d+)(?!\d)/g;
    const rest = text.slice(from);
    let m;
    while ((m = re.exec(rest))) {
      const i = Number(m[1]);
      if (i > marks.seen) {
        marks.dom.push([i, at]);
        marks.seen = i;
        marks.seenAt = from + m.index;
      }
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
// The chat's first call carries the nonce the fake's blocks need: the page's own socket hands it
// over before sending (one call out of the page), so no message of the stream is relayed.
await page.exposeFunction('__ztChatStarting', async (text) => {
  const nonce = JSON.parse(text).args.request.blockNonce;
  await control('clear_piece_times', {});
  await control('enqueue', { provider: 'ollama', reply: script(nonce) });
});
await page.addInitScript(() => {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.includes('"cmd":"ai_chat_stream"')) {
      window.__ztChatStarting(data).then(() => send.call(this, data));
      return;
    }
    send.call(this, data);
  };
});
await page.goto(args.url);
await page.getByTestId('sidebar').waitFor();
// The connection through the page's own bridge (a password keeps the keyring out of it).
await page.evaluate(async (db) => {
  const send = (cmd, a) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ipc${location.search}`);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args: a }));
    ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.id === 1) { ws.close(); resolve(m.value); } };
  });
  await send('create_connection', { config: { name: 'bench', driver: 'sqlite', host: '', port: 0, username: '', database: db, sslMode: 'disable' } });
}, args.db);
await page.reload();
await page.getByRole('button', { name: 'bench, not connected', exact: true }).click();
await page.getByRole('button', { name: 'bench, session active', exact: true }).waitFor();
await page.keyboard.press('Control+k');
await page.getByTestId('model-selector').click();
await page.getByRole('option', { name: /Llama 3\.2/ }).click();
await page.getByRole('textbox', { name: 'Message' }).fill('stream a long answer');
// The same page's frame intervals with nothing streaming: what the machine allows.
const idleGaps = await frameGaps(page);
// AI_PANEL_PROFILE=1 samples the page's script while the answer streams and prints where the time went.
const cdp = process.env.AI_PANEL_PROFILE ? await page.context().newCDPSession(page) : null;
if (cdp) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await cdp.send('Performance.enable');
}
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const before = cdp ? await metrics() : null;
await page.keyboard.press('Enter');
// Polled rarely and by a plain selector: the wait itself stays out of the frames it measures.
await page.waitForFunction(() => !!document.querySelector('button[aria-label="Send message"]'), null, { polling: 1000, timeout: 120_000 });
await page.waitForTimeout(300);
if (cdp) {
  const after = await metrics();
  for (const name of ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration', 'LayoutCount', 'RecalcStyleCount', 'Nodes'])
    console.error(`${name}: ${(after[name] - (name === 'Nodes' ? 0 : before[name])).toFixed(name.endsWith('Count') || name === 'Nodes' ? 0 : 3)}`);
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  (profile.samples ?? []).forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas?.[i] ?? 0) / 1000);
  });
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.error(`${ms.toFixed(0).padStart(7)} ms  ${key}`);
}

const marks = await page.evaluate(() => window.__zt);
const written = (await control('piece_times')).map((ns) => ns / 1e6);
await browser.close();

// Text pieces only: the fake times every text frame it writes, blocks included.
const textIndex = [];
for (let i = 0; i < pieces; i++) if (!(i > 0 && i % blockEvery === 0)) textIndex.push(i);
// One write time per step, blocks included, in step order.
const writeOf = new Map(textIndex.map((piece) => [piece, written[piece]]));
const toMono = (epochMs) => epochMs - offsetMs;
const wsLag = marks.ws.filter(([i]) => writeOf.has(i)).map(([i, at]) => toMono(at) - writeOf.get(i));
const domLag = marks.dom.filter(([i]) => writeOf.has(i)).map(([i, at]) => toMono(at) - writeOf.get(i));
const first = textIndex[0];
const wsFirst = marks.ws.find(([i]) => i === first);
const domFirst = marks.dom.find(([i]) => i === first);
const framesDuring = marks.frames.filter((t) => wsFirst && t >= wsFirst[1]);
const gaps = framesDuring.slice(1).map((t, i) => t - framesDuring[i]);
const wsFirstMs = wsFirst ? toMono(wsFirst[1]) - writeOf.get(first) : NaN;
const domFirstMs = domFirst ? toMono(domFirst[1]) - writeOf.get(first) : NaN;
// A frame shown late spans two display frames or more; the idle page's median is one.
const displayFrame = p(idleGaps, 0.5);
const late = (values) => values.filter((g) => g > 1.5 * displayFrame).length;
console.log(`pieces=${pieces} blocks=${blocks} written=${written.length} ws_seen=${marks.ws.length} dom_seen=${marks.dom.length} ws_p50_ms=${round(p(wsLag, 0.5))} dom_p50_ms=${round(p(domLag, 0.5))} dom_p95_ms=${round(p(domLag, 0.95))} frames_late=${late(gaps)}/${gaps.length} idle_frames_late=${late(idleGaps)}/${idleGaps.length}`);
console.log(
  `ai_panel_stream: ws_first_ms=${round(wsFirstMs)} dom_first_ms=${round(domFirstMs)} dom_ratio=${round(p(domLag, 0.5) / Math.max(0.1, p(wsLag, 0.5)))} frame_p95_ms=${round(p(gaps, 0.95))} idle_frame_p95_ms=${round(p(idleGaps, 0.95))} lag_max_ms=${round(Math.max(...domLag))}`,
);
