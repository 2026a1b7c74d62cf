// The reference of bench/catalog_pg: psql running one statement and printing every row in its
// default aligned format to /dev/null, as a fresh psql per run and in one psql session.
//   node catalog_pg_psql.mjs SQL_FILE DATABASE RUNS
// The connection comes from PGHOST, PGPORT and PGUSER. Prints {"fresh_ms":F,"session_ms":S},
// the medians of RUNS runs each.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [sqlFile, database, runsText] = process.argv.slice(2);
const sql = readFileSync(sqlFile, 'utf8').trim();
const runs = Number(runsText);
const median = (times) => Math.round([...times].sort((a, b) => a - b)[Math.floor(times.length / 2)]);

const fresh = [];
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  execFileSync('psql', ['-X', '-q', '-d', database, '-o', '/dev/null', '-c', sql]);
  fresh.push(performance.now() - start);
}

// One session: rows go to /dev/null through \o; the marker after each statement goes to
// stdout, so its arrival is the end of that statement's output.
const session = spawn('psql', ['-X', '-q', '-d', database, '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'pipe', 'inherit'] });
let buffered = '';
let waiter = null;
session.stdout.setEncoding('utf8');
session.stdout.on('data', (chunk) => {
  buffered += chunk;
  if (waiter && buffered.includes('__done__')) {
    buffered = '';
    const resolve = waiter;
    waiter = null;
    resolve();
  }
});
const marked = (text) =>
  new Promise((resolve) => {
    waiter = resolve;
    session.stdin.write(`${text}\n\\echo __done__\n`);
  });
await marked('\\o /dev/null');
// The first run warms the session's catalog caches, as the program's pooled connection is warm.
await marked(`${sql};`);
const inSession = [];
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  await marked(`${sql};`);
  inSession.push(performance.now() - start);
}
session.stdin.end('\\q\n');
console.log(JSON.stringify({ fresh_ms: median(fresh), session_ms: median(inSession) }));
