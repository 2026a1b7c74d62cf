// Redis command texts the key browser generates, and its display helpers. Every key,
// field, member and value is written between double quotes with the escapes the back end's
// tokenizer reads; a binary key already is in that escaped form and is only wrapped.

export const REDIS_KEY_CAP = 2500;
export const REDIS_ROW_HEIGHT = 30;
export const REDIS_OVERSCAN_ROWS = 16;
export const REDIS_PREVIEW_SAMPLE = 100;
export const REDIS_STREAM_PREVIEW_SAMPLE = 50;
export const REDIS_STRING_EDIT_LIMIT = 524_288;
export const REDIS_NEW_KEY_ROW_CAP = 50;
export const REDIS_BATCH_SIZES = [40, 80, 120, 200] as const;

/** A key as the browser holds it: its text and whether that text is the escaped form. */
export interface RedisKeyRef {
  key: string;
  binary?: boolean;
}

type KeyArg = string | RedisKeyRef;

export function quoteRedisArgument(text: string): string {
  let out = '"';
  for (const ch of text) {
    if (ch === '\\') out += '\\\\';
    else if (ch === '"') out += '\\"';
    else if (ch === '\t') out += '\\t';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\n') out += '\\n';
    else out += ch;
  }
  return out + '"';
}

function keyArgument(key: KeyArg): string {
  if (typeof key === 'string') return quoteRedisArgument(key);
  return key.binary ? `"${key.key}"` : quoteRedisArgument(key.key);
}

export const redisSetCommand = (key: KeyArg, value: string) => `SET ${keyArgument(key)} ${quoteRedisArgument(value)}`;
/**
 * SET of a string key that was read: it writes only while the key exists (XX) and keeps its time
 * to live (KEEPTTL); GET makes the server refuse a key that now holds another type. A reply of
 * nil means the key had gone and nothing was written.
 */
export const redisOverwriteStringCommand = (key: KeyArg, value: string) => `${redisSetCommand(key, value)} XX KEEPTTL GET`;
export const redisDelCommand = (key: KeyArg) => `DEL ${keyArgument(key)}`;
export const redisExistsCommand = (key: KeyArg) => `EXISTS ${keyArgument(key)}`;
export const redisPersistCommand = (key: KeyArg) => `PERSIST ${keyArgument(key)}`;
export const redisRpushCommand = (key: KeyArg, items: string[]) =>
  ['RPUSH', keyArgument(key), ...items.map(quoteRedisArgument)].join(' ');
export const redisSaddCommand = (key: KeyArg, members: string[]) =>
  ['SADD', keyArgument(key), ...members.map(quoteRedisArgument)].join(' ');
export const redisHsetCommand = (key: KeyArg, rows: { field: string; value: string }[]) =>
  ['HSET', keyArgument(key), ...rows.flatMap((r) => [quoteRedisArgument(r.field), quoteRedisArgument(r.value)])].join(' ');
export const redisZaddCommand = (key: KeyArg, rows: { score: string; member: string }[]) =>
  ['ZADD', keyArgument(key), ...rows.flatMap((r) => [formatRedisScore(r.score), quoteRedisArgument(r.member)])].join(' ');
export const redisExpireCommand = (key: KeyArg, seconds: number) =>
  `EXPIRE ${keyArgument(key)} ${Math.max(0, Math.floor(seconds))}`;
export const redisRenameCommand = (key: KeyArg, newKey: KeyArg) => `RENAME ${keyArgument(key)} ${keyArgument(newKey)}`;

const ESCAPED_CHARACTERS: Record<string, number> = { '\\': 0x5c, '"': 0x22, t: 0x09, r: 0x0d, n: 0x0a };

/** Length of the valid UTF-8 sequence at `i`, or 0 where the bytes are no character. */
function utf8SequenceAt(bytes: number[], i: number): number {
  const b0 = bytes[i];
  if (b0 < 0x80) return 1;
  const [n, first, min] = (b0 & 0xe0) === 0xc0 ? [2, b0 & 0x1f, 0x80] : (b0 & 0xf0) === 0xe0 ? [3, b0 & 0x0f, 0x800] : (b0 & 0xf8) === 0xf0 ? [4, b0 & 0x07, 0x10000] : [0, 0, 0];
  if (n === 0 || i + n > bytes.length) return 0;
  let cp = first;
  for (let k = 1; k < n; k++) {
    if ((bytes[i + k] & 0xc0) !== 0x80) return 0;
    cp = (cp << 6) | (bytes[i + k] & 0x3f);
  }
  return cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) ? 0 : n;
}

/**
 * A key name typed in the escaped form a binary key is shown in, as the key it names: the
 * text when its bytes are UTF-8, else the escaped form the back end writes for those bytes.
 * \\, \", \t, \r, \n and \xHH are read as escapes; anything else, a lone quote included, is
 * itself.
 */
