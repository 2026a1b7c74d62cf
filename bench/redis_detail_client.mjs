// The client side of bench/redis_detail: the program's key details over the bridge, and the
// raw references on a socket of their own (see the script's header). Each side runs twice,
// interleaved; the medians are compared.
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { benchArgs, openBridge } from './bridge.mjs';

const args = benchArgs();
const keys = Number(args.keys);
const keyName = (i) => `detail:key:${i}`;
// The script exactly as the program sends it.
const source = readFileSync(args.script, 'utf8');
const script = /R"lua\(([\s\S]*?)\)lua"/.exec(source)[1];

function encode(command) {
  let out = `*${command.length}\r\n`;
  for (const part of command) out += `$${Buffer.byteLength(part)}\r\n${part}\r\n`;
  return out;
}

// Where the RESP reply starting at `at` ends; -1 when `buffer` does not hold all of it yet.
function replyEnd(buffer, at) {
  if (at >= buffer.length) return -1;
  const line = buffer.indexOf('\r\n', at);
  if (line < 0) return -1;
  const type = String.fromCharCode(buffer[at]);
  const head = buffer.toString('latin1', at + 1, line);
  if (type === '+' || type === '-' || type === ':') return line + 2;
  if (type === '$') {
    const size = Number(head);
    if (size < 0) return line + 2;
    const end = line + 2 + size + 2;
    return end <= buffer.length ? end : -1;
  }
  if (type === '*') {
    let next = line + 2;
    for (let i = 0; i < Number(head); i++) {
      next = replyEnd(buffer, next);
      if (next < 0) return -1;
    }
    return next;
  }
  throw new Error(`unexpected reply type ${type}`);
}

async function rawClient(port) {
  const socket = net.connect(Number(port), '127.0.0.1');
  socket.setNoDelay(true);
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  let buffer = Buffer.alloc(0);
  let waiting = null;
  socket.on('data', (data) => {
    buffer = Buffer.concat([buffer, data]);
    waiting?.();
  });
  // Sends the commands as one write and waits for all their replies.
  const roundTrip = (commands) =>
    new Promise((resolve) => {
      let replies = 0;
      let at = 0;
      waiting = () => {
        for (;;) {
          const end = replyEnd(buffer, at);
          if (end < 0) return;
          at = end;
          if (++replies === commands.length) {
            buffer = buffer.subarray(at);
            waiting = null;
            resolve();
            return;
          }
        }
      };
      socket.write(commands.map(encode).join(''));
    });
  return { roundTrip, close: () => socket.end() };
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
