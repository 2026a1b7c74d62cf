// The program's side of the stream benches (stream_pg, stream_sqlite): one statement streamed
// over the bridge of a freshly started `zentrova --serve` the way the page asks for it, the
// rows counted and dropped, with the back end's resident memory before and at its peak.
import { readFileSync } from 'node:fs';
import { openBridge } from './bridge.mjs';

export function memoryMb(pid, field) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]) / 1024;
}

/** The median of the runs' figures. */
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Saves and opens `config` (with `password`), runs `warmup` first when given (so the idle
 * figure holds a connection that has run a statement), then streams `sql`, expecting `rows`.
 */
export async function streamOverBridge({ url, pid, config, password, warmup, sql, rows }) {
  const bridge = await openBridge(url);
  const { invoke } = bridge;
  const info = await invoke('create_connection', { config });
  await invoke('connect_to_database', { id: info.id, password });
  if (warmup) await invoke('execute_query', { connectionId: info.id, query: warmup });
  await sleep(200);
  const idleMb = memoryMb(pid, 'VmRSS');

  const streamId = 'qs-bench';
  let received = 0;
  const started = performance.now();
  const finished = new Promise((resolve) => {
    bridge.onEvent = (message) => {
      if (message.event !== `query-stream-${streamId}`) return;
      received += message.payload.rows.length;
      if (message.payload.done) resolve(message.payload);
    };
  });
  const first = await invoke('execute_query_stream', { connectionId: info.id, query: sql, streamId });
  const firstMs = performance.now() - started;
  received += first.rows.length;
  const last = await finished;
  const totalMs = performance.now() - started;
  const peakMb = memoryMb(pid, 'VmHWM');
  bridge.close();
  if (received !== rows) throw new Error(`received ${received} rows, expected ${rows} (last chunk ${JSON.stringify({ ...last, rows: undefined })})`);
  return { side: 'zentrova', firstMs, totalMs, idleMb, peakMb, firstRows: first.rows.length };
}
