// The client side of bench/ai_first_token: scripts the fake, drives `zentrova --serve` over
// its WebSocket bridge as the page does, and compares each piece's arrival with the moment
// the fake wrote it (both on the machine's monotonic clock).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const chats = Number(args.chats);
const pieces = Number(args.pieces);
const nowNs = () => process.hrtime.bigint();
const ms = (ns) => Number(ns) / 1e6;
const p = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};

async function control(path, body) {
  const res = await fetch(`${args.fake}/_control/${path}`, body ? { method: 'POST', body: JSON.stringify(body) } : {});
  return res.json();
}

function script() {
  const steps = [];
  for (let i = 0; i < pieces; i++) steps.push({ text: `piece ${i} ` });
  return { steps, writePerFrame: true, writeGapMs: 10 };
}

const base = new URL(args.url);
const ws = new WebSocket(`ws://${base.host}/ipc?token=${base.searchParams.get('token')}`);
await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
let nextId = 1;
const pending = new Map();
const listeners = new Map();
ws.on('message', (data) => {
  const at = nowNs();
  const message = JSON.parse(data.toString());
  if (message.event) return listeners.get(message.event)?.(message.payload, at);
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
  config: { name: 'bench', driver: 'sqlite', host: '', port: 0, username: '', database: args.db, sslMode: 'disable' },
});
// A password with the call keeps the keyring out of the measurement.
await invoke('connect_to_database', { id: info.id, password: 'bench' });

let chatNumber = 0;
async function chat() {
  const streamId = `ai-stream-bench-${chatNumber++}`;
  const arrivals = [];
  const done = new Promise((resolve) => {
    listeners.set(`ai-stream-${streamId}`, (chunk, at) => {
      if (chunk.chunkType === 'text_delta') arrivals.push(at);
      if (chunk.done) resolve();
    });
  });
  await invoke('ai_chat_stream', {
    request: { connectionId: info.id, message: 'hi', contextTables: [], history: [], streamId,
      config: { model: 'llama3.2:latest', writeToolsEnabled: false, systemPromptOverride: '' } },
  });
  await done;
  listeners.delete(`ai-stream-${streamId}`);
  return arrivals;
}

// One session at a time: the fake's write times line up with this chat's arrivals.
async function sequential() {
  const first = [], later = [];
  for (let c = 0; c < chats; c++) {
    await control('clear_piece_times', {});
    await control('enqueue', { provider: 'ollama', reply: script() });
    const arrivals = await chat();
    const written = (await control('piece_times')).map((t) => BigInt(t));
    arrivals.forEach((at, i) => (i === 0 ? first : later).push(ms(at - written[i])));
  }
  return { first, later };
}

async function raw() {
  const later = [];
  for (let c = 0; c < Math.min(chats, 5); c++) {
    await control('clear_piece_times', {});
    await control('enqueue', { provider: 'ollama', reply: script() });
    const arrivals = [];
    await new Promise((resolve) => {
      const curl = spawn('curl', ['-sN', '-X', 'POST', `${args.fake}/ollama/api/chat`, '-d', '{"model":"m","messages":[]}']);
      let buffer = '';
      curl.stdout.on('data', (data) => {
        const at = nowNs();
        buffer += data.toString();
        let nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
          const line = buffer.slice(0, nl);
          buffer = buffer.slice(nl + 1);
          if (line.includes('"done":false')) arrivals.push(at);
        }
      });
      curl.on('close', resolve);
    });
    const written = (await control('piece_times')).map((t) => BigInt(t));
    arrivals.forEach((at, i) => i > 0 && later.push(ms(at - written[i])));
  }
  return later;
}

async function five() {
  await control('clear_piece_times', {});
  const first = [];
  for (let round = 0; round < Math.ceil(chats / 5); round++) {
    const starts = [];
    const runs = [];
    for (let s = 0; s < 5; s++) {
      await control('enqueue', { provider: 'ollama', reply: script() });
      const started = nowNs();
      starts.push(started);
      runs.push(chat());
    }
    const all = await Promise.all(runs);
    // First piece measured from the chat's start here: five writers interleave in the fake.
    all.forEach((arrivals, i) => arrivals.length && first.push(ms(arrivals[0] - starts[i])));
  }
  return first;
}

const seq = await sequential();
const rawLater = await raw();
const fiveFirst = await five();
ws.close();
const pieceP50 = p(seq.later, 0.5);
const rawP50 = p(rawLater, 0.5);
console.log(`sequential: ${seq.first.length} chats, first p50=${p(seq.first, 0.5).toFixed(2)} ms p99=${p(seq.first, 0.99).toFixed(2)} ms; ` +
  `later pieces p50=${pieceP50.toFixed(2)} ms p99=${p(seq.later, 0.99).toFixed(2)} ms`);
console.log(`raw curl reader: later pieces p50=${rawP50.toFixed(2)} ms p99=${p(rawLater, 0.99).toFixed(2)} ms`);
console.log(`five sessions: first piece after the call p99=${p(fiveFirst, 0.99).toFixed(2)} ms`);
console.log(`ai_first_token: first_p99_ms=${p(seq.first, 0.99).toFixed(2)} piece_p99_ms=${p(seq.later, 0.99).toFixed(2)} ` +
  `raw_piece_p99_ms=${p(rawLater, 0.99).toFixed(2)} ratio_p50=${(pieceP50 / rawP50).toFixed(2)} five_first_p99_ms=${p(fiveFirst, 0.99).toFixed(2)}`);
process.exit(0);
