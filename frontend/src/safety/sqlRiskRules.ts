// The page's SQL rules over one statement's tokens, as the engine's lexer reads them:
// comments are gone, white space between tokens means nothing, quoted identifiers are names
// (never keywords) and string constants are opaque, so no comment, line break, quote trick or
// case change moves a statement from one grade to another. Every statement is read for its
// kind: the rules say which effect it has and the one rule table both sides read
// (effectTable.ts) gives its grade and texts; reads and the kinds that cannot change or remove
// existing data are safe, and any other kind needs at least a confirmation. The back end reads
// by the same rules (one table of cases checks both).

import type { SqlToken } from '../sql/engineStatements';
import type { BackendQueryAnalysis } from '../types';
import { pageGradeOf, safeGrade, type CarriedByEffect, type EffectName } from './effectTable';

export type RiskLevel = BackendQueryAnalysis['riskLevel'];

/** The back end's grade record, with the table the page's rules found the statement to touch. */
export interface SqlGrade extends BackendQueryAnalysis {
  targetTable: string | null;
}

export const RISK_RANK: Record<RiskLevel, number> = { safe: 0, warning: 1, dangerous: 2, blocked: 3 };

/** Grades of the statements prepared earlier in the same text, by the name the server knows each by. */
export type PreparedGrades = Map<string, SqlGrade>;

const MAX_DEPTH = 32;

type Tokens = SqlToken[];

const isWord = (t: Tokens, i: number, word: string): boolean => t[i]?.kind === 'word' && t[i].text === word;
// The statement patterns end without a word boundary: "DROP TABLESPACE" reads as DROP TABLE.
const startsWord = (t: Tokens, i: number, word: string): boolean => t[i]?.kind === 'word' && t[i].text.startsWith(word);
const isPunct = (t: Tokens, i: number, c: string): boolean => t[i]?.kind === 'other' && t[i].text === c;
const isName = (t: Tokens, i: number): boolean => t[i]?.kind === 'word' || t[i]?.kind === 'identifier';
const hasWord = (t: Tokens, word: string): boolean => t.some((_, i) => isWord(t, i, word));
const hasPair = (t: Tokens, a: string, b: string): boolean => t.some((_, i) => isWord(t, i, a) && isWord(t, i + 1, b));

const hasCascade = (t: Tokens) => hasWord(t, 'CASCADE');
const CONSTANT_CONDITION_WORDS = new Set(['TRUE', 'FALSE', 'NULL', 'NOT', 'AND', 'OR', 'IS']);

// Whether the condition from `from` on (up to what follows it at its own level) may read
// anything of a row: a name, a call or a parameter may; literals, operators and the words
// between them (WHERE true, WHERE 1 = 1, WHERE NOT false) do not, and keep every row.
function conditionReadsARow(t: Tokens, from: number): boolean {
  let depth = 0;
  for (let i = from; i < t.length; i++) {
    const token = t[i];
    if (isPunct(t, i, '(')) depth++;
    else if (isPunct(t, i, ')')) depth = Math.max(0, depth - 1);
    else if (depth === 0 && (isPunct(t, i, ';') || isWord(t, i, 'RETURNING') || isWord(t, i, 'ORDER') || isWord(t, i, 'LIMIT'))) return false;
    if (token.kind === 'identifier') return true;
    if (token.kind === 'word' && !CONSTANT_CONDITION_WORDS.has(token.text)) return true;
    if (token.kind === 'other' && '$?:@'.includes(token.text[0] ?? ' ')) return true;
  }
  return false;
}

// WHERE counts outside parentheses only (a subquery's WHERE filters nothing of the statement's
// own rows) and when what follows it may read a row, so a bare trailing WHERE or one of
// constants only is no filter.
function hasWhere(t: Tokens): boolean {
  let depth = 0;
  for (let i = 0; i + 1 < t.length; i++) {
    if (isPunct(t, i, '(')) depth++;
    else if (isPunct(t, i, ')')) depth = Math.max(0, depth - 1);
    else if (depth === 0 && isWord(t, i, 'WHERE')) return conditionReadsARow(t, i + 1);
  }
  return false;
}

