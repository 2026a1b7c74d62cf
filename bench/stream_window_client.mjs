// The driver side of bench/stream_window: a WebDriver session on the real window, calls sent
// through the page's message handler, rows counted and dropped by a hook on the dispatch.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const rows = Number(args.rows);
const sql = `SELECT g, md5(g::text), now(), g*1.5 FROM generate_series(1, ${rows}) g`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function request(method, path, body) {
  const response = await fetch(`${args.driver}${path}`, {
    method, headers: { 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

function memoryMb(pid, field) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]) / 1024;
}

// Sends one call through the message handler; resolves with the reply's value. Stream events
// for `streamId` are counted and dropped until the done chunk, then the page's own dispatch
// is put back.
const kCall = `
const [envelope, streamId] = arguments;
const done = arguments[arguments.length - 1];
const previous = window.__ZENTROVA_DISPATCH__;
const started = performance.now();
let reply = null, firstMs = 0, streamed = 0, last = null;
const finish = () => { window.__ZENTROVA_DISPATCH__ = previous; done({ reply, firstMs, totalMs: performance.now() - started, streamed, last }); };
window.__ZENTROVA_DISPATCH__ = (text) => {
  const message = typeof text === 'string' ? JSON.parse(text) : text;
  if (streamId && message.event === 'query-stream-' + streamId) {
    streamed += message.payload.rows.length;
    if (message.payload.done) { last = { ...message.payload, rows: undefined }; if (reply) finish(); }
    return;
  }
  if (message.id === envelope.id) {
    reply = message;
    firstMs = performance.now() - started;
    if (!streamId || last || !message.ok) finish();
    return;
  }
  if (previous) previous(text);
};
window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(envelope));
`;

let session;
async function call(id, cmd, callArgs, streamId = null) {
  const result = await request('POST', `/session/${session}/execute/async`, { script: kCall, args: [{ id, cmd, args: callArgs }, streamId] });
  if (!result.reply.ok) throw new Error(`${cmd}: ${JSON.stringify(result.reply.value)}`);
  return result;
}

const created = await request('POST', '/session', {
  capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: args.bin, args: ['--automation'] } } },
});
session = created.sessionId;
try {
  await request('POST', `/session/${session}/timeouts`, { script: 600000 });
  for (let i = 0; i < 150; i++) {
    const state = await request('POST', `/session/${session}/execute/sync`, { script: 'return [location.href, document.readyState];', args: [] });
    if (state[0].startsWith('zentrova://') && state[1] === 'complete') break;
    await sleep(200);
  }
  const backEnd = Number(execFileSync('pgrep', ['-P', args['driver-pid'], '-n']).toString().trim());

  const info = (await call('b-1', 'create_connection', {
    config: { name: 'bench', host: args.host, port: Number(args.port), username: args.user, database: 'postgres', sslMode: 'disable' },
  })).reply.value;
  await call('b-2', 'connect_to_database', { id: info.id, password: 'bench' });
  await sleep(500);
  const idleMb = memoryMb(backEnd, 'VmRSS');
  const stream = await call('b-3', 'execute_query_stream', { connectionId: info.id, query: sql, streamId: 'qs-window' }, 'qs-window');
  const peakMb = memoryMb(backEnd, 'VmHWM');
  const received = stream.streamed + stream.reply.value.rows.length;
  console.log(`back end pid ${backEnd}; first rows ${stream.firstMs.toFixed(1)} ms, total ${stream.totalMs.toFixed(1)} ms`);
  if (received !== rows) throw new Error(`received ${received} rows, expected ${rows} (last chunk ${JSON.stringify(stream.last)})`);
  console.log(`stream_window: rows=${rows} total_ms=${stream.totalMs.toFixed(1)} peak_rss_mb=${peakMb.toFixed(1)} idle_rss_mb=${idleMb.toFixed(1)}`);
} finally {
  await request('DELETE', `/session/${session}`).catch(() => {});
}
