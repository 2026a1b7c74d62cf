// Where each database engine ends the statements of a text, and where a statement's own
// text begins after its leading comments, by that engine's lexical rules. The back end's
// drivers read texts by the same rules (SQLite through the library's own sqlite3_complete,
// PostgreSQL through the server's lexer), so the statements the page shows, runs one by one
// and asks to confirm are the ones the back end grades; one shared table of cases
// (tests/fixtures/statements) checks both sides.

/** The engines whose statement rules the page knows; any other connection uses the shared rules. */
export type SqlEngine = 'sqlite' | 'postgresql';

export function sqlEngineOf(driver: string | null | undefined): SqlEngine | undefined {
  return driver === 'sqlite' || driver === 'postgresql' ? driver : undefined;
}

/** Both engines read a query text up to its first NUL character. */
function beforeNul(text: string): string {
  const nul = text.indexOf('\u0000');
  return nul < 0 ? text : text.slice(0, nul);
}

function keepTrimmed(out: string[], statement: string): void {
  const trimmed = statement.trim();
  if (trimmed) out.push(trimmed);
}

// -- SQLite ---------------------------------------------------------------------------------

// sqlite3_complete's tokens and state machine, as the library has them.
const SEMI = 0, WS = 1, OTHER = 2, EXPLAIN = 3, CREATE = 4, TEMP = 5, TRIGGER = 6, END = 7;
const TRANSITIONS: number[][] = [
  /* 0 INVALID */ [1, 0, 2, 3, 4, 2, 2, 2],
  /* 1 START   */ [1, 1, 2, 3, 4, 2, 2, 2],
  /* 2 NORMAL  */ [1, 2, 2, 2, 2, 2, 2, 2],
  /* 3 EXPLAIN */ [1, 3, 3, 2, 4, 2, 2, 2],
  /* 4 CREATE  */ [1, 4, 2, 2, 2, 4, 5, 2],
  /* 5 TRIGGER */ [6, 5, 5, 5, 5, 5, 5, 5],
  /* 6 SEMI    */ [6, 6, 5, 5, 5, 5, 5, 7],
  /* 7 END     */ [1, 7, 5, 5, 5, 5, 5, 5],
];

/** SQLite's identifier characters: letters, digits, "_", "$" and every non-ASCII character. */
const isSqliteIdChar = (c: string | undefined): boolean => c !== undefined && (/[A-Za-z0-9_$]/.test(c) || c > '\u007f');

/**
 * Where the parameter that starts at `begin` (on its "$", ":", "@" or "#") ends, by the
 * library's tokenizer: "::" may stand inside the name, and a "(...)" suffix runs to the first
 * ")" or white space, quotes and ";" included. sqlite3_complete itself knows no parameters;
 * the page reads them as the statement's tokenizer does, which is where the statements end.
 */