/** One past the ")" that closes the "(" at `open`, or the end. */
function afterClosing(t: Tokens, open: number): number {
  let depth = 0;
  for (let i = open; i < t.length; i++) {
    if (isPunct(t, i, '(')) depth++;
    else if (isPunct(t, i, ')') && --depth === 0) return i + 1;
  }
  return t.length;
}

function findTopLevel(t: Tokens, from: number, words: string[]): number {
  let depth = 0;
  for (let i = from; i < t.length; i++) {
    if (isPunct(t, i, '(')) depth++;
    else if (isPunct(t, i, ')')) depth = Math.max(0, depth - 1);
    else if (depth === 0 && t[i].kind === 'word' && words.includes(t[i].text)) return i;
  }
  return t.length;
}

interface Context {
  source: string;
  prepared: PreparedGrades;
}

/** The table a statement names after FROM, UPDATE, TABLE, INTO or TRUNCATE, as written (quotes removed). */
export function targetTableOf(t: Tokens, source: string): string | null {
  const nameAt = (i: number) => (t[i].kind === 'identifier' ? t[i].text : source.slice(t[i].begin, t[i].end));
  for (let i = 0; i < t.length; i++) {
    if (!(t[i].kind === 'word' && ['FROM', 'UPDATE', 'TABLE', 'INTO', 'TRUNCATE'].includes(t[i].text))) continue;
    let j = i + 1;
    if (isWord(t, j, 'IF') && isWord(t, j + 1, 'EXISTS')) j += 2;
    if (!isName(t, j)) continue;
    if (isPunct(t, j + 1, '.') && isName(t, j + 2)) return `${nameAt(j)}.${nameAt(j + 2)}`;
    return nameAt(j);
  }
  return null;
}

export { safeGrade };

function grader(t: Tokens, ctx: Context) {
  const target = targetTableOf(t, ctx.source);
  return {
    target,
    /** The rule table's grade of the effect the rules found, with the statement's target. */
    effect: (name: EffectName, carried: CarriedByEffect = {}): SqlGrade => pageGradeOf(name, carried, target),
  };
}

type Graded = ReturnType<typeof grader>;

// The words that begin a statement of PostgreSQL or SQLite.
const STATEMENT_KEYWORDS = new Set([
  'ABORT', 'ALTER', 'ANALYSE', 'ANALYZE', 'ATTACH', 'BEGIN', 'CALL', 'CHECKPOINT', 'CLOSE', 'CLUSTER', 'COMMENT', 'COMMIT', 'COPY',
  'CREATE', 'DEALLOCATE', 'DECLARE', 'DELETE', 'DETACH', 'DISCARD', 'DO', 'DROP', 'END', 'EXECUTE', 'EXPLAIN', 'FETCH', 'GRANT',
  'IMPORT', 'INSERT', 'LISTEN', 'LOAD', 'LOCK', 'MERGE', 'MOVE', 'NOTIFY', 'PRAGMA', 'PREPARE', 'REASSIGN', 'REFRESH', 'REINDEX',
  'RELEASE', 'REPLACE', 'RESET', 'REVOKE', 'ROLLBACK', 'SAVEPOINT', 'SECURITY', 'SELECT', 'SET', 'SHOW', 'START', 'TABLE',
  'TRUNCATE', 'UNLISTEN', 'UPDATE', 'VACUUM', 'VALUES', 'WITH',
]);

function unknownKind(t: Tokens, g: Graded): SqlGrade {
  // psql's own commands (\dt, \copy ...) never reach the server as SQL.
  if (isPunct(t, 0, '\\')) {
    return g.effect('psql_meta_command', { command: `\\${t[1]?.kind === 'word' ? t[1].text.toLowerCase() : ''}` });
  }
  if (t[0]?.kind !== 'word' || !STATEMENT_KEYWORDS.has(t[0].text)) return g.effect('unrecognised_statement', { word: t[0]?.text ?? '' });
  let operation = t[0].text;
  if (['ALTER', 'CREATE', 'DROP'].includes(operation) && t[1]?.kind === 'word') operation += ` ${t[1].text}`;
  return g.effect('may_change_anything', { operation });
}

function updateGrade(t: Tokens, g: Graded): SqlGrade {
  return g.effect(hasWhere(t) ? 'changes_filtered_rows' : 'changes_every_row');
}

function deleteGrade(t: Tokens, g: Graded): SqlGrade {
  return g.effect(hasWhere(t) ? 'removes_filtered_rows' : 'removes_every_row');
}

