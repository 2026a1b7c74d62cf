// The reference of bench/catalog_pg: psql running one statement and printing every row in its
// default aligned format to /dev/null, as a fresh psql per run and in one psql session.
//   node catalog_pg_psql.mjs SQL_FILE DATABASE RUNS
// The connection comes from PGHOST, PGPORT and PGUSER. Prints {"fresh_ms":F,"session_ms":S}.
// fresh_ms is the median of RUNS fresh psql processes (connect, query, print). session_ms is
// the time one statement adds to a session that is already open and warm: one psql running
// the statement once, against one running it RUNS + 1 times, the difference divided by RUNS
// (the median of three such pairs), so neither connecting nor the first, cold run counts.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';

const [sqlFile, database, runsText] = process.argv.slice(2);
const sql = `${readFileSync(sqlFile, 'utf8').trim()};\n`;
const runs = Number(runsText);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function timed(args) {
  const start = performance.now();
  execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', database, '-o', '/dev/null', ...args]);
  return performance.now() - start;
}

const fresh = [];
for (let i = 0; i < runs; i++) fresh.push(timed(['-c', sql]));

const once = `${sqlFile}.once`;
const many = `${sqlFile}.many`;
writeFileSync(once, sql);
writeFileSync(many, sql.repeat(runs + 1));
const perStatement = [];
for (let i = 0; i < 3; i++) perStatement.push((timed(['-f', many]) - timed(['-f', once])) / runs);
console.log(JSON.stringify({ fresh_ms: Math.round(median(fresh)), session_ms: Math.round(median(perStatement)) }));
