// The client side of bench/stream_sqlite. `--side zentrova` drives `zentrova --serve` over its
// WebSocket bridge the way the page does, discarding rows; `--side sqlite3` runs the sqlite3
// shell on the same statement; each prints one JSON line of figures. `--summarize FILE` reads
// those lines and prints the medians.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { benchArgs } from './bridge.mjs';
import { median, streamOverBridge } from './stream_side.mjs';

const args = benchArgs();
const rows = Number(args.rows);
const sql = 'SELECT g, h, ts, f FROM t';

// One small statement first, so the idle figure holds an open connection as PostgreSQL's does.
const zentrova = () =>
  streamOverBridge({
    url: args.url,
    pid: Number(args.pid),
    config: { name: 'bench', driver: 'sqlite', host: '', port: 0, username: '', database: args.db, sslMode: 'disable' },
    password: 'unused',
    warmup: 'SELECT 1',
    sql,
    rows,
  });

function shell() {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    let firstMs = 0;
    const child = spawn('sqlite3', [args.db, sql], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.on('data', () => { if (!firstMs) firstMs = performance.now() - started; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve({ side: 'sqlite3', firstMs, totalMs: performance.now() - started }) : reject(new Error(`sqlite3 exited ${code}`))));
  });
}

function summarize(file) {
  const results = readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const z = results.filter((r) => r.side === 'zentrova');
  const s = results.filter((r) => r.side === 'sqlite3');
  const list = (rs, key) => rs.map((r) => r[key].toFixed(1)).join(' ');
  const m = (rs, key) => median(rs.map((r) => r[key]));
  console.log(`rows: ${rows}, runs per side: ${z.length}`);
  console.log(`zentrova: first reply ${list(z, 'firstMs')} ms (${z.map((r) => r.firstRows).join(' ')} rows), total ${list(z, 'totalMs')} ms`);
  console.log(`sqlite3:  first output ${list(s, 'firstMs')} ms, total ${list(s, 'totalMs')} ms`);
  console.log(`back end resident memory: idle ${list(z, 'idleMb')} MB, peak ${list(z, 'peakMb')} MB, peak-idle ${z.map((r) => (r.peakMb - r.idleMb).toFixed(1)).join(' ')} MB`);
  const growth = median(z.map((r) => r.peakMb - r.idleMb));
  console.log(
    `stream_sqlite: first_reply_ratio=${(m(z, 'firstMs') / m(s, 'totalMs')).toFixed(3)} total_ratio=${(m(z, 'totalMs') / m(s, 'totalMs')).toFixed(3)} ` +
      `peak_minus_idle_mb=${growth.toFixed(1)} idle_rss_mb=${m(z, 'idleMb').toFixed(1)}`,
  );
}

if (args.summarize) summarize(args.summarize);
else console.log(JSON.stringify(args.side === 'sqlite3' ? await shell() : await zentrova()));