const WARNING_DROPS: [string, EffectName][] = [
  ['INDEX', 'drops_index'],
  ['VIEW', 'drops_view'],
  ['FUNCTION', 'drops_function'],
  ['PROCEDURE', 'drops_procedure'],
  ['TRIGGER', 'drops_trigger'],
  ['SEQUENCE', 'drops_sequence'],
  ['TYPE', 'drops_type'],
];

function dropKind(t: Tokens): string {
  if (t[1]?.kind !== 'word') return '';
  let kind = t[1].text;
  // USER and OPERATOR are kinds of their own too: in DROP USER bob the next word is the name.
  const continues = kind === 'USER' ? isWord(t, 2, 'MAPPING') : kind === 'OPERATOR' ? isWord(t, 2, 'CLASS') || isWord(t, 2, 'FAMILY') : true;
  if (['MATERIALIZED', 'FOREIGN', 'EVENT', 'ACCESS', 'USER', 'OPERATOR', 'TEXT'].includes(kind) && t[2]?.kind === 'word' && t[2].text !== 'IF' && continues) {
    kind += ` ${t[2].text}`;
    if ((kind === 'FOREIGN DATA' || kind === 'TEXT SEARCH') && t[3]?.kind === 'word') kind += ` ${t[3].text}`;
  }
  return kind;
}

function dropGrade(t: Tokens, g: Graded): SqlGrade {
  if (startsWord(t, 1, 'DATABASE')) return g.effect('drops_database');
  const schema = startsWord(t, 1, 'SCHEMA');
  if (schema && hasCascade(t)) return g.effect('drops_schema_cascade');
  if (startsWord(t, 1, 'TABLE')) return g.effect('drops_table', { cascade: hasCascade(t) });
  if (schema) return g.effect('drops_schema');
  // CASCADE takes whatever depends on the object with it.
  const known = WARNING_DROPS.find(([word]) => startsWord(t, 1, word));
  if (known) return g.effect(known[1], { cascade: hasCascade(t) });
  if (isWord(t, 1, 'OWNED')) return g.effect('drops_owned');
  const kind = dropKind(t);
  return g.effect('drops_object', { operation: kind ? `DROP ${kind}` : 'DROP' });
}

function alterTableGrade(t: Tokens, g: Graded): SqlGrade {
  let column = false;
  let constraint = false;
  for (let i = 3; i < t.length; i++) {
    if (!isWord(t, i, 'DROP')) continue;
    if (startsWord(t, i + 1, 'CONSTRAINT')) constraint = true;
    else if (startsWord(t, i + 1, 'COLUMN')) column = true;
    else if (['DEFAULT', 'NOT', 'EXPRESSION', 'IDENTITY'].some((w) => isWord(t, i + 1, w))) continue;
    else if (isName(t, i + 1)) column = true;
  }
  if (column) return g.effect('drops_column');
  if (constraint) return g.effect('drops_constraint');
  return g.effect('alters_table');
}

// An upsert changes existing rows, but only those whose key the new rows share, so it asks
// without claiming that every row changes.
const upsertGrade = (g: Graded): SqlGrade => g.effect('upserts_rows');

// SQLite's REPLACE and INSERT OR REPLACE.
const replaceGrade = (g: Graded): SqlGrade => g.effect('replaces_rows');

function insertGrade(t: Tokens, g: Graded): SqlGrade {
  let into = 1;
  if (isWord(t, 1, 'OR')) {
    if (isWord(t, 2, 'REPLACE')) return replaceGrade(g);
    into = 3;
  }
  if (!startsWord(t, into, 'INTO')) return unknownKind(t, g);
  for (let i = into; i + 1 < t.length; i++)
    if (isWord(t, i, 'DO') && isWord(t, i + 1, 'UPDATE') && hasWord(t.slice(0, i), 'CONFLICT')) return upsertGrade(g);
  return g.effect('inserts');
}

function mergeGrade(t: Tokens, g: Graded): SqlGrade {
  if (hasPair(t, 'THEN', 'DELETE')) return g.effect('merge_removes_rows');
  if (hasPair(t, 'THEN', 'UPDATE')) return g.effect('merge_changes_rows');
  if (hasPair(t, 'THEN', 'INSERT') || hasPair(t, 'DO', 'NOTHING')) return g.effect('inserts');
  return unknownKind(t, g);
}

