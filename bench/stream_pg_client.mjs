// The client side of bench/stream_pg: drives `zentrova --serve` over its WebSocket bridge
// the way the page does, discarding rows, then runs psql on the same statement.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let WebSocket;
try {
  WebSocket = require('ws');
} catch {
  console.error('stream_pg: the "ws" package is missing (run scripts/setup)');
  process.exit(1);
}

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const rows = Number(args.rows);
const sql = `SELECT g, md5(g::text), now(), g*1.5 FROM generate_series(1, ${rows}) g`;

function peakRssMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
  return kb / 1024;
}

async function zentrova() {
  const base = new URL(args.url);
  const ws = new WebSocket(`ws://${base.host}/ipc?token=${base.searchParams.get('token')}`);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let nextId = 1;
  const pending = new Map();
  let onEvent = () => {};
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.event) return onEvent(message);
    const waiter = pending.get(message.id);
    pending.delete(message.id);
    if (waiter) message.ok ? waiter.resolve(message.value) : waiter.reject(new Error(JSON.stringify(message.value)));
  });
  const invoke = (cmd, a) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    ws.send(JSON.stringify({ id, cmd, args: a }));
  });

  const info = await invoke('create_connection', {
    config: { name: 'bench', host: args.host, port: Number(args.port), username: args.user, database: 'postgres', sslMode: 'disable' },
  });
  // A password with the call keeps the keyring out of the measurement (the server trusts).
  await invoke('connect_to_database', { id: info.id, password: 'bench' });

  const streamId = 'qs-bench';
  let received = 0;
  let firstMs = 0;
  const started = performance.now();
  const finished = new Promise((resolve) => {
    onEvent = (message) => {
      if (message.event !== `query-stream-${streamId}`) return;
      received += message.payload.rows.length;
      if (message.payload.done) resolve(message.payload);
    };
  });
  const first = await invoke('execute_query_stream', { connectionId: info.id, query: sql, streamId });
  firstMs = performance.now() - started;
  received += first.rows.length;
  const last = await finished;
  const totalMs = performance.now() - started;
  ws.close();
  if (received !== rows) throw new Error(`received ${received} rows, expected ${rows} (last chunk ${JSON.stringify({ ...last, rows: undefined })})`);
  return { firstMs, totalMs };
}

function psql() {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    let firstMs = 0;
    const child = spawn('psql', ['-X', '-At', '-h', args.host, '-p', args.port, '-U', args.user, '-d', 'postgres', '-c', sql], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    child.stdout.on('data', () => { if (!firstMs) firstMs = performance.now() - started; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve({ firstMs, totalMs: performance.now() - started }) : reject(new Error(`psql exited ${code}`))));
  });
}

const z = await zentrova();
const p = await psql();
const rss = peakRssMb(Number(args.pid));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
console.log(`rows: ${rows}`);
console.log(`zentrova: first rows ${fmt(z.firstMs)}, total ${fmt(z.totalMs)}`);
console.log(`psql:     first rows ${fmt(p.firstMs)}, total ${fmt(p.totalMs)}`);
console.log(`back end peak resident memory: ${rss.toFixed(1)} MB`);
console.log(`stream_pg: first_rows_ratio=${(z.firstMs / p.firstMs).toFixed(3)} total_ratio=${(z.totalMs / p.totalMs).toFixed(3)} peak_rss_mb=${rss.toFixed(1)}`);
