// The client side of bench/mongo_find: drives `zentrova --serve` over its WebSocket bridge
// the way the page does (a streamed query, whose first result is the whole MongoDB result),
// discarding rows, then runs the libmongoc reference program on the same cursor.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { benchArgs, openBridge } from './bridge.mjs';

const args = benchArgs();
const limit = Number(args.limit);
const query = `db.bench.find({}).limit(${limit})`;

function memoryMb(pid, field) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]) / 1024;
}
const peakRssMb = (pid) => memoryMb(pid, 'VmHWM');

async function zentrova() {
  const bridge = await openBridge(args.url);
  const { invoke } = bridge;
  let replyBytes = 0;
  bridge.onReply = (_message, data) => {
    replyBytes = data.length;
  };

  const info = await invoke('create_connection', {
    config: { name: 'bench', driver: 'mongodb', host: '127.0.0.1', port: Number(args.port), database: 'benchdb',
      options: 'directConnection=true' },
  });
  // A password with the call (empty: the server has no authentication) keeps the keyring out.
  await invoke('connect_to_database', { id: info.id, password: '' });

  const baselineMb = memoryMb(Number(args.pid), 'VmRSS');
  const started = performance.now();
  const first = await invoke('execute_query_stream', { connectionId: info.id, query, streamId: 'qs-bench', confirmed: true });
  const totalMs = performance.now() - started;
  bridge.close();
  if (first.rows.length !== limit) throw new Error(`received ${first.rows.length} rows, expected ${limit}`);
  return { firstMs: totalMs, totalMs, jsonMb: replyBytes / (1024 * 1024), baselineMb };
}

function reference() {
  return new Promise((resolve, reject) => {
    let out = '';
    const child = spawn(args.ref, ['find', args.mongo, String(limit)], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('error', reject);
    child.on('close', (code) => {
      // The program times itself from the find's start, on its open connection.
      const first = /^first ([\d.]+)$/m.exec(out);
      const done = new RegExp(`^done ${limit} ([\\d.]+)$`, 'm').exec(out);
      if (code !== 0 || !first || !done) return reject(new Error(`reference exited ${code}: ${out}`));
      resolve({ firstMs: Number(first[1]), totalMs: Number(done[1]) });
    });
  });
}

const z = await zentrova();
const r = await reference();
const rss = peakRssMb(Number(args.pid));
const fmt = (ms) => `${ms.toFixed(1)} ms`;
console.log(`documents: ${limit}`);
console.log(`zentrova:  first rows ${fmt(z.firstMs)}, total ${fmt(z.totalMs)} (whole result as the first result)`);
console.log(`libmongoc: first document ${fmt(r.firstMs)}, total ${fmt(r.totalMs)}`);
console.log(`result JSON: ${z.jsonMb.toFixed(1)} MB; back end resident memory before the query ${z.baselineMb.toFixed(1)} MB, peak ${rss.toFixed(1)} MB (growth ${(rss - z.baselineMb).toFixed(1)} MB)`);
// What the reply cost the back end beyond its idle size, per byte of the reply's text.
const memoryRatio = (rss - z.baselineMb) / z.jsonMb;
console.log(`mongo_find: first_rows_ratio=${(z.firstMs / r.firstMs).toFixed(3)} total_ratio=${(z.totalMs / r.totalMs).toFixed(3)} peak_rss_mb=${rss.toFixed(1)} reply_memory_ratio=${memoryRatio.toFixed(2)}`);