const NAME_BYTES = 63;

/**
 * The name PostgreSQL gives a prepared statement: a bare name folded to lower case, a quoted one as
 * written, either cut to the 63 bytes a name holds, never inside a character. "Q" and q are two names.
 */
function preparedStatementName(token: SqlToken): string {
  const name = token.kind === 'word' ? token.text.replace(/[A-Z]/g, (l) => l.toLowerCase()) : token.text;
  const bytes = new TextEncoder().encode(name);
  if (bytes.length <= NAME_BYTES) return name;
  let end = NAME_BYTES;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return new TextDecoder().decode(bytes.subarray(0, end));
}

function explainGrade(t: Tokens, ctx: Context, depth: number): SqlGrade {
  let i = 1;
  let analyze = false;
  if (isPunct(t, i, '(')) {
    const end = afterClosing(t, i);
    for (let j = i + 1; j + 1 < end; j++) {
      if (!isWord(t, j, 'ANALYZE') && !isWord(t, j, 'ANALYSE')) continue;
      const off = isWord(t, j + 1, 'FALSE') || isWord(t, j + 1, 'OFF') || isWord(t, j + 1, 'NO') || (t[j + 1]?.kind === 'other' && t[j + 1].text === '0');
      analyze = analyze || !off;
    }
    i = end;
  } else {
    while (isWord(t, i, 'ANALYZE') || isWord(t, i, 'ANALYSE') || isWord(t, i, 'VERBOSE')) {
      analyze = analyze || !isWord(t, i, 'VERBOSE');
      i++;
    }
  }
  if (analyze && i < t.length) {
    const inner = grade(t.slice(i), ctx, depth + 1);
    if (inner.riskLevel !== 'safe') return inner;
  }
  return safeGrade();
}

function copyGrade(t: Tokens, ctx: Context, depth: number, g: Graded): SqlGrade {
  const direction = findTopLevel(t, 1, ['FROM', 'TO']);
  if (direction === t.length) return unknownKind(t, g);
  if (isWord(t, direction + 1, 'PROGRAM')) return g.effect('runs_server_program');
  if (isWord(t, direction, 'FROM')) return g.effect('copies_in');
  if (isPunct(t, 1, '(')) {
    const end = afterClosing(t, 1);
    const inner = grade(t.slice(2, Math.max(2, end - 1)), ctx, depth + 1);
    if (inner.riskLevel !== 'safe') return inner;
  }
  if (isWord(t, direction + 1, 'STDOUT')) return safeGrade();
  return g.effect('copies_to_server_file');
}

const TRIGGER_STATEMENT_WORDS = ['INSERT', 'UPDATE', 'DELETE', 'REPLACE', 'SELECT', 'VALUES', 'WITH'];

/** The gravest of the statements in t[start, end), cut at the semicolons outside parentheses. */
function gravestStatement(t: Tokens, start: number, end: number, ctx: Context, depth: number): SqlGrade | null {
  let gravest: SqlGrade | null = null;
  let parens = 0;
  for (let i = start; i <= end; i++) {
    if (i < end && isPunct(t, i, '(')) parens++;
    else if (i < end && isPunct(t, i, ')')) parens = Math.max(0, parens - 1);
    else if (i === end || (parens === 0 && isPunct(t, i, ';'))) {
      if (i > start) {
        const statement = grade(t.slice(start, i), ctx, depth + 1);
        if (!gravest || RISK_RANK[statement.riskLevel] > RISK_RANK[gravest.riskLevel]) gravest = statement;
      }
      start = i + 1;
    }
  }
  return gravest;
}

/**
 * The gravest statement of a trigger's action (BEGIN stmt; ... END), which runs each time the
 * trigger fires. The action starts at the first BEGIN outside parentheses that a statement's
 * first word follows: a trigger, table or column may itself be called "begin", but only the
 * action's BEGIN stands before INSERT, UPDATE, DELETE, REPLACE or a query.
 */
