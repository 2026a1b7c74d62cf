// Statement checks in the page: the page's SQL rules (a copy of the back end's with
// its own texts), and the MongoDB and Redis rules that exist only here. None calls the back end;
// any text yields a grade.

import { lexPostgres, type SqlEngine, type SqlToken } from '../sql/engineStatements';
import { lexSqlite } from '../sql/sqliteLexer';
import { gradeStatementTokens, preparedName, RISK_RANK, targetTableOf, splitWordsAtUnicodeSpaces, type PreparedGrades, type RiskLevel } from './sqlRiskRules';

export { RISK_RANK, type RiskLevel };

export interface PageQueryAnalysis {
  riskLevel: RiskLevel;
  operationType: string;
  message: string | null;
  details: string | null;
  requiresConfirmation: boolean;
  estimatedAffectedRows: string | null;
  suggestions: string[];
  targetTable: string | null;
  statementCount?: number;
  dangerousStatementCount?: number;
}

function safeResult(operationType: string): PageQueryAnalysis {
  return {
    riskLevel: 'safe',
    operationType,
    message: null,
    details: null,
    requiresConfirmation: false,
    estimatedAffectedRows: null,
    suggestions: [],
    targetTable: null,
  };
}

/** Keeps the first grade of the strictly highest level; a blocked grade ends the scan. */
function strongest(grades: Iterable<PageQueryAnalysis>, start: PageQueryAnalysis): PageQueryAnalysis {
  let kept = start;
  for (const grade of grades) {
    if (grade.riskLevel === 'blocked') return grade;
    if (RISK_RANK[grade.riskLevel] > RISK_RANK[kept.riskLevel]) kept = grade;
  }
  return kept;
}

// -- SQL ------------------------------------------------------------------------------------

/**
 * The engine's readings of a statement, the one it was split by first: PostgreSQL's also with
 * standard_conforming_strings off (a session may have turned it off), both engines' when the
 * engine is not known.
 */
function readingsOf(statement: string, engine?: SqlEngine): SqlToken[][] {
  if (engine === 'postgresql') return [lexPostgres(statement), lexPostgres(statement, false)];
  if (engine === 'sqlite') return [lexSqlite(statement)];
  return [lexPostgres(statement), lexPostgres(statement, false), lexSqlite(statement)];
}

/** The pieces between the ";" tokens a reading finds outside parentheses. */
function segmentsOf(tokens: SqlToken[]): SqlToken[][] {
  const segments: SqlToken[][] = [];
  let depth = 0;
  let start = 0;
  tokens.forEach((token, i) => {
    if (token.kind !== 'other') return;
    if (token.text === '(') depth++;
    else if (token.text === ')') depth = Math.max(0, depth - 1);
    else if (token.text === ';' && depth === 0) {
      if (i > start) segments.push(tokens.slice(start, i));
      start = i + 1;
    }
  });
  if (start < tokens.length || start === 0) segments.push(tokens.slice(start));
  return segments;
}

/** The table a statement names after FROM, UPDATE, TABLE, INTO or TRUNCATE (quotes removed), read by PostgreSQL's tokens. */
export function extractTargetTable(text: string): string | null {
  return targetTableOf(
    lexPostgres(text).filter((token) => token.kind !== 'comment'),
    text,
  );
}

function gradeOne(statement: string, engine: SqlEngine | undefined, prepared: PreparedGrades): PageQueryAnalysis {
  let kept: PageQueryAnalysis | null = null;
  const consider = (tokens: SqlToken[]) => {
    const grade = gradeStatementTokens(tokens, statement, prepared);
    if (kept === null || RISK_RANK[grade.riskLevel] > RISK_RANK[kept.riskLevel]) kept = grade;
  };
  // Outside the reading the statement was split by, a ";" ends a statement of its own.
  const considerReading = (tokens: SqlToken[], segmented: boolean) => {
    for (const segment of segmented ? segmentsOf(tokens) : [tokens]) consider(segment);
  };
  const readings = readingsOf(statement, engine);
  readings.forEach((tokens, r) => {
    considerReading(tokens, r > 0);
    const split = splitWordsAtUnicodeSpaces(tokens);
    if (split) considerReading(split, r > 0);
  });
  const grade = kept ?? safeResult('SELECT');
  if (grade.riskLevel !== 'safe') return grade;
  // Safe statements are named by their first word.
  const first = readings[0].find((token) => token.kind !== 'comment');
  const word = first?.kind === 'word' ? first.text : '';
  return safeResult(word === 'INSERT' ? 'INSERT' : word === 'CREATE' ? 'CREATE' : 'SELECT');
}

