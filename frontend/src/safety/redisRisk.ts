// The page's Redis rules. A line is read as the back end's driver reads it (quotes, escapes,
// comment lines, any Unicode white space), so a quoted or escaped command name is graded as
// the command the server will run; the back end grades every text again by the same table.

import type { PageQueryAnalysis, RiskLevel } from './queryAnalysis';
import { safeGrade } from './sqlRiskRules';

const WHITE_SPACE = /\p{White_Space}/u;
const trimWhiteSpace = (text: string): string => text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');

/** One line's arguments: white space splits, single or double quotes group, double quotes read \\ \" \t \r \n \xHH. */
export function tokenizeRedisLine(line: string): string[] {
  const tokens: string[] = [];
  let current = '';
  let started = false;
  let quote = '';
  for (let i = 0; i < line.length; ) {
    const c = line[i];
    if (quote === '"' && c === '\\' && i + 1 < line.length) {
      const next = line[i + 1];
      const simple: Record<string, string> = { '\\': '\\', '"': '"', t: '\t', r: '\r', n: '\n' };
      if (next in simple) {
        current += simple[next];
        i += 2;
        continue;
      }
      if (next === 'x' && i + 3 < line.length && /^[0-9a-fA-F]{2}$/.test(line.slice(i + 2, i + 4))) {
        current += String.fromCharCode(parseInt(line.slice(i + 2, i + 4), 16));
        i += 4;
        continue;
      }
      current += c;
      i++;
      continue;
    }
    if (quote) {
      if (c === quote) quote = '';
      else current += c;
      i++;
      continue;
    }
    if (c === '"' || c === "'") {
      quote = c;
      started = true;
      i++;
      continue;
    }
    const cp = line.codePointAt(i) as number;
    const ch = String.fromCodePoint(cp);
    if (WHITE_SPACE.test(ch)) {
      if (started || current !== '') tokens.push(current);
      current = '';
      started = false;
      i += ch.length;
      continue;
    }
    current += ch;
    i += ch.length;
  }
  if (started || current !== '') tokens.push(current);
  return tokens;
}

/** The command lines of a text: trimmed, without blank lines and "#" or "//" comment lines. */
export function redisCommandLines(text: string): string[] {
  return text
    .split('\n')
    .map(trimWhiteSpace)
    .filter((line) => line !== '' && !line.startsWith('#') && !line.startsWith('//'));
}

// An integer as the server reads one: an optional "-", no "+", no leading zeros, no blanks.
function serverInteger(text: string): bigint | null {
  if (!/^-?(0|[1-9][0-9]*)$/.test(text) || text === '-0') return null;
  const value = BigInt(text);
  if (value > 9223372036854775807n || value < -9223372036854775808n) return null;
  return value;
}

// LTRIM key start stop: a start after the stop, both counted from the same end, keeps nothing
// whatever the list's length, and the server removes a list left empty with its key.
function trimsEverything(t: string[]): boolean {
  if (t.length !== 4) return false;
  const start = serverInteger(t[2]);
  const stop = serverInteger(t[3]);
  return start !== null && stop !== null && start >= 0n === stop >= 0n && start > stop;
}

// The whole range of a sorted set, which removes every member and with the last one the key.
const removesEveryRank = (t: string[]): boolean => t.length === 4 && serverInteger(t[2]) === 0n && serverInteger(t[3]) === -1n;
const removesEveryScore = (t: string[]): boolean =>
  t.length === 4 && ['-INF', '-INFINITY'].includes(t[2].toUpperCase()) && ['INF', '+INF', 'INFINITY', '+INFINITY'].includes(t[3].toUpperCase());
const removesEveryLex = (t: string[]): boolean => t.length === 4 && t[2] === '-' && t[3] === '+';

// XTRIM key MAXLEN [=] 0: nothing of the stream is kept. The approximate form (~) removes at
// most its LIMIT of entries, so what it leaves depends on the stream's length.
function trimsStreamToNothing(t: string[]): boolean {
  if (t.length < 4 || t[2].toUpperCase() !== 'MAXLEN') return false;
  const threshold = t[3] === '=' ? 4 : 3;
  return threshold < t.length && serverInteger(t[threshold]) === 0n;
}