function triggerActionGrade(t: Tokens, from: number, ctx: Context, depth: number): SqlGrade | null {
  let begin = findTopLevel(t, from, ['BEGIN']);
  while (begin < t.length && !(t[begin + 1]?.kind === 'word' && TRIGGER_STATEMENT_WORDS.includes(t[begin + 1].text)))
    begin = findTopLevel(t, begin + 1, ['BEGIN']);
  if (begin >= t.length) return null;
  return gravestStatement(t, begin + 1, t.length, ctx, depth);
}

/**
 * The gravest of a rule's actions (DO [ALSO | INSTEAD] stmt, or several in parentheses), which
 * run each time the rule applies. DO is reserved, so the first one outside parentheses is the
 * rule's: a condition cannot hold it unquoted.
 */
function ruleActionGrade(t: Tokens, from: number, ctx: Context, depth: number): SqlGrade | null {
  let i = findTopLevel(t, from, ['DO']) + 1;
  if (i > t.length) return null;
  if (isWord(t, i, 'ALSO') || isWord(t, i, 'INSTEAD')) i++;
  if (!isPunct(t, i, '(')) return gravestStatement(t, i, t.length, ctx, depth);
  const close = afterClosing(t, i);
  // Unclosed, the list runs to the end.
  return gravestStatement(t, i + 1, isPunct(t, close - 1, ')') ? close - 1 : close, ctx, depth);
}

/** The graver of a statement's own grade and what it makes run later, its own on equal levels. */
const graver = (own: SqlGrade, later: SqlGrade | null): SqlGrade =>
  later && RISK_RANK[later.riskLevel] > RISK_RANK[own.riskLevel] ? later : own;

function createGrade(t: Tokens, ctx: Context, depth: number, g: Graded): SqlGrade {
  if (isWord(t, 1, 'OR') && startsWord(t, 2, 'REPLACE')) {
    const replacing = g.effect('creates_or_replaces');
    return isWord(t, 3, 'RULE') ? graver(replacing, ruleActionGrade(t, 4, ctx, depth)) : replacing;
  }
  let i = 1;
  while (['TEMP', 'TEMPORARY', 'CONSTRAINT', 'EVENT'].some((w) => isWord(t, i, w))) i++;
  if (isWord(t, i, 'TRIGGER')) return graver(g.effect('creates_trigger'), triggerActionGrade(t, i + 1, ctx, depth));
  if (isWord(t, i, 'RULE')) return graver(g.effect('creates_rule'), ruleActionGrade(t, i + 1, ctx, depth));
  // Row security reads a table's policies for every role but its owner: a new one changes which
  // rows the others see and write, as a GRANT changes what they may do.
  if (isWord(t, i, 'POLICY')) return g.effect('creates_policy');
  if (isWord(t, i, 'PUBLICATION') && t.some((_, k) => k > i && isWord(t, k, 'FOR'))) return g.effect('creates_publication');
  if (isWord(t, i, 'SUBSCRIPTION')) return g.effect('creates_subscription');
  return safeGrade('CREATE');
}

const READS_WITH_ARGUMENT = ['TABLE_INFO', 'TABLE_XINFO', 'TABLE_LIST', 'INDEX_INFO', 'INDEX_XINFO', 'INDEX_LIST', 'FOREIGN_KEY_LIST', 'FOREIGN_KEY_CHECK', 'INTEGRITY_CHECK', 'QUICK_CHECK'];
// Settings of one connection and maintenance that keeps every row as it is.
const CONNECTION_PRAGMAS = [
  'FOREIGN_KEYS', 'BUSY_TIMEOUT', 'CACHE_SIZE', 'CACHE_SPILL', 'OPTIMIZE', 'WAL_CHECKPOINT', 'WAL_AUTOCHECKPOINT', 'SHRINK_MEMORY',
  'RECURSIVE_TRIGGERS', 'CASE_SENSITIVE_LIKE', 'DEFER_FOREIGN_KEYS', 'QUERY_ONLY', 'TEMP_STORE', 'THREADS', 'MMAP_SIZE',
  'REVERSE_UNORDERED_SELECTS', 'AUTOMATIC_INDEX', 'CELL_SIZE_CHECK', 'CHECKPOINT_FULLFSYNC', 'FULLFSYNC', 'IGNORE_CHECK_CONSTRAINTS',
  'SOFT_HEAP_LIMIT', 'HARD_HEAP_LIMIT', 'SYNCHRONOUS', 'TRUSTED_SCHEMA', 'ANALYSIS_LIMIT', 'READ_UNCOMMITTED', 'SHORT_COLUMN_NAMES',
  'FULL_COLUMN_NAMES', 'COUNT_CHANGES', 'EMPTY_RESULT_CALLBACKS', 'LOCKING_MODE', 'JOURNAL_SIZE_LIMIT',
];
// They change the file itself or the schema stored in it.
const FILE_OR_SCHEMA_PRAGMAS = [
  'JOURNAL_MODE', 'WRITABLE_SCHEMA', 'USER_VERSION', 'SCHEMA_VERSION', 'APPLICATION_ID', 'PAGE_SIZE', 'AUTO_VACUUM', 'MAX_PAGE_COUNT',
  'INCREMENTAL_VACUUM', 'ENCODING', 'LEGACY_FILE_FORMAT',
];

