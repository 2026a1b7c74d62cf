// The client side of bench/redis_detail: the program's key details over the bridge, and the
// raw references on a socket of their own (see the script's header). Each side runs twice,
// interleaved; the medians are compared.
import { readFileSync } from 'node:fs';
import { benchArgs, openBridge } from './bridge.mjs';
import { openResp } from './resp.mjs';

const args = benchArgs();
const keys = Number(args.keys);
const keyName = (i) => `detail:key:${i}`;
// The script exactly as the program sends it.
const source = readFileSync(args.script, 'utf8');
const script = /R"lua\(([\s\S]*?)\)lua"/.exec(source)[1];

// A bare client of the server, as bench/redis_browse's reference uses.
async function rawClient(port) {
  const client = await openResp(Number(port));
  return { roundTrip: client.pipeline, close: client.close };
}

async function timeAll(work) {
  const start = performance.now();
  for (let i = 0; i < keys; i++) await work(i);
  return performance.now() - start;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const bridge = await openBridge(args.url);
const info = await bridge.invoke('create_connection', {
  config: { name: 'detail bench', driver: 'redis', host: '127.0.0.1', port: Number(args.port), username: 'default', database: '0', sslMode: 'disable' },
});
await bridge.invoke('connect_to_database', { id: info.id });
const raw = await rawClient(args.port);

const detail = async (i) => {
  const value = await bridge.invoke('redis_get_key_detail', { connectionId: info.id, key: keyName(i) });
  if (value.value.value !== `value ${i}`) throw new Error(`unexpected detail ${JSON.stringify(value)}`);
};
const sameWork = (i) => raw.roundTrip([['EVAL', script, '1', keyName(i), '500', String(512 * 1024), '200']]);
const fiveCmds = (i) => {
  const k = keyName(i);
  return raw.roundTrip([['TYPE', k], ['PTTL', k], ['MEMORY', 'USAGE', k], ['OBJECT', 'ENCODING', k], ['GET', k]]);
};

// Warm both sides (the script cache, the connection) before timing.
for (let i = 0; i < 200; i++) { await detail(i); await sameWork(i); }

const ours = [], same = [], five = [];
for (let run = 0; run < 2; run++) {
  ours.push(await timeAll(detail));
  same.push(await timeAll(sameWork));
  five.push(await timeAll(fiveCmds));
}
bridge.close();
raw.close();
const fmt = (list) => list.map((ms) => ms.toFixed(0)).join(' ');
console.log(`zentrova: ${fmt(ours)} ms; same work raw: ${fmt(same)} ms; five commands raw: ${fmt(five)} ms (${keys} keys per run)`);
const m = median(ours);
console.log(
  `redis_detail: calls=${keys} ms=${m.toFixed(0)} same_work_ratio=${(m / median(same)).toFixed(2)} five_cmds_ratio=${(m / median(five)).toFixed(2)}`,
);
process.exit(0);
