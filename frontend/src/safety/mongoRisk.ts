// The page's MongoDB rules. A statement is read for its shape (the collection, the method and
// its arguments) from the compact text: comments and the blanks outside quoted text left out,
// so `db["t"].drop()`, `db.getCollection("t") . drop ()` and `db.t.drop()` grade alike, and a
// bare document is a database command named by its first key. The back end grades every text
// again by the same table.

import type { PageQueryAnalysis, RiskLevel } from './queryAnalysis';
import { safeGrade } from './sqlRiskRules';

const LEVEL_RANK: Record<RiskLevel, number> = { safe: 0, warning: 1, dangerous: 2, blocked: 3 };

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
  // A database method (db.runCommand(...), db.adminCommand(...)) names no collection.
  return COLLECTION_METHOD_CALL.exec(text)?.[1] ?? null;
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

/** The text without comments and without the white space outside quoted text. */
export function compactMongoText(text: string): string {
  const stripped = stripScriptComments(text);
  let out = '';
  for (let i = 0; i < stripped.length; ) {
    const c = stripped[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < stripped.length && stripped[j] !== c) j += stripped[j] === '\\' ? 2 : 1;
      j = Math.min(j + 1, stripped.length);
      out += stripped.slice(i, j);
      i = j;
      continue;
    }
    const ch = String.fromCodePoint(stripped.codePointAt(i) as number);
    if (!/\p{White_Space}/u.test(ch)) out += ch;
    i += ch.length;
  }
  return out;
}

interface Grade {
  level: RiskLevel;
  operationType: string;
  message: string;
  details?: string;
  suggestion?: string;
}

const DROP_DATABASE: Grade = {
  level: 'blocked',
  operationType: 'dropDatabase()',
  message: 'Dropping the entire database is not allowed without explicit confirmation',
  details: 'This deletes EVERY collection and document in the active database. Irreversible without a backup.',
  suggestion: 'Use a dedicated administration tool, or drop individual collections first',
};
const DROP: Grade = {
  level: 'dangerous',
  operationType: 'drop()',
  message: 'This will permanently delete the collection and ALL its documents',
  suggestion: 'Use deleteMany with a precise filter if you only need to remove specific documents',
};
const DELETE_MANY_SUGGESTION = 'Double-check the filter — empty `{}` matches the entire collection';
const deleteMany = (all: boolean): Grade =>
  all
    ? { level: 'dangerous', operationType: 'deleteMany', message: 'deleteMany({}) will remove EVERY document in the collection', suggestion: DELETE_MANY_SUGGESTION }
    : { level: 'warning', operationType: 'deleteMany', message: 'deleteMany will remove all documents matching the filter', suggestion: DELETE_MANY_SUGGESTION };
const REMOVE_SUGGESTION = 'Prefer deleteOne / deleteMany for clearer semantics';
const remove = (all: boolean): Grade =>
  all
    ? { level: 'dangerous', operationType: 'remove', message: 'remove({}) will delete EVERY document in the collection', suggestion: REMOVE_SUGGESTION }
    : { level: 'warning', operationType: 'remove', message: 'remove() is deprecated and may delete multiple documents', suggestion: REMOVE_SUGGESTION };
const updateMany = (all: boolean): Grade =>
  all
    ? { level: 'dangerous', operationType: 'updateMany', message: 'updateMany({}, ...) will modify EVERY document in the collection' }
    : { level: 'warning', operationType: 'updateMany', message: 'updateMany will modify all documents matching the filter' };
const REPLACE_ONE: Grade = {
  level: 'warning',
  operationType: 'replaceOne',
  message: 'replaceOne will overwrite the entire document (only `_id` is preserved)',
  suggestion: 'Use updateOne with `$set` if you only need to change specific fields',
};
const DELETE_ONE: Grade = { level: 'warning', operationType: 'deleteOne', message: 'deleteOne removes the first document matching the filter' };
const DROP_INDEX: Grade = {
  level: 'warning',
  operationType: 'dropIndex',
  message: 'This will remove an index from the collection',
  details: 'Index drops can severely degrade query performance until rebuilt.',
};
const OUT_STAGE: Grade = {
  level: 'dangerous',
  operationType: '$out',
  message: 'Aggregation $out replaces the target collection in full',
  details: 'Existing documents in the destination collection are dropped before the result is written.',
};
const MERGE_STAGE: Grade = { level: 'warning', operationType: '$merge', message: 'Aggregation $merge writes to a target collection (insert/update/replace)' };