/** The back end's grade_sqlite_pragma: `value` undefined for the reading form, "?" where it cannot be read. */
export function sqlitePragmaGrade(name: string, value: string | undefined, g: Graded): SqlGrade {
  const upper = name.toUpperCase();
  const shown = name.toLowerCase();
  if (READS_WITH_ARGUMENT.includes(upper)) return safeGrade();
  if (CONNECTION_PRAGMAS.includes(upper)) {
    const setting = value?.toUpperCase();
    const letsBadDataIn =
      setting !== undefined &&
      ((upper === 'FOREIGN_KEYS' && !['ON', '1', 'TRUE', 'YES'].includes(setting)) ||
        (upper === 'IGNORE_CHECK_CONSTRAINTS' && !['OFF', '0', 'FALSE', 'NO'].includes(setting)));
    if (!letsBadDataIn) return safeGrade();
    return g.effect('pragma_switches_off_check', { pragma: shown });
  }
  // incremental_vacuum gives pages back to the file system whenever it runs.
  if (value === undefined && upper !== 'INCREMENTAL_VACUUM') return safeGrade();
  return g.effect(FILE_OR_SCHEMA_PRAGMAS.includes(upper) ? 'pragma_changes_file' : 'pragma_changes_setting', { pragma: shown });
}

function pragmaGrade(t: Tokens, g: Graded): SqlGrade {
  const name = isPunct(t, 2, '.') ? 3 : 1;
  if (t[name] === undefined) return safeGrade();
  if (!isPunct(t, name + 1, '=') && !isPunct(t, name + 1, '(')) return sqlitePragmaGrade(t[name].text, undefined, g);
  // A value the rules cannot read as a word or number (a string, a sign) reads as unknown.
  const value = t[name + 2];
  const plain = value !== undefined && value.kind !== 'string' && value.kind !== 'comment' && !isPunct(t, name + 2, '-') && !isPunct(t, name + 2, '+');
  return sqlitePragmaGrade(t[name].text, plain ? value.text : '?', g);
}

// One past a recursive query's SEARCH {DEPTH | BREADTH} FIRST BY c, ... SET s and CYCLE c, ...
// SET m [TO v DEFAULT d] USING p, in either order; `i` itself when neither stands there. Their
// column lists hold commas of their own, which would otherwise be read as the end of the
// expression.
function pastSearchOrCycle(t: Tokens, i: number): number {
  const names = (at: number) => {
    while (isName(t, at)) {
      at++;
      if (!isPunct(t, at, ',')) break;
      at++;
    }
    return at;
  };
  // A constant of TO or DEFAULT: a word, a string or a number, with an optional cast.
  const constant = (at: number) => {
    if (isPunct(t, at, '-') || isPunct(t, at, '+')) at++;
    if (at < t.length) at++;
    while (isPunct(t, at, ':') && isPunct(t, at + 1, ':') && isName(t, at + 2)) at += 3;
    return at;
  };
  for (let clause = 0; clause < 2; clause++) {
    if (isWord(t, i, 'SEARCH') && (isWord(t, i + 1, 'DEPTH') || isWord(t, i + 1, 'BREADTH')) && isWord(t, i + 2, 'FIRST') && isWord(t, i + 3, 'BY')) {
      const at = names(i + 4);
      if (!isWord(t, at, 'SET') || !isName(t, at + 1)) return i;
      i = at + 2;
    } else if (isWord(t, i, 'CYCLE')) {
      let at = names(i + 1);
      if (!isWord(t, at, 'SET') || !isName(t, at + 1)) return i;
      at += 2;
      if (isWord(t, at, 'TO')) {
        at = constant(at + 1);
        if (!isWord(t, at, 'DEFAULT')) return i;
        at = constant(at + 1);
      }
      if (!isWord(t, at, 'USING') || !isName(t, at + 1)) return i;
      i = at + 2;
    } else {
      break;
    }
  }
  return i;
}

