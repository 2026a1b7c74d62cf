// A bare RESP2 client for the benches' references: one socket, commands sent as arrays of bulk
// strings, every reply of a batch read before the batch resolves. It does what a plain client
// of the server does and nothing more, so a reference built on it costs only the round trips
// and the server's own work.
import net from 'node:net';

function encode(command) {
  const parts = [`*${command.length}\r\n`];
  for (const arg of command) {
    const text = String(arg);
    parts.push(`$${Buffer.byteLength(text)}\r\n${text}\r\n`);
  }
  return parts.join('');
}

/** Reads one reply from `buffer` at `at`; returns [value, next] or null when it is not whole yet. */
function parse(buffer, at) {
  if (at >= buffer.length) return null;
  const end = buffer.indexOf('\r\n', at);
  if (end < 0) return null;
  const kind = String.fromCharCode(buffer[at]);
  const line = buffer.toString('utf8', at + 1, end);
  const next = end + 2;
  switch (kind) {
    case '+': return [line, next];
    case '-': return [new Error(line), next];
    case ':': return [Number(line), next];
    case '$': {
      const length = Number(line);
      if (length < 0) return [null, next];
      if (buffer.length < next + length + 2) return null;
      return [buffer.toString('utf8', next, next + length), next + length + 2];
    }
    case '*': {
      const count = Number(line);
      if (count < 0) return [null, next];
      const items = [];
      let cursor = next;
      for (let i = 0; i < count; i++) {
        const item = parse(buffer, cursor);
        if (!item) return null;
        items.push(item[0]);
        cursor = item[1];
      }
      return [items, cursor];
    }
    default: throw new Error(`unexpected RESP type byte ${kind}`);
  }
}

/** Connects to redis-server on loopback; `pipeline(commands)` resolves with their replies in order. */
export async function openResp(port, host = '127.0.0.1') {
  const socket = net.connect({ port, host });
  socket.setNoDelay(true);
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  let buffer = Buffer.alloc(0);
  const waiting = [];
  socket.on('data', (chunk) => {
    buffer = buffer.length ? Buffer.concat([buffer, chunk]) : chunk;
    let at = 0;
    while (waiting.length) {
      const head = waiting[0];
      const item = parse(buffer, at);
      if (!item) break;
      head.replies.push(item[0]);
      at = item[1];
      if (head.replies.length === head.expected) { waiting.shift(); head.resolve(head.replies); }
    }
    buffer = buffer.subarray(at);
  });
  return {
    pipeline: (commands) => new Promise((resolve) => {
      waiting.push({ expected: commands.length, replies: [], resolve });
      socket.write(commands.map(encode).join(''));
    }),
    close: () => socket.end(),
  };
}