// A relative time that removes the key at once; anything but a plain positive integer counts.
function notAhead(tokens: string[], index: number): boolean {
  if (index >= tokens.length) return false;
  const value = serverInteger(tokens[index]);
  return value === null || value <= 0n;
}

function notInFuture(text: string, ms: boolean, nowMs: number): boolean {
  const value = serverInteger(text);
  if (value === null) return true;
  const now = BigInt(Math.floor(ms ? nowMs : nowMs / 1000));
  return value <= now;
}

function optionAtPast(tokens: string[], first: number, nowMs: number): boolean {
  for (let i = first; i < tokens.length; i++) {
    const word = tokens[i].toUpperCase();
    if ((word === 'EXAT' || word === 'PXAT') && i + 1 < tokens.length && notInFuture(tokens[i + 1], word === 'PXAT', nowMs)) return true;
  }
  return false;
}

const hasReplace = (tokens: string[], first: number): boolean => tokens.slice(first).some((t) => t.toUpperCase() === 'REPLACE');

// SORT key [...] STORE destination; GEORADIUS[BYMEMBER] key ... STORE|STOREDIST destination.
// A pattern or member that happens to be called "store" reads as the option: the graver reading.
const optionAt = (tokens: string[], options: string[]): number => tokens.findIndex((t, i) => i >= 2 && options.includes(t.toUpperCase()));

type Condition = (tokens: string[], nowMs: number) => boolean;

interface RedisRule {
  command: string;
  subcommands?: string[];
  level: RiskLevel;
  operationType: string;
  message: string;
  details?: string;
  suggestions?: string[];
  condition?: Condition;
  /** The key the dialog names; by default the first argument of a command without subcommands. */
  target?: (tokens: string[]) => string | null;
}

const noTarget = (): null => null;
const DESTINATION_DETAILS = 'Whatever the destination key held, of any type, is replaced; an empty result removes the key.';

/** A command that writes its result into the key `destination` picks out. */
function destinationRule(command: string, message: string, destination: (tokens: string[]) => string | null, condition?: Condition): RedisRule {
  return { command, level: 'warning', operationType: command, message, details: DESTINATION_DETAILS, condition, target: destination };
}
const afterOption = (options: string[]) => (t: string[]) => {
  const at = optionAt(t, options);
  return at >= 0 ? (t[at + 1] ?? null) : null;
};