// DISCARD TEMP and DISCARD ALL drop the session's temporary tables, rows and all, as DROP TABLE
// would; DISCARD PLANS and SEQUENCES only forget what the session cached.
function discardGrade(t: Tokens, g: Graded): SqlGrade {
  if (isWord(t, 1, 'ALL')) return g.effect('discards_all');
  if (isWord(t, 1, 'TEMP') || isWord(t, 1, 'TEMPORARY')) return g.effect('discards_temp');
  return safeGrade();
}

// REFRESH MATERIALIZED VIEW's WITH NO DATA.
const hasNoData = (t: Tokens): boolean => t.some((_, i) => isWord(t, i, 'WITH') && isWord(t, i + 1, 'NO') && isWord(t, i + 2, 'DATA'));

function withGrade(t: Tokens, ctx: Context, depth: number, g: Graded): SqlGrade {
  let i = 1;
  if (isWord(t, i, 'RECURSIVE')) i++;
  const parts: SqlGrade[] = [];
  for (;;) {
    if (!isName(t, i)) return unknownKind(t, g);
    i++;
    if (isPunct(t, i, '(')) i = afterClosing(t, i);
    if (!isWord(t, i, 'AS')) return unknownKind(t, g);
    i++;
    if (isWord(t, i, 'NOT')) i++;
    if (isWord(t, i, 'MATERIALIZED')) i++;
    if (!isPunct(t, i, '(')) return unknownKind(t, g);
    const end = afterClosing(t, i);
    parts.push(grade(t.slice(i + 1, isPunct(t, end - 1, ')') ? end - 1 : end), ctx, depth + 1));
    i = end;
    i = pastSearchOrCycle(t, i);
    if (!isPunct(t, i, ',')) break;
    i++;
  }
  if (i >= t.length) return unknownKind(t, g);
  parts.push(grade(t.slice(i), ctx, depth + 1));
  let gravest: RiskLevel = 'safe';
  for (const part of parts) if (RISK_RANK[part.riskLevel] > RISK_RANK[gravest]) gravest = part.riskLevel;
  if (gravest === 'safe') return parts[parts.length - 1];
  return parts.find((part) => part.riskLevel === gravest) as SqlGrade;
}

const SAFE_KINDS = [
  'BEGIN', 'START', 'COMMIT', 'END', 'ROLLBACK', 'ABORT', 'SAVEPOINT', 'RELEASE', 'SET', 'RESET', 'ANALYZE', 'ANALYSE', 'REINDEX',
  'CHECKPOINT', 'LISTEN', 'UNLISTEN', 'DECLARE', 'FETCH', 'MOVE', 'CLOSE', 'DEALLOCATE', 'DISCARD', 'COMMENT', 'REFRESH', 'DETACH', 'LOCK',
];