/** One statement; with the connection's engine, it is read by that engine's tokens, else by both engines' (the graver wins). */
export function analyzeSqlStatement(statement: string, engine?: SqlEngine): PageQueryAnalysis {
  return gradeOne(statement, engine, new Map());
}

/** Statements of one text, as `splitSqlStatements` gives them for the same engine. */
export function analyzeSqlStatements(statements: string[], engine?: SqlEngine): PageQueryAnalysis {
  const n = statements.length;
  if (n === 0) return safeResult('SELECT');
  let kept = safeResult('SELECT');
  let needingConfirmation = 0;
  const prepared: PreparedGrades = new Map();
  for (const statement of statements) {
    const grade = gradeOne(statement, engine, prepared);
    const name = preparedName(readingsOf(statement, engine)[0]);
    if (name !== null) prepared.set(name, grade);
    if (grade.riskLevel === 'blocked') return { ...grade, statementCount: n, dangerousStatementCount: n };
    if (grade.requiresConfirmation) needingConfirmation++;
    if (RISK_RANK[grade.riskLevel] > RISK_RANK[kept.riskLevel]) kept = grade;
  }
  if (n > 1 && needingConfirmation > 0) return { ...kept, statementCount: n, dangerousStatementCount: needingConfirmation };
  return kept;
}

// -- MongoDB --------------------------------------------------------------------------------

/** Drops "//" and "/* *\/" comments outside quoted text (line feeds of line comments kept). */
export function stripScriptComments(text: string): string {
  let out = '';
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < n && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      j = Math.min(j + 1, n);
      out += text.slice(i, j);
      i = j;
    } else if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i + 2);
      i = end < 0 ? n : end; // the line feed itself is kept
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const IDENT = '[A-Za-z_$][\\w$]*';
const COLLECTION_METHOD_CALL = new RegExp(`\\bdb\\.(?:getSiblingDB\\s*\\([^)]*\\)\\.)?(${IDENT})\\.${IDENT}\\s*\\(`);
const DB_CALL = new RegExp(`\\bdb\\.(${IDENT})\\s*\\(`);

// db.getCollection("<name>"): the name is one JSON string and may hold any character.
const GET_COLLECTION_CALL = /\bdb\.getCollection\s*\(\s*("(?:[^"\\]|\\.)*")\s*\)\s*\.\s*[A-Za-z_$][\w$]*\s*\(/;

export function detectMongoCollection(text: string): string | null {
  const named = GET_COLLECTION_CALL.exec(text);
  if (named) {
    try {
      return JSON.parse(named[1]) as string;
    } catch {
      /* fall through to the plain forms */
    }
  }
  return COLLECTION_METHOD_CALL.exec(text)?.[1] ?? DB_CALL.exec(text)?.[1] ?? null;
}

/** Whether the first `.method(` call's argument is an empty object literal `{}`. */
export function hasEmptyFilterArgument(text: string, method: string): boolean {
  const call = new RegExp(`\\.${method.replace(/[$]/g, '\\$')}\\s*\\(`).exec(text);
  if (!call) return false;
  let i = call.index + call[0].length;
  while (i < text.length && /\s/.test(text[i])) i++;
  if (text[i] !== '{') return false;
  const open = i;
  let depth = 0;
  for (; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      i++;
      while (i < text.length && text[i] !== c) i += text[i] === '\\' ? 2 : 1;
      continue;
    }
    if (c === '{') depth++;
    else if (c === '}') {
      depth--;
      if (depth === 0) return text.slice(open + 1, i).trim() === '';
    }
  }
  return false;
}