const REDIS_RULES: RedisRule[] = [
  {
    command: 'SHUTDOWN',
    level: 'blocked',
    operationType: 'SHUTDOWN',
    message: 'SHUTDOWN takes the Redis server offline',
    details: 'No persistence guarantees if NOSAVE is used. The server will stop accepting connections.',
    suggestions: ['Use a server administration tool — never run from the query editor'],
    // SHUTDOWN ABORT only stops a shutdown under way (the server refuses ABORT beside any other argument).
    condition: (t) => !t.slice(1).some((word) => word.toUpperCase() === 'ABORT'),
  },
  {
    command: 'FLUSHALL',
    level: 'dangerous',
    operationType: 'FLUSHALL',
    message: 'FLUSHALL deletes ALL keys from EVERY database on this server',
    details: 'Affects every logical database (DB 0…N). Irreversible without a backup.',
    suggestions: ['Use FLUSHDB if you only want to clear the current database'],
  },
  { command: 'FLUSHDB', level: 'dangerous', operationType: 'FLUSHDB', message: 'FLUSHDB deletes ALL keys in the current database' },
  {
    command: 'DEBUG',
    subcommands: ['SEGFAULT', 'SLEEP', 'RELOAD', 'LOADAOF', 'PANIC', 'JMAP', 'CHANGE-REPL-ID', 'ASSERT', 'OOM', 'RESTART', 'CRASH-AND-RECOVER', 'PAUSE-CRON'],
    level: 'dangerous',
    operationType: 'DEBUG',
    message: 'DEBUG subcommand can crash, stall, or corrupt the server',
    details: 'These operations are intended for Redis core development, not production use.',
  },
  {
    command: 'SCRIPT',
    subcommands: ['FLUSH'],
    level: 'dangerous',
    operationType: 'SCRIPT FLUSH',
    message: 'SCRIPT FLUSH removes ALL cached Lua scripts',
    suggestions: ['Run only during a maintenance window'],
  },
  {
    command: 'XGROUP',
    subcommands: ['DESTROY'],
    level: 'dangerous',
    operationType: 'XGROUP DESTROY',
    message: 'XGROUP DESTROY removes a consumer group and ALL its pending entries',
  },
  { command: 'FUNCTION', subcommands: ['FLUSH'], level: 'dangerous', operationType: 'FUNCTION FLUSH', message: 'FUNCTION FLUSH removes ALL Redis functions' },
  {
    command: 'CLUSTER',
    // REPLICATE makes this master a replica, which drops its own keys; the slot commands take
    // slots, with the keys in them, away from this node.
    subcommands: ['RESET', 'FAILOVER', 'FORGET', 'REPLICATE', 'FLUSHSLOTS', 'DELSLOTS', 'DELSLOTSRANGE', 'SETSLOT'],
    level: 'dangerous',
    operationType: 'CLUSTER admin',
    message: 'CLUSTER admin commands change cluster topology',
    suggestions: ['Coordinate with the cluster operator before running this'],
  },
  {
    command: 'REPLICAOF',
    level: 'dangerous',
    operationType: 'REPLICAOF',
    message: 'REPLICAOF reconfigures replication — wipes the local dataset and follows another master',
  },
  { command: 'SLAVEOF', level: 'dangerous', operationType: 'SLAVEOF', message: 'SLAVEOF (deprecated alias of REPLICAOF) reconfigures replication' },
  {
    command: 'FAILOVER',
    level: 'dangerous',
    operationType: 'FAILOVER',
    message: 'FAILOVER turns this master into a replica of one of its replicas',
    condition: (t) => !t.slice(1).some((word) => word.toUpperCase() === 'ABORT'),
    target: noTarget,
  },
  { command: 'SWAPDB', level: 'dangerous', operationType: 'SWAPDB', message: 'SWAPDB swaps the contents of two logical databases' },
  {
    command: 'KEYS',
    level: 'warning',
    operationType: 'KEYS',
    message: 'KEYS scans the entire keyspace and blocks the server until done',
    details: 'On large datasets this can stall every other client for seconds.',
    suggestions: ['Use SCAN with COUNT for incremental iteration'],
  },
  {
    command: 'CONFIG',
    subcommands: ['SET', 'RESETSTAT', 'REWRITE'],
    level: 'warning',
    operationType: 'CONFIG admin',
    message: 'CONFIG SET/RESETSTAT/REWRITE changes server runtime settings',
  },
  {
    command: 'ACL',
    subcommands: ['SETUSER', 'DELUSER', 'LOAD'],
    level: 'warning',
    operationType: 'ACL admin',
    message: 'ACL SETUSER/DELUSER/LOAD changes who may connect and what they may run',
  },
  {
    command: 'CLIENT',
    subcommands: ['KILL', 'PAUSE', 'NO-EVICT'],
    level: 'warning',
    operationType: 'CLIENT admin',
    message: 'CLIENT admin commands disconnect or stall other clients',
  },
  // What the server collected is gone for every client, as with CONFIG RESETSTAT.
  { command: 'SLOWLOG', subcommands: ['RESET'], level: 'warning', operationType: 'SLOWLOG RESET', message: "SLOWLOG RESET discards the server's log of slow commands" },
  { command: 'LATENCY', subcommands: ['RESET'], level: 'warning', operationType: 'LATENCY RESET', message: 'LATENCY RESET discards the latency events the server collected' },
  {
    command: 'ACL',
    subcommands: ['LOG'],
    level: 'warning',
    operationType: 'ACL LOG RESET',
    message: "ACL LOG RESET discards the server's log of refused commands and failed logins",
    // ACL LOG [count] only reads.
    condition: (t) => (t[2] ?? '').toUpperCase() === 'RESET',
  },
  // As pg_cancel_backend() does to another session's statement.
  {
    command: 'CLIENT',
    subcommands: ['UNBLOCK'],
    level: 'warning',
    operationType: 'CLIENT UNBLOCK',
    message: 'CLIENT UNBLOCK ends the blocking command another client is waiting in, which then fails or returns empty',
  },
  { command: 'SCRIPT', subcommands: ['KILL'], level: 'warning', operationType: 'SCRIPT KILL', message: 'SCRIPT KILL stops the Lua script another client is running, whose command then fails' },
  { command: 'FUNCTION', subcommands: ['KILL'], level: 'warning', operationType: 'FUNCTION KILL', message: 'FUNCTION KILL stops the function another client is running, whose command then fails' },
  // What pg_notify() and NOTIFY are to a PostgreSQL session's listeners; the first argument is a channel, not a key.
  {
    command: 'PUBLISH',
    level: 'warning',
    operationType: 'PUBLISH',
    message: "PUBLISH sends a message to the channel's subscribers",
    details: 'Every client subscribed to the channel receives it at once, and may act on it.',
    target: noTarget,
  },
  {
    command: 'SPUBLISH',
    level: 'warning',
    operationType: 'SPUBLISH',
    message: "SPUBLISH sends a message to the channel's subscribers",
    details: 'Every client subscribed to the channel receives it at once, and may act on it.',
    target: noTarget,
  },
  { command: 'RESET', level: 'warning', operationType: 'RESET', message: 'RESET clears the current connection state (txn, pubsub, watch)' },
  {
    command: 'RENAME',
    level: 'warning',
    operationType: 'RENAME',
    message: 'RENAME overwrites the destination key if it already exists',
    suggestions: ['Use RENAMENX to fail when the destination exists'],
  },
  { command: 'BGREWRITEAOF', level: 'warning', operationType: 'BGREWRITEAOF', message: 'BGREWRITEAOF triggers background AOF rewrite — heavy I/O on disk' },
  { command: 'BGSAVE', level: 'warning', operationType: 'BGSAVE', message: 'BGSAVE forks the server for an RDB snapshot — copy-on-write spike' },
  {
    command: 'SAVE',
    level: 'warning',
    operationType: 'SAVE',
    message: 'SAVE blocks the server while persisting to disk',
    suggestions: ['Prefer BGSAVE for non-blocking persistence'],
  },
  { command: 'MIGRATE', level: 'warning', operationType: 'MIGRATE', message: 'MIGRATE moves a key to another instance and deletes it locally' },
  { command: 'WAIT', level: 'warning', operationType: 'WAIT', message: 'WAIT blocks until N replicas acknowledge — can hang the connection' },
  // Scripts and functions may call any command; the server refuses every write to the
  // read-only variants (EVAL_RO, FCALL_RO ...).
  // Their first argument is a script, a digest or a function name, never a key to show.
  {
    command: 'EVAL',
    level: 'warning',
    operationType: 'EVAL',
    message: 'EVAL runs a Lua script that can call any command, including ones that delete keys',
    target: noTarget,
  },
  {
    command: 'EVALSHA',
    level: 'warning',
    operationType: 'EVALSHA',
    message: 'EVALSHA runs a cached Lua script that can call any command, including ones that delete keys',
    target: noTarget,
  },
  {
    command: 'FCALL',
    level: 'warning',
    operationType: 'FCALL',
    message: 'FCALL runs a Redis function that can call any command, including ones that delete keys',
    target: noTarget,
  },
  { command: 'SCRIPT', subcommands: ['LOAD'], level: 'warning', operationType: 'SCRIPT LOAD', message: 'SCRIPT LOAD caches a Lua script that EVALSHA can run later' },
  {
    command: 'FUNCTION',
    subcommands: ['LOAD'],
    level: 'warning',
    operationType: 'FUNCTION LOAD',
    message: 'FUNCTION LOAD installs a library of Redis functions (REPLACE overwrites an existing one)',
  },
  // The FLUSH policy deletes every library before the dump's are installed.
  {
    command: 'FUNCTION',
    subcommands: ['RESTORE'],
    level: 'dangerous',
    operationType: 'FUNCTION RESTORE FLUSH',
    message: 'FUNCTION RESTORE with FLUSH removes ALL Redis functions before restoring the dump',
    condition: (t) => t.slice(3).some((word) => word.toUpperCase() === 'FLUSH'),
  },
  {
    command: 'FUNCTION',
    subcommands: ['RESTORE'],
    level: 'warning',
    operationType: 'FUNCTION RESTORE',
    message: 'FUNCTION RESTORE installs libraries from a dump and may replace the existing ones',
  },
  { command: 'FUNCTION', subcommands: ['DELETE'], level: 'warning', operationType: 'FUNCTION DELETE', message: 'FUNCTION DELETE removes a library and all its functions' },
  // A module is a shared library the server runs as its own code.
  {
    command: 'MODULE',
    subcommands: ['LOAD', 'LOADEX'],
    level: 'warning',
    operationType: 'MODULE LOAD',
    message: 'MODULE LOAD runs a shared library inside the server, which can do anything the server can',
  },
  { command: 'MODULE', subcommands: ['UNLOAD'], level: 'warning', operationType: 'MODULE UNLOAD', message: 'MODULE UNLOAD removes a module and the commands it provides' },
  // Commands that remove, move or expire keys.
  { command: 'DEL', level: 'warning', operationType: 'DEL', message: 'DEL permanently removes the keys and their values' },
  { command: 'UNLINK', level: 'warning', operationType: 'UNLINK', message: 'UNLINK permanently removes the keys and their values' },
  { command: 'GETDEL', level: 'warning', operationType: 'GETDEL', message: 'GETDEL removes the key after reading it' },
  { command: 'MOVE', level: 'warning', operationType: 'MOVE', message: 'MOVE moves the key to another logical database' },
  { command: 'LTRIM', level: 'warning', operationType: 'LTRIM', message: 'LTRIM with a start after its stop empties the list and deletes the key', condition: trimsEverything },
  {
    command: 'ZREMRANGEBYRANK',
    level: 'warning',
    operationType: 'ZREMRANGEBYRANK',
    message: 'ZREMRANGEBYRANK 0 -1 removes every member and deletes the key',
    condition: removesEveryRank,
  },
  {
    command: 'ZREMRANGEBYSCORE',
    level: 'warning',
    operationType: 'ZREMRANGEBYSCORE',
    message: 'ZREMRANGEBYSCORE -inf +inf removes every member and deletes the key',
    condition: removesEveryScore,
  },
  { command: 'ZREMRANGEBYLEX', level: 'warning', operationType: 'ZREMRANGEBYLEX', message: 'ZREMRANGEBYLEX - + removes every member and deletes the key', condition: removesEveryLex },
  { command: 'XTRIM', level: 'warning', operationType: 'XTRIM', message: 'XTRIM to MAXLEN 0 removes every entry of the stream', condition: trimsStreamToNothing },
  {
    command: 'EXPIRE',
    level: 'warning',
    operationType: 'EXPIRE',
    message: 'EXPIRE with a time of 0 or less deletes the key at once',
    condition: (t) => notAhead(t, 2),
  },
  {
    command: 'PEXPIRE',
    level: 'warning',
    operationType: 'PEXPIRE',
    message: 'PEXPIRE with a time of 0 or less deletes the key at once',
    condition: (t) => notAhead(t, 2),
  },
  {
    command: 'EXPIREAT',
    level: 'warning',
    operationType: 'EXPIREAT',
    message: 'EXPIREAT with a time in the past deletes the key at once',
    condition: (t, now) => t.length >= 3 && notInFuture(t[2], false, now),
  },
  {
    command: 'PEXPIREAT',
    level: 'warning',
    operationType: 'PEXPIREAT',
    message: 'PEXPIREAT with a time in the past deletes the key at once',
    condition: (t, now) => t.length >= 3 && notInFuture(t[2], true, now),
  },
  {
    command: 'SET',
    level: 'warning',
    operationType: 'SET',
    message: 'SET with an EXAT/PXAT time in the past deletes the key',
    condition: (t, now) => optionAtPast(t, 3, now),
  },
  {
    command: 'GETEX',
    level: 'warning',
    operationType: 'GETEX',
    message: 'GETEX with an EXAT/PXAT time in the past deletes the key after reading it',
    condition: (t, now) => optionAtPast(t, 2, now),
  },
  {
    command: 'COPY',
    level: 'warning',
    operationType: 'COPY',
    message: 'COPY with REPLACE overwrites the destination key if it already exists',
    condition: (t) => hasReplace(t, 3),
  },
  {
    command: 'RESTORE',
    level: 'warning',
    operationType: 'RESTORE',
    message: 'RESTORE with REPLACE overwrites the key if it already exists',
    condition: (t) => hasReplace(t, 4),
  },
  {
    command: 'RESTORE-ASKING',
    level: 'warning',
    operationType: 'RESTORE-ASKING',
    message: 'RESTORE-ASKING with REPLACE overwrites the key if it already exists',
    condition: (t) => hasReplace(t, 4),
  },
  // Commands that write their result into a destination key, replacing whatever it held
  // (and removing it when the result is empty), as RENAME does.
  destinationRule('SORT', 'SORT with STORE overwrites the destination key if it already exists', afterOption(['STORE']), (t) => optionAt(t, ['STORE']) >= 0),
  ...['SUNIONSTORE', 'SINTERSTORE', 'SDIFFSTORE', 'ZUNIONSTORE', 'ZINTERSTORE', 'ZDIFFSTORE', 'ZRANGESTORE', 'GEOSEARCHSTORE'].map((command) =>
    destinationRule(command, `${command} overwrites the destination key if it already exists`, (t) => t[1] ?? null),
  ),
  destinationRule('BITOP', 'BITOP overwrites the destination key if it already exists', (t) => t[2] ?? null),
  ...['GEORADIUS', 'GEORADIUSBYMEMBER'].map((command) =>
    destinationRule(
      command,
      `${command} with STORE or STOREDIST overwrites the destination key if it already exists`,
      afterOption(['STORE', 'STOREDIST']),
      (t) => optionAt(t, ['STORE', 'STOREDIST']) >= 0,
    ),
  ),
];

export function analyzeRedisCommand(line: string, nowMs: number = Date.now()): PageQueryAnalysis {
  const text = trimWhiteSpace(line);
  if (text === '' || text.startsWith('#') || text.startsWith('//')) return safeGrade('Redis');
  const tokens = tokenizeRedisLine(text);
  if (tokens.length === 0) return safeGrade('Redis');
  const command = tokens[0].toUpperCase();
  const sub = (tokens[1] ?? '').toUpperCase();
  for (const rule of REDIS_RULES) {
    if (rule.command !== command) continue;
    if (rule.subcommands && !rule.subcommands.includes(sub)) continue;
    if (rule.condition && !rule.condition(tokens, nowMs)) continue;
    return {
      riskLevel: rule.level,
      operationType: rule.operationType,
      message: rule.message,
      details: rule.details ?? null,
      requiresConfirmation: true,
      estimatedAffectedRows: rule.level === 'dangerous' ? 'ALL keys / matching state' : null,
      suggestions: rule.suggestions ? [...rule.suggestions] : [],
      targetTable: rule.target ? rule.target(tokens) : rule.subcommands ? null : (tokens[1] ?? null),
    };
  }
  return safeGrade('Redis');
}