function grade(tokens: Tokens, ctx: Context, depth: number): SqlGrade {
  let from = 0;
  while (from < tokens.length && (tokens[from].kind === 'comment' || isPunct(tokens, from, '('))) from++;
  const t = from === 0 ? tokens : tokens.slice(from);
  if (t.length === 0) return safeGrade();
  const g = grader(t, ctx);
  if (depth > MAX_DEPTH || t[0].kind !== 'word') return unknownKind(t, g);
  const w = t[0].text;

  if (w === 'DROP') return dropGrade(t, g);
  if (w.startsWith('TRUNCATE')) return g.effect('truncates');
  if (w === 'ALTER' && startsWord(t, 1, 'TABLE')) return alterTableGrade(t, g);
  if (w === 'DELETE' && startsWord(t, 1, 'FROM')) return deleteGrade(t, g);
  if (w === 'UPDATE' && t.length > 1) return updateGrade(t, g);
  if ((w === 'GRANT' || w === 'REVOKE') && t.length > 1) return g.effect(w === 'GRANT' ? 'grants' : 'revokes');
  if (w === 'CREATE') return createGrade(t, ctx, depth, g);
  if (w === 'INSERT') return insertGrade(t, g);
  if (w === 'REPLACE') return replaceGrade(g);
  if (w === 'MERGE') return mergeGrade(t, g);
  if (w === 'DO') return g.effect('runs_block');
  if (w === 'CALL') return g.effect('runs_procedure');
  if (w === 'PREPARE') {
    let i = 2;
    if (isPunct(t, i, '(')) i = afterClosing(t, i);
    if (!isWord(t, i, 'AS') || i + 1 >= t.length) return unknownKind(t, g);
    return grade(t.slice(i + 1), ctx, depth + 1);
  }
  if (w === 'EXECUTE') {
    const known = isName(t, 1) ? ctx.prepared.get(preparedStatementName(t[1])) : undefined;
    if (known) return known;
    return g.effect('executes_unknown_prepared');
  }
  if (w === 'EXPLAIN') return explainGrade(t, ctx, depth);
  if (w === 'COPY') return copyGrade(t, ctx, depth, g);
  if (w === 'WITH') return withGrade(t, ctx, depth, g);
  if (w === 'PRAGMA') return pragmaGrade(t, g);
  if (w === 'VACUUM') {
    if (!hasWord(t, 'INTO')) return safeGrade();
    return g.effect('vacuums_into_file');
  }
  if (w === 'DISCARD') return discardGrade(t, g);
  if (w === 'REFRESH' && hasNoData(t)) return g.effect('empties_materialized_view');
  if (w === 'ATTACH') return g.effect('attaches_database');
  // A transaction another session prepared for two-phase commit: what it changed was never read here.
  if ((w === 'COMMIT' || w === 'ROLLBACK') && isWord(t, 1, 'PREPARED')) return g.effect(w === 'COMMIT' ? 'commits_prepared' : 'rolls_back_prepared');
  // What pg_notify() does, which asks as a function with an effect does.
  if (w === 'NOTIFY') return g.effect('notifies');
  if (['SELECT', 'VALUES', 'TABLE', 'SHOW'].includes(w) || SAFE_KINDS.includes(w)) return safeGrade();
  return unknownKind(t, g);
}

/** The grade of one statement's tokens (comments may be among them). */
export function gradeStatementTokens(tokens: SqlToken[], source: string, prepared: PreparedGrades): SqlGrade {
  return grade(
    tokens.filter((token) => token.kind !== 'comment'),
    { source, prepared },
    0,
  );
}

/**
 * What a statement does to the statements prepared before it in the same text: a PREPARE adds its own,
 * graded `grade`; a DEALLOCATE of a name, or of ALL, and a DISCARD ALL end them.
 */
export function notePrepared(tokens: SqlToken[], grade: SqlGrade, prepared: PreparedGrades): void {
  const t = tokens.filter((token) => token.kind !== 'comment').slice(0, 4);
  if (isWord(t, 0, 'PREPARE') && isName(t, 1)) {
    prepared.set(preparedStatementName(t[1]), grade);
  } else if (isWord(t, 0, 'DEALLOCATE')) {
    // DEALLOCATE [PREPARE] {name | ALL}: a bare PREPARE or ALL there is the keyword.
    const at = isWord(t, 1, 'PREPARE') && isName(t, 2) ? 2 : 1;
    if (isWord(t, at, 'ALL')) prepared.clear();
    else if (isName(t, at)) prepared.delete(preparedStatementName(t[at]));
  } else if (isWord(t, 0, 'DISCARD') && isWord(t, 1, 'ALL')) {
    prepared.clear();
  }
}

// The Unicode White_Space characters beyond ASCII, which both engines read as word characters.
const UNICODE_SPACE = /[\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;

/** The tokens with every word holding Unicode white space cut at it, or null when none does. */
export function splitWordsAtUnicodeSpaces(tokens: SqlToken[]): SqlToken[] | null {
  let changed = false;
  const out: SqlToken[] = [];
  for (const token of tokens) {
    if (token.kind !== 'word' || !UNICODE_SPACE.test(token.text)) {
      out.push(token);
      continue;
    }
    changed = true;
    for (const piece of token.text.split(UNICODE_SPACE)) if (piece) out.push({ ...token, text: piece });
  }
  return changed ? out : null;
}