interface MongoRule {
  pattern: RegExp;
  level: RiskLevel;
  operationType: string;
  message: string;
  details?: string;
  suggestions?: string[];
  emptyFilter?: { method: string; message: string };
}

const MONGO_RULES: MongoRule[] = [
  {
    pattern: /\bdb\.dropDatabase\s*\(/,
    level: 'blocked',
    operationType: 'dropDatabase()',
    message: 'Dropping the entire database is not allowed without explicit confirmation',
    details: 'This deletes EVERY collection and document in the active database. Irreversible without a backup.',
    suggestions: ['Use a dedicated administration tool, or drop individual collections first'],
  },
  {
    pattern: /\.drop\s*\(\s*\)/,
    level: 'dangerous',
    operationType: 'drop()',
    message: 'This will permanently delete the collection and ALL its documents',
    suggestions: ['Use deleteMany with a precise filter if you only need to remove specific documents'],
  },
  {
    pattern: /\.deleteMany\s*\(/,
    level: 'warning',
    operationType: 'deleteMany',
    message: 'deleteMany will remove all documents matching the filter',
    suggestions: ['Double-check the filter — empty `{}` matches the entire collection'],
    emptyFilter: { method: 'deleteMany', message: 'deleteMany({}) will remove EVERY document in the collection' },
  },
  {
    pattern: /\.remove\s*\(/,
    level: 'warning',
    operationType: 'remove',
    message: 'remove() is deprecated and may delete multiple documents',
    suggestions: ['Prefer deleteOne / deleteMany for clearer semantics'],
    emptyFilter: { method: 'remove', message: 'remove({}) will delete EVERY document in the collection' },
  },
  {
    pattern: /\.updateMany\s*\(/,
    level: 'warning',
    operationType: 'updateMany',
    message: 'updateMany will modify all documents matching the filter',
    emptyFilter: { method: 'updateMany', message: 'updateMany({}, ...) will modify EVERY document in the collection' },
  },
  {
    pattern: /\.replaceOne\s*\(/,
    level: 'warning',
    operationType: 'replaceOne',
    message: 'replaceOne will overwrite the entire document (only `_id` is preserved)',
    suggestions: ['Use updateOne with `$set` if you only need to change specific fields'],
  },
  {
    pattern: /\$out"?\s*:/,
    level: 'dangerous',
    operationType: '$out',
    message: 'Aggregation $out replaces the target collection in full',
    details: 'Existing documents in the destination collection are dropped before the result is written.',
  },
  { pattern: /\$merge"?\s*:/, level: 'warning', operationType: '$merge', message: 'Aggregation $merge writes to a target collection (insert/update/replace)' },
  {
    pattern: /\.dropIndexes?\s*\(/,
    level: 'warning',
    operationType: 'dropIndex',
    message: 'This will remove an index from the collection',
    details: 'Index drops can severely degrade query performance until rebuilt.',
  },
  { pattern: /\bdb\.runCommand\s*\(\s*\{\s*drop\s*:/, level: 'dangerous', operationType: 'runCommand drop', message: 'runCommand({drop:...}) drops the target collection' },
  {
    pattern: /\bdb\.runCommand\s*\(\s*\{\s*dropDatabase\s*:/,
    level: 'blocked',
    operationType: 'runCommand dropDatabase',
    message: 'runCommand({dropDatabase:1}) drops the entire database',
  },
  { pattern: /\.deleteOne\s*\(/, level: 'warning', operationType: 'deleteOne', message: 'deleteOne removes the first document matching the filter' },
];

const MONGO_MASS_OPERATIONS = ['deleteMany', 'updateMany', 'drop', 'dropDatabase', '$out', 'remove'];

export function analyzeMongoScript(script: string): PageQueryAnalysis {
  const text = stripScriptComments(script).trim();
  if (text === '') return safeResult('MongoDB');
  const collection = detectMongoCollection(text);
  for (const rule of MONGO_RULES) {
    if (!rule.pattern.test(text)) continue;
    let level = rule.level;
    let message = rule.message;
    if (rule.emptyFilter && hasEmptyFilterArgument(text, rule.emptyFilter.method)) {
      level = 'dangerous';
      message = rule.emptyFilter.message;
    }
    const massive = level === 'dangerous' && MONGO_MASS_OPERATIONS.some((op) => rule.operationType.includes(op));
    return {
      riskLevel: level,
      operationType: rule.operationType,
      message: collection !== null ? `${message} on "${collection}"` : message,
      details: rule.details ?? null,
      requiresConfirmation: true,
      estimatedAffectedRows: massive ? 'ALL matching documents' : null,
      suggestions: rule.suggestions ? [...rule.suggestions] : [],
      targetTable: collection,
    };
  }
  return safeResult('MongoDB');
}

export function analyzeMongoScripts(scripts: string[]): PageQueryAnalysis {
  return strongest(scripts.map(analyzeMongoScript), safeResult('MongoDB'));
}

// -- Redis ----------------------------------------------------------------------------------

interface RedisRule {
  command: string;
  subcommands?: string[];
  level: RiskLevel;
  operationType: string;
  message: string;
  details?: string;
  suggestions?: string[];
}

const REDIS_RULES: RedisRule[] = [
  {
    command: 'SHUTDOWN',
    level: 'blocked',
    operationType: 'SHUTDOWN',
    message: 'SHUTDOWN takes the Redis server offline',
    details: 'No persistence guarantees if NOSAVE is used. The server will stop accepting connections.',
    suggestions: ['Use a server administration tool — never run from the query editor'],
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
    subcommands: ['SEGFAULT', 'SLEEP', 'RELOAD', 'LOADAOF', 'PANIC', 'JMAP', 'CHANGE-REPL-ID'],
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
    subcommands: ['RESET', 'FAILOVER', 'FORGET'],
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
    command: 'CLIENT',
    subcommands: ['KILL', 'PAUSE', 'NO-EVICT'],
    level: 'warning',
    operationType: 'CLIENT admin',
    message: 'CLIENT admin commands disconnect or stall other clients',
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
];

const escapeRegExp = (text: string): string => text.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&');
const subcommandPatterns = new Map<RedisRule, RegExp>(
  REDIS_RULES.filter((r) => r.subcommands).map((r) => [r, new RegExp(`^(?:${(r.subcommands as string[]).map(escapeRegExp).join('|')})(?![\\w-])`, 'i')]),
);

export function analyzeRedisCommand(line: string): PageQueryAnalysis {
  const text = line.trim();
  if (text === '' || text.startsWith('#')) return safeResult('Redis');
  const words = text.split(/\s+/);
  const command = words[0].toUpperCase();
  const target = words[1] ?? null;
  const rest = text.slice(words[0].length).trim();
  for (const rule of REDIS_RULES) {
    if (rule.command !== command) continue;
    const sub = subcommandPatterns.get(rule);
    if (sub && !sub.test(rest)) continue;
    return {
      riskLevel: rule.level,
      operationType: rule.operationType,
      message: rule.message,
      details: rule.details ?? null,
      requiresConfirmation: true,
      estimatedAffectedRows: rule.level === 'dangerous' ? 'ALL keys / matching state' : null,
      suggestions: rule.suggestions ? [...rule.suggestions] : [],
      targetTable: target,
    };
  }
  return safeResult('Redis');
}

export function analyzeRedisScript(script: string): PageQueryAnalysis {
  return strongest(script.split('\n').map(analyzeRedisCommand), safeResult('Redis'));
}

export function analyzeRedisScripts(scripts: string[]): PageQueryAnalysis {
  return strongest(scripts.map(analyzeRedisScript), safeResult('Redis'));
}
