// The client side of bench/stream_pg. `--side zentrova` drives `zentrova --serve` over its
// WebSocket bridge the way the page does, discarding rows; `--side psql` runs psql on the
// same statement; each prints one JSON line of figures. `--summarize FILE` reads those lines
// and prints the medians.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { benchArgs } from './bridge.mjs';
import { median, streamOverBridge } from './stream_side.mjs';

const args = benchArgs();
const rows = Number(args.rows);
const sql = `SELECT g, md5(g::text), now(), g*1.5 FROM generate_series(1, ${rows}) g`;

// A password with the call keeps the keyring out of the measurement (the server trusts).
const zentrova = () =>
  streamOverBridge({
    url: args.url,
    pid: Number(args.pid),
    config: { name: 'bench', host: args.host, port: Number(args.port), username: args.user, database: 'postgres', sslMode: 'disable' },
    password: 'bench',
    sql,
    rows,
  });

function psql() {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    let firstMs = 0;
    const child = spawn('psql', ['-X', '-At', '-h', args.host, '-p', args.port, '-U', args.user, '-d', 'postgres', '-c', sql], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    child.stdout.on('data', () => { if (!firstMs) firstMs = performance.now() - started; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve({ side: 'psql', firstMs, totalMs: performance.now() - started }) : reject(new Error(`psql exited ${code}`))));
  });
}

function summarize(file) {
  const results = readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  const z = results.filter((r) => r.side === 'zentrova');
  const p = results.filter((r) => r.side === 'psql');
  const fmt = (ms) => `${ms.toFixed(1)} ms`;
  const list = (rs, key, digits = 1) => rs.map((r) => r[key].toFixed(digits)).join(' ');
  const m = (rs, key) => median(rs.map((r) => r[key]));
  console.log(`rows: ${rows}, runs per side: ${z.length}`);
  console.log(`zentrova: first rows ${list(z, 'firstMs')} ms, total ${list(z, 'totalMs')} ms`);
  console.log(`psql:     first rows ${list(p, 'firstMs')} ms, total ${list(p, 'totalMs')} ms`);
  console.log(`back end resident memory: idle ${list(z, 'idleMb')} MB, peak ${list(z, 'peakMb')} MB, peak-idle ${z.map((r) => (r.peakMb - r.idleMb).toFixed(1)).join(' ')} MB`);
  console.log(`medians: zentrova first ${fmt(m(z, 'firstMs'))} total ${fmt(m(z, 'totalMs'))}; psql first ${fmt(m(p, 'firstMs'))} total ${fmt(m(p, 'totalMs'))}`);
  console.log(
    `stream_pg: first_rows_ratio=${(m(z, 'firstMs') / m(p, 'firstMs')).toFixed(3)} total_ratio=${(m(z, 'totalMs') / m(p, 'totalMs')).toFixed(3)} ` +
      `peak_rss_mb=${m(z, 'peakMb').toFixed(1)} idle_rss_mb=${m(z, 'idleMb').toFixed(1)}`,
  );
}

if (args.summarize) summarize(args.summarize);
else console.log(JSON.stringify(args.side === 'psql' ? await psql() : await zentrova()));
