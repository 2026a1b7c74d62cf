// What the benchmark clients share: their `--name value` flags, and the WebSocket bridge of a
// running `zentrova --serve`, spoken as the page speaks it (numbered calls, events between
// the replies).
import { createRequire } from 'node:module';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));

/** The `--name value` pairs of the command line, by name. */
export function benchArgs(argv = process.argv.slice(2)) {
  return Object.fromEntries(argv.reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []));
}

/**
 * Opens the bridge of the served page at `serveUrl`. `invoke(cmd, args)` resolves with the
 * reply's value or rejects with its failure. `onEvent(message, data)` sees every event and
 * `onReply(message, data)` every reply before its caller does; both may be set at any time.
 */
export async function openBridge(serveUrl, { maxPayload } = {}) {
  let WebSocket;
  try {
    WebSocket = require('ws');
  } catch {
    console.error('the "ws" package is missing (run scripts/setup)');
    process.exit(1);
  }
  const base = new URL(serveUrl);
  const ws = new WebSocket(`ws://${base.host}/ipc?token=${base.searchParams.get('token')}`, maxPayload ? { maxPayload } : undefined);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let nextId = 1;
  const pending = new Map();
  const bridge = {
    ws,
    onEvent: null,
    onReply: null,
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        ws.send(JSON.stringify({ id, cmd, args }));
      }),
    close: () => ws.close(),
  };
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.event) return bridge.onEvent?.(message, data);
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    bridge.onReply?.(message, data);
    message.ok ? waiter.resolve(message.value) : waiter.reject(new Error(JSON.stringify(message.value)));
  });
  return bridge;
}