export function sqliteParameterEnd(sql: string, begin: number): number {
  let i = begin + 1;
  let named = false;
  while (i < sql.length) {
    const c = sql[i];
    if (isSqliteIdChar(c)) {
      named = true;
      i++;
    } else if (c === '(' && named) {
      i++;
      while (i < sql.length && !/[ \t\n\v\f\r)]/.test(sql[i])) i++;
      if (sql[i] === ')') i++;
      return i;
    } else if (c === ':' && sql[i + 1] === ':') {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

function sqliteKeyword(word: string): number {
  switch (word.toLowerCase()) {
    case 'create':
      return CREATE;
    case 'trigger':
      return TRIGGER;
    case 'temp':
    case 'temporary':
      return TEMP;
    case 'end':
      return END;
    case 'explain':
      return EXPLAIN;
    default:
      return OTHER;
  }
}

/** sqlite3_complete: whether the text ends a whole statement with its ";". */
export function sqliteComplete(sql: string): boolean {
  let state = 0;
  let i = 0;
  const n = sql.length;
  while (i < n) {
    const c = sql[i];
    let token: number;
    if (c === ';') {
      token = SEMI;
    } else if (c === ' ' || c === '\r' || c === '\t' || c === '\n' || c === '\f') {
      token = WS;
    } else if (c === '/' && sql[i + 1] === '*') {
      i += 2;
      while (i < n && !(sql[i] === '*' && sql[i + 1] === '/')) i++;
      if (i >= n) return false;
      i++;
      token = WS;
    } else if (c === '-' && sql[i + 1] === '-') {
      while (i < n && sql[i] !== '\n') i++;
      if (i >= n) return state === 1;
      token = WS;
    } else if (c === '[') {
      i++;
      while (i < n && sql[i] !== ']') i++;
      if (i >= n) return false;
      token = OTHER;
    } else if (c === '`' || c === '"' || c === "'") {
      i++;
      while (i < n && sql[i] !== c) i++;
      if (i >= n) return false;
      token = OTHER;
    } else if ((c === '$' || c === ':' || c === '@' || c === '#') && sqliteParameterEnd(sql, i) > i + 1) {
      i = sqliteParameterEnd(sql, i) - 1;
      token = OTHER;
    } else if (isSqliteIdChar(c)) {
      let j = i + 1;
      while (isSqliteIdChar(sql[j])) j++;
      token = sqliteKeyword(sql.slice(i, j));
      i = j - 1;
    } else {
      token = OTHER;
    }
    state = TRANSITIONS[state][token];
    i++;
  }
  return state === 1;
}

/** The statements SQLite runs: a ";" ends one where sqlite3_complete says the text since the last end is whole. */
export function splitSqliteStatements(text: string): string[] {
  const sql = beforeNul(text);
  const statements: string[] = [];
  let start = 0;
  for (let semicolon = sql.indexOf(';'); semicolon >= 0; semicolon = sql.indexOf(';', semicolon + 1)) {
    if (!sqliteComplete(sql.slice(start, semicolon + 1))) continue;
    keepTrimmed(statements, sql.slice(start, semicolon));
    start = semicolon + 1;
  }
  keepTrimmed(statements, sql.slice(start));
  return statements;
}

/** A SQLite statement after leading white space and comments ("/*" closed by the first "*\/" after the opening). */
function afterSqliteComments(statement: string): string {
  let s = statement.trimStart();
  for (;;) {
    if (s.startsWith('--')) {
      const end = s.indexOf('\n');
      if (end < 0) return '';
      s = s.slice(end + 1).trimStart();
    } else if (s.startsWith('/*')) {
      const end = s.indexOf('*/', 2);
      if (end < 0) return '';
      s = s.slice(end + 2).trimStart();
    } else {
      return s;
    }
  }
}

// -- PostgreSQL -----------------------------------------------------------------------------

export type SqlTokenKind = 'word' | 'comment' | 'string' | 'identifier' | 'other';
/** One token as an engine's lexer reads it. */
export interface SqlToken {
  kind: SqlTokenKind;
  begin: number;
  end: number;
  text: string; // upper-cased for words, the name for identifiers, the character (or number) for "other"
}

const isPgSpace = (c: string | undefined): boolean => c !== undefined && ' \t\n\r\f\v'.includes(c);
const isPgWordStart = (c: string | undefined): boolean => c !== undefined && (/[A-Za-z_]/.test(c) || c > '\u007f');
const isPgWordChar = (c: string | undefined): boolean => c !== undefined && (isPgWordStart(c) || /[0-9$]/.test(c));
const isDigit = (c: string | undefined): boolean => c !== undefined && c >= '0' && c <= '9';

/**
 * The server's tokens, as far as they decide where text hides from a plain scan. With
 * `standardConformingStrings` off (a session setting), a backslash in '...' escapes too.
 */
export function lexPostgres(s: string, standardConformingStrings = true): SqlToken[] {
  const tokens: SqlToken[] = [];
  const n = s.length;
  let pos = 0;
  const push = (kind: SqlTokenKind, begin: number, text = '') => tokens.push({ kind, begin, end: pos, text });

  const quoted = (begin: number, body: number, quote: string, backslashes: boolean, kind: SqlTokenKind) => {
    pos = body;
    let name = '';
    while (pos < n) {
      const c = s[pos];
      if (backslashes && c === '\\') {
        pos += 2;
      } else if (c === quote) {
        if (s[pos + 1] === quote) {
          name += quote;
          pos += 2;
        } else {
          pos++;
          break;
        }
      } else {
        name += c;
        pos++;
      }
    }
    if (pos > n) pos = n;
    push(kind, begin, kind === 'identifier' ? name : '');
  };

  /** The tag ("$$" or "$name$") opening a dollar quote at `pos`, or null. */
  const dollarTag = (): string | null => {
    let p = pos + 1;
    if (isDigit(s[p])) return null; // a parameter such as $1
    while (p < n && s[p] !== '$') {
      if (!isPgWordChar(s[p])) return null;
      p++;
    }
    return p < n ? s.slice(pos, p + 1) : null;
  };

  while (pos < n) {
    const c = s[pos];
    const begin = pos;
    if (isPgSpace(c)) {
      pos++;
    } else if (c === '-' && s[pos + 1] === '-') {
      while (pos < n && s[pos] !== '\n' && s[pos] !== '\r') pos++;
      push('comment', begin);
    } else if (c === '/' && s[pos + 1] === '*') {
      let depth = 0;
      while (pos < n) {
        if (s[pos] === '/' && s[pos + 1] === '*') {
          depth++;
          pos += 2;
        } else if (s[pos] === '*' && s[pos + 1] === '/') {
          pos += 2;
          if (--depth === 0) break;
        } else {
          pos++;
        }
      }
      push('comment', begin);
    } else if (c === "'") {
      quoted(begin, pos + 1, "'", !standardConformingStrings, 'string');
    } else if (c === '"') {
      quoted(begin, pos + 1, '"', false, 'identifier');
    } else if (c === '$' && dollarTag() !== null) {
      const tag = dollarTag() as string;
      const close = s.indexOf(tag, pos + tag.length);
      pos = close < 0 ? n : close + tag.length;
      push('string', begin);
    } else if ((c === 'e' || c === 'E') && s[pos + 1] === "'") {
      quoted(begin, pos + 2, "'", true, 'string');
    } else if ((c === 'u' || c === 'U') && s[pos + 1] === '&' && (s[pos + 2] === "'" || s[pos + 2] === '"')) {
      const quote = s[pos + 2];
      quoted(begin, pos + 3, quote, false, quote === "'" ? 'string' : 'identifier');
    } else if (isPgWordStart(c)) {
      while (pos < n && isPgWordChar(s[pos])) pos++;
      push('word', begin, s.slice(begin, pos).replace(/[a-z]/g, (l) => l.toUpperCase()));
    } else if (isDigit(c) || (c === '.' && isDigit(s[pos + 1]))) {
      // Digits, letters, "_" and "."; a "$" after a number may open a dollar quote.
      while (pos < n && /[A-Za-z0-9_.]/.test(s[pos])) pos++;
      push('other', begin, s.slice(begin, pos));
    } else {
      pos++;
      push('other', begin, c);
    }
  }
  return tokens;
}

/**
 * The statements PostgreSQL runs. A ";" ends one only outside parentheses and outside the
 * BEGIN ... END body of a CREATE [OR REPLACE] FUNCTION or PROCEDURE, as psql reads a script.
 */
export function splitPostgresStatements(text: string): string[] {
  const sql = beforeNul(text);
  const statements: string[] = [];
  let start = 0;
  let parenDepth = 0;
  let beginDepth = 0;
  let letters: string[] = [];
  let wordCount = 0;
  const routine = () =>
    letters[0] === 'C' && (letters[1] === 'F' || letters[1] === 'P' || (letters[1] === 'O' && letters[2] === 'R' && (letters[3] === 'F' || letters[3] === 'P')));
  for (const token of lexPostgres(sql)) {
    if (token.kind === 'word') {
      if (wordCount < 4 && ['CREATE', 'FUNCTION', 'PROCEDURE', 'OR', 'REPLACE'].includes(token.text)) letters[wordCount] = token.text[0];
      wordCount++;
      if (routine() && parenDepth === 0) {
        if (token.text === 'BEGIN') beginDepth++;
        else if (token.text === 'CASE' && beginDepth >= 1) beginDepth++;
        else if (token.text === 'END' && beginDepth > 0) beginDepth--;
      }
    } else if (token.kind === 'other' && token.text === '(') {
      parenDepth++;
    } else if (token.kind === 'other' && token.text === ')') {
      if (parenDepth > 0) parenDepth--;
    } else if (token.kind === 'other' && token.text === ';' && parenDepth === 0 && beginDepth === 0) {
      keepTrimmed(statements, sql.slice(start, token.begin));
      start = token.end;
      letters = [];
      wordCount = 0;
    }
  }
  keepTrimmed(statements, sql.slice(start));
  return statements;
}

/** A PostgreSQL statement from its first token that is not a comment (block comments nest). */
function afterPostgresComments(statement: string): string {
  const first = lexPostgres(statement).find((token) => token.kind !== 'comment');
  return first ? statement.slice(first.begin) : '';
}

/** The statement after its leading white space and comments as the engine reads them ("" when nothing else is left). */
export function afterLeadingComments(statement: string, engine: SqlEngine): string {
  return engine === 'sqlite' ? afterSqliteComments(statement) : afterPostgresComments(statement);
}

/**
 * The statements of a script that do something. The engines read a stretch of nothing but
 * comments after the last ";" (or between two) as a statement of its own, which runs as
 * nothing: run last, its empty answer would stand in for the rows of the statement before it.
 * A script of comments alone keeps them, so that the server still answers the run.
 */
export function statementsThatRun(statements: string[], engine: SqlEngine | undefined): string[] {
  if (!engine) return statements;
  const kept = statements.filter((statement) => afterLeadingComments(statement, engine) !== '');
  return kept.length > 0 ? kept : statements;
}