export function redisKeyFromEscapedForm(text: string): RedisKeyRef {
  const bytes: number[] = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < text.length; ) {
    const next = text[i + 1];
    if (text[i] === '\\' && next !== undefined && next in ESCAPED_CHARACTERS) {
      bytes.push(ESCAPED_CHARACTERS[next]);
      i += 2;
    } else if (text[i] === '\\' && next === 'x' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 2, i + 4))) {
      bytes.push(parseInt(text.slice(i + 2, i + 4), 16));
      i += 4;
    } else {
      const ch = String.fromCodePoint(text.codePointAt(i) as number);
      bytes.push(...encoder.encode(ch));
      i += ch.length;
    }
  }
  let escaped = '';
  let binary = false;
  for (let i = 0; i < bytes.length; ) {
    const n = utf8SequenceAt(bytes, i);
    if (n === 0) {
      escaped += `\\x${bytes[i].toString(16).padStart(2, '0')}`;
      binary = true;
      i += 1;
      continue;
    }
    const ch = new TextDecoder().decode(new Uint8Array(bytes.slice(i, i + n)));
    escaped += quoteRedisArgument(ch).slice(1, -1);
    i += n;
  }
  return binary ? { key: escaped, binary: true } : { key: new TextDecoder().decode(new Uint8Array(bytes)), binary: false };
}

const NUMERIC_PREFIX = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

/** The number at the start of a score text in its shortest form; "0" when there is none. */
export function formatRedisScore(text: string): string {
  const match = NUMERIC_PREFIX.exec(text.trimStart());
  if (!match) return '0';
  const value = Number(match[0]);
  return Number.isFinite(value) ? String(value) : '0';
}

export function redisPreviewCommand(keyType: string, key: KeyArg): string {
  const k = keyArgument(key);
  switch (keyType) {
    case 'hash':
      return `HRANDFIELD ${k} ${REDIS_PREVIEW_SAMPLE} WITHVALUES`;
    case 'list':
      return `LRANGE ${k} 0 ${REDIS_PREVIEW_SAMPLE - 1}`;
    case 'set':
      return `SRANDMEMBER ${k} ${REDIS_PREVIEW_SAMPLE}`;
    case 'zset':
      return `ZRANGE ${k} 0 ${REDIS_PREVIEW_SAMPLE - 1} WITHSCORES`;
    case 'stream':
      return `XRANGE ${k} - + COUNT ${REDIS_STREAM_PREVIEW_SAMPLE}`;
    default:
      return `GET ${k}`;
  }
}

export function redisPreviewHint(keyType: string): string | null {
  const n = REDIS_PREVIEW_SAMPLE;
  switch (keyType) {
    case 'hash':
      return `Key preview: up to ${n} random fields (HRANDFIELD … WITHVALUES, Redis 6.2+). For the full hash, run HGETALL or HSCAN here.`;
    case 'list':
      return `Key preview: first ${n} elements (LRANGE 0–${n - 1}). Widen the range in the editor for more.`;
    case 'set':
      return `Key preview: up to ${n} random members (SRANDMEMBER). For the full set, run SMEMBERS.`;
    case 'zset':
      return `Key preview: first ${n} members by rank (ZRANGE … WITHSCORES). Adjust the range in the editor for more.`;
    case 'stream': {
      const s = REDIS_STREAM_PREVIEW_SAMPLE;
      return `Key preview: up to ${s} entries (XRANGE … COUNT ${s}). Edit COUNT or message IDs for more.`;
    }
    default:
      return null;
  }
}

export function formatRedisTtl(seconds: number): string {
  if (seconds === -1) return 'No expiry';
  if (seconds === -2) return 'Expired';
  if (seconds < 60) return `${Math.floor(seconds)}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${Math.floor(seconds % 60)}s`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ${Math.floor((seconds % 3600) / 60)}m`;
  return `${Math.floor(seconds / 86400)}d`;
}

export function formatRedisSize(bytes: number): string {
  if (bytes < 0) return '—';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export const redisQuickCommands: { label: string; command: string }[] = [
  { label: 'Server', command: 'INFO server' },
  { label: 'Memory', command: 'INFO memory' },
  { label: 'Stats', command: 'INFO stats' },
  { label: 'Replication', command: 'INFO replication' },
  { label: 'DB size', command: 'DBSIZE' },
  { label: 'Clients', command: 'INFO clients' },
  { label: 'Slow log', command: 'SLOWLOG GET 32' },
  { label: 'Config sample', command: 'CONFIG GET maxmemory' },
];

/** UTF-8 byte length of a text. */
export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** A count with digit grouping. */
export const formatCount = (n: number) => n.toLocaleString('en-US');