const READING_COMMANDS = new Set(
  [
    'find', 'aggregate', 'count', 'distinct', 'listCollections', 'listIndexes', 'listDatabases', 'dbStats',
    'collStats', 'dataSize', 'ping', 'hello', 'isMaster', 'buildInfo', 'serverStatus', 'connectionStatus',
    'hostInfo', 'getParameter', 'getCmdLineOpts', 'listCommands', 'whatsmyuri', 'getLog', 'currentOp',
    'usersInfo', 'rolesInfo', 'getMore', 'insert', 'create', 'createIndexes', 'explain', 'validate',
    'replSetGetStatus', 'replSetGetConfig', 'top', 'lockInfo', 'connPoolStats', 'shardConnPoolStats', 'dbHash',
    'features', 'getDefaultRWConcern',
  ].map((name) => name.toLowerCase()),
);

/**
 * What a command document says beyond its name, where that decides between reading and
 * changing: {profile: -1} only reads the profiler's level, and validate repairs only when asked.
 */
interface CommandOptions {
  firstValue: string;
  repairs: boolean;
  /** A delete statement with an empty filter and limit 0: it removes every document. */
  deletesEvery: boolean;
  /** An update statement with an empty filter and multi: it modifies every document. */
  updatesEvery: boolean;
  /** A true dropTarget: the rename drops the collection it renames onto. */
  dropsTarget: boolean;
  /** An out naming a collection, or {replace: ...}: mapReduce replaces that collection whole. */
  replacesTarget: boolean;
  /** An index with expireAfterSeconds: the server deletes the documents its dates put that long past. */
  expires: boolean;
}

/** Where the value starting at `i` ends: at the "," or closing bracket after it, outside quotes and brackets. */
function valueEnd(c: string, i: number): number {
  let depth = 0;
  for (; i < c.length; i++) {
    const ch = c[i];
    if (ch === '"' || ch === "'" || ch === '`') {
      const quoted = readQuoted(c, i);
      if (!quoted) return c.length;
      i = quoted[1] - 1;
    } else if (ch === '{' || ch === '[' || ch === '(') {
      depth++;
    } else if (ch === '}' || ch === ']' || ch === ')') {
      if (depth === 0) return i;
      depth--;
    } else if (ch === ',' && depth === 0) {
      return i;
    }
  }
  return c.length;
}

/** The top-level keys of a compact document and their values' texts, in order (a repeated key kept each time). */
function documentEntries(c: string): [string, string][] {
  const entries: [string, string][] = [];
  if (!c.startsWith('{')) return entries;
  for (let i = 1; i < c.length && c[i] !== '}'; ) {
    const key = readKey(c, i);
    if (!key) break;
    const end = valueEnd(c, key[1]);
    entries.push([key[0], c.slice(key[1], end)]);
    i = c[end] === ',' ? end + 1 : end;
  }
  return entries;
}

/** The items of a compact array. */
function arrayItems(c: string): string[] {
  const items: string[] = [];
  if (!c.startsWith('[')) return items;
  for (let i = 1; i < c.length && c[i] !== ']'; ) {
    const end = valueEnd(c, i);
    if (end === i) break;
    items.push(c.slice(i, end));
    i = c[end] === ',' ? end + 1 : end;
  }
  return items;
}

