// Drives a running `zentrova --serve` over its WebSocket bridge, as the page does: saves and
// opens a Redis connection, then times the key browser's commands. Prints one JSON object.
//   node redis_browse_client.mjs SERVE_URL REDIS_PORT SERVE_PID
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { openResp } from './resp.mjs';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const WebSocket = require('ws');

const [serveUrl, port, servePid] = process.argv.slice(2);
const url = new URL(serveUrl);
const ws = new WebSocket(`ws://${url.host}/ipc?token=${url.searchParams.get('token')}`, { maxPayload: 1024 * 1024 * 1024 });

let nextId = 1;
const pending = new Map();
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  const waiter = pending.get(reply.id);
  if (!waiter) return;
  pending.delete(reply.id);
  reply.ok ? waiter.resolve(reply.value) : waiter.reject(new Error(JSON.stringify(reply.value)));
};
const invoke = (cmd, args) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    ws.send(JSON.stringify({ id, cmd, args }));
  });

async function median(runs, work) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await work();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return Math.round(times[Math.floor(runs / 2)]);
}

const rssMb = () => {
  const line = readFileSync(`/proc/${servePid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.replace(/\D+/g, '')) / 1024;
};

ws.onopen = async () => {
  try {
    const info = await invoke('create_connection', {
      config: { name: 'browse bench', driver: 'redis', host: '127.0.0.1', port: Number(port), username: 'default', database: '0', sslMode: 'disable' },
    });
    const connectionId = info.id;
    await invoke('connect_to_database', { id: connectionId });

    const first_page_ms = await median(20, () => invoke('redis_browse_keys', { connectionId }));

    const seen = new Set();
    const walkStart = performance.now();
    let cursor = '0';
    do {
      const page = await invoke('redis_browse_keys', { connectionId, cursor, count: 500 });
      for (const entry of page.keys) seen.add(entry.key);
      cursor = page.cursor;
    } while (cursor !== '0');
    const walk_ms = Math.round(performance.now() - walkStart);

    // The same walk by a bare client: each page's DBSIZE and SCAN in one batch, then every
    // listed key's TYPE, PTTL and MEMORY USAGE in another, as the browser asks for them.
    const raw = await openResp(Number(port));
    const refSeen = new Set();
    const refStart = performance.now();
    let refCursor = '0';
    do {
      const [, scan] = await raw.pipeline([['DBSIZE'], ['SCAN', refCursor, 'MATCH', '*', 'COUNT', 500]]);
      refCursor = scan[0];
      const keys = scan[1];
      if (keys.length) await raw.pipeline(keys.flatMap((k) => [['TYPE', k], ['PTTL', k], ['MEMORY', 'USAGE', k]]));
      for (const k of keys) refSeen.add(k);
    } while (refCursor !== '0');
    const walk_ref_ms = Math.round(performance.now() - refStart);
    raw.close();

    const detail = () => invoke('redis_get_key_detail', { connectionId, key: 'bench:hash' });
    const hash_ms = await median(20, detail);
    const before = rssMb();
    for (let i = 0; i < 100; i++) await detail();
    const rss_growth_mb = Math.max(0, rssMb() - before).toFixed(1);

    console.log(JSON.stringify({ first_page_ms, walk_ms, walk_ref_ms, ref_distinct: refSeen.size, distinct: seen.size, hash_ms, rss_growth_mb }));
    process.exit(0);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
};
ws.onerror = (event) => {
  console.error('WebSocket error', event.message ?? '');
  process.exit(1);
};