/** A number as written, or inside NumberInt(...) and its kin; null when the text is no number. */
function writtenNumber(value: string): number | null {
  const inner = /^(?:NumberInt|NumberLong|NumberDecimal|Int32|Long|Double|Decimal128)\((.*)\)$/.exec(value)?.[1] ?? value;
  const plain = inner.replace(/^(["'])(.*)\1$/, '$2');
  if (!/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(plain)) return null;
  return Number(plain);
}

/** The top-level entries of a compact document, or null when the text is not one whole document. */
function wholeDocumentEntries(c: string): [string, string][] | null {
  if (!c.startsWith('{')) return null;
  const entries: [string, string][] = [];
  let i = 1;
  while (i < c.length && c[i] !== '}') {
    const key = readKey(c, i);
    if (!key) return null;
    const end = valueEnd(c, key[1]);
    if (end === key[1] || end >= c.length) return null;
    entries.push([key[0], c.slice(key[1], end)]);
    i = c[end] === ',' ? end + 1 : end;
  }
  return i + 1 === c.length ? entries : null;
}

/** The items of a compact array, or null when the text is not one whole array. */
function wholeArrayItems(c: string): string[] | null {
  if (!c.startsWith('[')) return null;
  const items: string[] = [];
  let i = 1;
  while (i < c.length && c[i] !== ']') {
    const end = valueEnd(c, i);
    if (end === i || end >= c.length) return null;
    items.push(c.slice(i, end));
    i = c[end] === ',' ? end + 1 : end;
  }
  return i + 1 === c.length ? items : null;
}

const MAX_NESTING = 100;

/** A constant that an $expr or $exists reads as true: true, or a number other than 0. Any other value may restrict. */
const constantTrue = (value: string): boolean => value === 'true' || (!/^["'`]/.test(value) && (writtenNumber(value) ?? 0) !== 0);

/** A constant that an $expr reads as false: false, or a number written as 0. */
const constantFalse = (value: string): boolean => value === 'false' || (!/^["'`]/.test(value) && writtenNumber(value) === 0);

/**
 * Whether a filter (a compact text) matches no document: one of its conditions holds for none.
 * {$expr: false} holds for no document, nor does {_id: {$exists: false}}; an $and holding such
 * a filter, an $or of only such filters and a $nor holding a filter that matches every document
 * match none either.
 */
function filterMatchesNone(c: string, depth = 0): boolean {
  if (depth > MAX_NESTING) return false;
  const entries = wholeDocumentEntries(c);
  if (!entries) return false;
  return [...new Map(entries)].some(([key, value]) => {
    if (key === '$expr') return constantFalse(value);
    if (key === '_id') {
      const condition = wholeDocumentEntries(value);
      return condition !== null && condition.length === 1 && condition[0][0] === '$exists' && condition[0][1] === 'false';
    }
    if (key !== '$and' && key !== '$or' && key !== '$nor') return false;
    const items = wholeArrayItems(value);
    if (!items || items.length === 0) return false;
    if (key === '$nor') return items.some((item) => filterMatchesEvery(item, depth + 2));
    const none = items.map((item) => filterMatchesNone(item, depth + 2));
    return key === '$and' ? none.some(Boolean) : none.every(Boolean);
  });
}

/**
 * Whether a filter (a compact text) matches every document: each of its conditions restricts
 * nothing. $comment only annotates the query; {$expr: true} holds for every document, and so
 * does {_id: {$exists: true}}, as every document has an _id; an $and holds only such filters;
 * an $or holds one; a $nor holds only filters that match no document. An empty $and, $or or
 * $nor is refused by the server, and so restricts, as does a filter nested deeper than the back
 * end reads.
 */
function filterMatchesEvery(c: string, depth = 0): boolean {
  if (depth > MAX_NESTING) return false;
  const entries = wholeDocumentEntries(c);
  if (!entries) return false;
  // A key written twice holds its last value, as the back end's JSON reader keeps it.
  return [...new Map(entries)].every(([key, value]) => {
    if (key === '$comment') return true;
    if (key === '$expr') return constantTrue(value);
    if (key === '_id') {
      const condition = wholeDocumentEntries(value);
      return condition !== null && condition.length === 1 && condition[0][0] === '$exists' && constantTrue(condition[0][1]);
    }
    if (key !== '$and' && key !== '$or' && key !== '$nor') return false;
    const items = wholeArrayItems(value);
    if (!items || items.length === 0) return false;
    if (key === '$nor') return items.every((item) => filterMatchesNone(item, depth + 2));
    const matches = items.map((item) => filterMatchesEvery(item, depth + 2));
    return key === '$and' ? matches.every(Boolean) : matches.some(Boolean);
  });
}

// A statement without a filter (the server refuses one) reads as matching everything: the graver reading.
const matchesEvery = (entries: [string, string][]): boolean =>
  entries.every(([key, value]) => key !== 'q' || filterMatchesEvery(value));

// Each statement's keys as the back end's JSON reader keeps them: a key written twice holds
// its last value ({q: {a: 1}, limit: 0, q: {}} is sent with the empty filter).
function statementsOf(c: string, key: string): [string, string][][] {
  return documentEntries(c)
    .filter(([name]) => name === key)
    .flatMap(([, value]) => arrayItems(value).map((item) => [...new Map(documentEntries(item))]));
}

function compactOptions(c: string, valueAt: number): CommandOptions {
  let end = valueAt;
  while (end < c.length && /[\w$.+-]/.test(c[end])) end++;
  const repairs = ['repair:true', '"repair":true', "'repair':true"].some((form) => c.includes(form));
  // A statement without a limit reads as one without bound.
  const deletesEvery = statementsOf(c, 'deletes').some(
    (statement) => matchesEvery(statement) && statement.every(([key, value]) => key !== 'limit' || writtenNumber(value) === 0),
  );
  const updatesEvery = statementsOf(c, 'updates').some(
    (statement) =>
      matchesEvery(statement) &&
      statement.some(([key, value]) => key === 'multi' && (value === 'true' || (writtenNumber(value) ?? 0) !== 0)),
  );
  const truthy = (value: string) => value === 'true' || (writtenNumber(value) ?? 0) !== 0;
  // A bulkWrite's op of either kind, with a filter that restricts nothing (or none, which the
  // server refuses: the graver reading) and multi.
  const ops = statementsOf(c, 'ops');
  const bulkTouchesEvery = (kind: string) =>
    ops.some(
      (op) =>
        op.some(([key]) => key === kind) &&
        op.every(([key, value]) => key !== 'filter' || filterMatchesEvery(value)) &&
        op.some(([key, value]) => key === 'multi' && truthy(value)),
    );
  const entries = documentEntries(c);
  const dropsTarget = entries.some(([key, value]) => key === 'dropTarget' && truthy(value));
  const replacesTarget = entries.some(
    ([key, value]) => key === 'out' && (/^["'`]/.test(value) || documentEntries(value).some(([inner]) => inner === 'replace')),
  );
  const expires = entries.some(
    ([key, value]) => key === 'indexes' && arrayItems(value).some((index) => documentEntries(index).some(([option]) => option === 'expireAfterSeconds')),
  );
  return {
    firstValue: c.slice(valueAt, end),
    repairs,
    deletesEvery: deletesEvery || bulkTouchesEvery('delete'),
    updatesEvery: updatesEvery || bulkTouchesEvery('update'),
    dropsTarget,
    replacesTarget,
    expires,
  };
}

/** A database command by its name (its document's first key), without regard to case. */
function commandGrade(name: string, options: CommandOptions): Grade | null {
  if (name.toLowerCase() === 'profile' && (options.firstValue === '-1' || options.firstValue === '-1.0')) return null;
  if (name.toLowerCase() === 'validate' && options.repairs)
    return { level: 'warning', operationType: 'runCommand validate', message: 'runCommand({validate:..., repair:true}) repairs the collection and may remove documents' };
  switch (name.toLowerCase()) {
    case 'dropdatabase':
      return { level: 'blocked', operationType: 'runCommand dropDatabase', message: 'runCommand({dropDatabase:1}) drops the entire database' };
    case 'drop':
      return { level: 'dangerous', operationType: 'runCommand drop', message: 'runCommand({drop:...}) drops the target collection' };
    case 'delete':
      return options.deletesEvery
        ? {
            level: 'dangerous',
            operationType: 'runCommand delete',
            message: 'runCommand({delete:...}) with an empty filter and limit 0 removes EVERY document in the collection',
            suggestion: DELETE_MANY_SUGGESTION,
          }
        : { level: 'warning', operationType: 'runCommand delete', message: 'runCommand({delete:...}) removes the documents its delete statements match' };
    // The command forms of the writes the shell methods above are graded for.
    case 'update':
      return options.updatesEvery
        ? {
            level: 'dangerous',
            operationType: 'runCommand update',
            message: 'runCommand({update:...}) with an empty filter and multi: true modifies EVERY document in the collection',
          }
        : { level: 'warning', operationType: 'runCommand update', message: 'runCommand({update:...}) modifies the documents its update statements match' };
    case 'findandmodify':
      return { level: 'warning', operationType: 'runCommand findAndModify', message: 'runCommand({findAndModify:...}) updates, replaces or removes a document' };
    case 'dropindexes':
      return { level: 'warning', operationType: 'runCommand dropIndexes', message: 'runCommand({dropIndexes:...}) removes indexes' };
    case 'renamecollection':
      return options.dropsTarget
        ? {
            level: 'dangerous',
            operationType: 'runCommand renameCollection',
            message: 'runCommand({renameCollection:..., dropTarget: true}) drops the target collection and ALL its documents',
          }
        : {
            level: 'warning',
            operationType: 'runCommand renameCollection',
            message: 'runCommand({renameCollection:...}) renames a collection and may drop the target',
          };
    // Its out, a collection's name or {replace: ...}, drops what that collection held and puts
    // the results in its place, as an aggregation's $out does.
    case 'mapreduce':
      if (options.replacesTarget)
        return {
          level: 'dangerous',
          operationType: 'runCommand mapReduce',
          message: 'runCommand({mapReduce:..., out: ...}) replaces the output collection in full',
          details: 'Existing documents in the output collection are dropped before the results are written.',
        };
      break;
    // Its ops are the delete and update commands' statements, for any collection.
    case 'bulkwrite':
      if (options.deletesEvery || options.updatesEvery)
        return {
          level: 'dangerous',
          operationType: 'runCommand bulkWrite',
          message: options.deletesEvery
            ? 'runCommand({bulkWrite:...}) with a delete of an empty filter and multi: true removes EVERY document in the collection'
            : 'runCommand({bulkWrite:...}) with an update of an empty filter and multi: true modifies EVERY document in the collection',
          suggestion: DELETE_MANY_SUGGESTION,
        };
      break;
    // The server deletes, from then on, every document whose date in a TTL index's field lies
    // that long in the past: with 0, those dated before now.
    case 'createindexes':
      if (options.expires)
        return {
          level: 'warning',
          operationType: 'runCommand createIndexes',
          message: 'runCommand({createIndexes:...}) with expireAfterSeconds makes the server delete documents',
          details:
            'Every document whose date in the index\'s field lies more than expireAfterSeconds in the past is removed, within a minute of the index being built, and so is every later one as it ages.',
        };
      break;
  }
  // Any other command is a warning unless it is known to only read (or, like insertOne and
  // createCollection, to only add): mapReduce merging into its out, applyOps, convertToCapped
  // and many more change or remove data under names of their own.
  return READING_COMMANDS.has(name.toLowerCase())
    ? null
    : { level: 'warning', operationType: 'runCommand', message: `runCommand({${name}:...}) runs a database command that may change data or settings` };
}

const graver = (first: Grade | null, second: Grade | null): Grade | null =>
  second && (!first || LEVEL_RANK[second.level] > LEVEL_RANK[first.level]) ? second : first;

// -- reading the compact text -----------------------------------------------------------------

/** Quoted text at `i` (its quote character): the value and the index after it. */
function readQuoted(c: string, i: number): [string, number] | null {
  const quote = c[i];
  if (quote !== '"' && quote !== "'" && quote !== '`') return null;
  let value = '';
  const escapes: Record<string, string> = { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f' };
  for (let j = i + 1; j < c.length; j++) {
    const ch = c[j];
    if (ch === quote) return [value, j + 1];
    if (ch !== '\\' || j + 1 >= c.length) {
      value += ch;
      continue;
    }
    const next = c[++j];
    if (next === 'u' && /^[0-9a-fA-F]{4}$/.test(c.slice(j + 1, j + 5))) {
      const cp = parseInt(c.slice(j + 1, j + 5), 16);
      value += cp < 0x80 ? String.fromCharCode(cp) : '?'; // only ASCII matters for names and keys
      j += 4;
    } else {
      value += escapes[next] ?? next;
    }
  }
  return null;
}

const NAME_CHAR = /[A-Za-z0-9_$]/;

/** A key written as a name or as quoted text and followed by ":": the key and the index after ":". */
function readKey(c: string, i: number): [string, number] | null {
  let key: string;
  let end: number;
  const quoted = readQuoted(c, i);
  if (quoted) {
    [key, end] = quoted;
  } else {
    end = i;
    while (end < c.length && NAME_CHAR.test(c[end])) end++;
    if (end === i) return null;
    key = c.slice(i, end);
  }
  return c[end] === ':' ? [key, end + 1] : null;
}

/** "$out" and "$merge" keys anywhere (keys only: a value that reads "$out" is data). */
function stageGrade(c: string): Grade | null {
  let found: Grade | null = null;
  for (let i = 0; i < c.length; ) {
    const key = readKey(c, i);
    if (key) {
      if (key[0] === '$out') return OUT_STAGE;
      if (key[0] === '$merge') found = found ?? MERGE_STAGE;
      i = key[1];
      continue;
    }
    const quoted = readQuoted(c, i);
    if (quoted) {
      i = quoted[1];
      continue;
    }
    const start = i;
    while (i < c.length && NAME_CHAR.test(c[i])) i++;
    if (i === start) i++;
  }
  return found;
}

/** `text` starts right after "(": the top-level arguments (trimmed, non-empty) and the index after ")". */
function splitCallArgs(text: string, from: number): [string[], number] | null {
  const args: string[] = [];
  let depth = 1;
  let start = from;
  for (let i = from; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
      if (i >= text.length) return null;
    } else if (c === '(' || c === '[' || c === '{') {
      depth++;
    } else if (c === ')' || c === ']' || c === '}') {
      if (depth === 1) {
        const last = text.slice(start, i).trim();
        if (last) args.push(last);
        return [args, i + 1];
      }
      depth--;
    } else if (c === ',' && depth === 1) {
      const arg = text.slice(start, i).trim();
      if (arg) args.push(arg);
      start = i + 1;
    }
  }
  return null;
}

interface Shape {
  document: boolean;
  databaseMethod: boolean;
  method: string;
  args: string[];
}

function readShape(c: string): Shape | null {
  if (c.startsWith('{')) return { document: true, databaseMethod: false, method: '', args: [c] };
  if (!c.startsWith('db')) return null;
  let pos = 2;
  const call = (open: number): string[] | null => {
    const split = splitCallArgs(c, open + 1);
    if (!split) return null;
    pos = split[1];
    return split[0];
  };
  for (;;) {
    if (pos >= c.length) return null;
    if (c[pos] === '[') {
      const name = readQuoted(c, pos + 1);
      if (!name || c[name[1]] !== ']') return null;
      pos = name[1] + 1;
      break; // a collection; its method follows
    }
    if (c[pos] !== '.') return null;
    // Segments up to the first call: "db.a.b.drop(" is collection "a.b", method "drop".
    const open = c.indexOf('(', pos);
    if (open < 0) return null;
    const path = c.slice(pos + 1, open);
    const lastDot = path.lastIndexOf('.');
    if (lastDot >= 0) {
      const args = call(open);
      return args ? { document: false, databaseMethod: false, method: path.slice(lastDot + 1), args } : null;
    }
    const args = call(open);
    if (!args) return null;
    if (path === 'getSiblingDB' || path === 'getDB') continue; // still a database
    if (path === 'getCollection') break; // a collection; its method follows
    return { document: false, databaseMethod: true, method: path, args };
  }
  if (c[pos] !== '.') return null;
  const open = c.indexOf('(', pos);
  if (open < 0) return null;
  let method = c.slice(pos + 1, open);
  const dot = method.lastIndexOf('.');
  if (dot >= 0) method = method.slice(dot + 1);
  const args = call(open);
  return args ? { document: false, databaseMethod: false, method, args } : null;
}

function shapeGrade(shape: Shape): Grade | null {
  const all = shape.args.length === 0 || filterMatchesEvery(shape.args[0]);
  let byMethod: Grade | null = null;
  if (shape.document || (shape.databaseMethod && (shape.method === 'runCommand' || shape.method === 'adminCommand'))) {
    const first = shape.args[0]?.startsWith('{') ? readKey(shape.args[0], 1) : null;
    byMethod = first ? commandGrade(first[0], compactOptions(shape.args[0], first[1])) : null;
  } else if (shape.databaseMethod) {
    byMethod = shape.method === 'dropDatabase' ? DROP_DATABASE : null;
  } else {
    const rules: Record<string, Grade> = {
      drop: DROP,
      deleteMany: deleteMany(all),
      remove: remove(all),
      updateMany: updateMany(all),
      replaceOne: REPLACE_ONE,
      dropIndex: DROP_INDEX,
      dropIndexes: DROP_INDEX,
      deleteOne: DELETE_ONE,
    };
    byMethod = Object.prototype.hasOwnProperty.call(rules, shape.method) ? rules[shape.method] : null;
  }
  return graver(byMethod, stageGrade(shape.args.join(',')));
}

const MONGO_MASS_OPERATIONS = ['deleteMany', 'updateMany', 'drop', 'dropDatabase', '$out', 'remove'];

export function analyzeMongoScript(script: string): PageQueryAnalysis {
  const compact = compactMongoText(script);
  if (compact === '') return safeGrade('MongoDB');
  const shape = readShape(compact);
  const grade = shape ? shapeGrade(shape) : null;
  if (!grade) return safeGrade('MongoDB');
  const collection = detectMongoCollection(stripScriptComments(script).trim());
  const massive = grade.level === 'dangerous' && MONGO_MASS_OPERATIONS.some((op) => grade.operationType.includes(op));
  return {
    riskLevel: grade.level,
    operationType: grade.operationType,
    message: collection !== null ? `${grade.message} on "${collection}"` : grade.message,
    details: grade.details ?? null,
    requiresConfirmation: true,
    estimatedAffectedRows: massive ? 'ALL matching documents' : null,
    suggestions: grade.suggestion ? [grade.suggestion] : [],
    targetTable: collection,
  };
}
