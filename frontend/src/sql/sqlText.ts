// SQL text helpers of the page: the statement splitter, the streamability test,
// single-table detection, literals and conditions, column type classes and short labels.
// Values may be `bigint` (64-bit integers beyond ±2^53, see lib/losslessJson.ts): they are
// written with every digit.

import { stringifyJsonLossless } from '../lib/losslessJson';
import type { ColumnInfo } from '../types';
import { afterLeadingComments, lexPostgres, splitPostgresStatements, splitSqliteStatements, type SqlEngine } from './engineStatements';
import { lexSqlite } from './sqliteLexer';

const isWordChar = (c: string | undefined): boolean => c !== undefined && /[A-Za-z0-9_]/.test(c);

/** The dollar-quote tag ("$$" or "$name$") starting at `i`, or null when "$" starts none. */
function dollarTagAt(text: string, i: number): string | null {
  const next = text[i + 1];
  if (next === '$') return '$$';
  if (next === undefined || !/[A-Za-z_]/.test(next)) return null;
  let j = i + 2;
  while (j < text.length && isWordChar(text[j])) j++;
  return text[j] === '$' ? text.slice(i, j + 1) : null;
}

/**
 * Splits a script into the statements its engine will run: by SQLite's or PostgreSQL's own
 * rules when the connection's engine is given, else at the semicolons outside comments,
 * quotes and dollar quotes.
 */
export function splitSqlStatements(text: string, engine?: SqlEngine): string[] {
  if (engine === 'sqlite') return splitSqliteStatements(text);
  if (engine === 'postgresql') return splitPostgresStatements(text);
  return splitSharedStatements(text);
}

function splitSharedStatements(text: string): string[] {
  const statements: string[] = [];
  let start = 0;
  let i = 0;
  const n = text.length;
  const keep = (end: number) => {
    const statement = text.slice(start, end).trim();
    if (statement) statements.push(statement);
  };
  while (i < n) {
    const c = text[i];
    if (c === '-' && text[i + 1] === '-') {
      const end = text.indexOf('\n', i + 2);
      i = end < 0 ? n : end + 1;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === "'" || c === '"') {
      let j = i + 1;
      for (;;) {
        const close = text.indexOf(c, j);
        if (close < 0) {
          j = n;
          break;
        }
        if (text[close + 1] === c) {
          j = close + 2; // doubled quote: part of the text
          continue;
        }
        j = close + 1;
        break;
      }
      i = j;
    } else if (c === '$') {
      const tag = dollarTagAt(text, i);
      if (tag === null) {
        i++;
      } else {
        const end = text.indexOf(tag, i + tag.length);
        i = end < 0 ? n : end + tag.length;
      }
    } else if (c === ';') {
      keep(i);
      i++;
      start = i;
    } else {
      i++;
    }
  }
  keep(n);
  return statements;
}

/** Removes leading white space and comments ("--" comments only when a line feed ends them). */
function stripLeadingComments(text: string): string {
  let s = text;
  for (;;) {
    const t = s.replace(/^\s+/, '');
    if (t.startsWith('--')) {
      const end = t.indexOf('\n');
      if (end < 0) return t;
      s = t.slice(end + 1);
    } else if (t.startsWith('/*')) {
      const end = t.indexOf('*/', 2);
      if (end < 0) return t;
      s = t.slice(end + 2);
    } else {
      return t;
    }
  }
}

export function isStreamableQuery(statement: string): boolean {
  return /^(SELECT|WITH|TABLE|VALUES)\b/i.test(stripLeadingComments(statement).trim());
}

export interface EditableTable {
  schema?: string;
  table: string;
}

/**
 * The text with its comments and quoted texts turned to spaces of the same length, by the
 * engine's lexical rules (unchanged without an engine), so that an offset in one is the same
 * place in the other.
 */
function withoutCommentsAndTexts(text: string, engine: SqlEngine | undefined): string {
  if (!engine) return text;
  let out = '';
  let at = 0;
  for (const token of engine === 'sqlite' ? lexSqlite(text) : lexPostgres(text)) {
    if (token.kind !== 'comment' && token.kind !== 'string') continue;
    out += text.slice(at, token.begin) + ' '.repeat(token.end - token.begin);
    at = token.end;
  }
  return out + text.slice(at);
}

/**
 * The one table a SELECT reads from, named as the server reads it: on PostgreSQL a bare name
 * is folded to lower case (its ASCII letters, as the server folds them); a quoted one is kept.
 */
export function detectEditableTable(query: string, engine?: SqlEngine): EditableTable | null {
  // The engine's own comment rules where it is known: PostgreSQL's block comments nest, and a
  // statement read from the inside of one would name a table whose rows these are not.
  const text = (engine ? afterLeadingComments(query, engine) : stripLeadingComments(query)).trim();
  // The clauses are looked for where the statement itself speaks, not in its comments or texts.
  const bare = withoutCommentsAndTexts(text, engine);
  if (!/^SELECT\b/i.test(bare)) return null;
  if (/\b(JOIN|UNION|INTERSECT|EXCEPT)\b/i.test(bare)) return null;
  const from = outerFrom(bare);
  if (!from) return null;
  const rest = text.slice(from.index + from.length);
  const bareRest = bare.slice(from.index + from.length);
  if (rest.startsWith('(')) return null;
  const read = (text: string) => {
    const id = readIdentifier(text);
    return id && engine === 'postgresql' && !id.quoted ? { ...id, name: id.name.replace(/[A-Z]/g, (c) => c.toLowerCase()) } : id;
  };
  const first = read(rest);
  if (!first) return null;
  let end = first.length;
  let second: { name: string; length: number } | null = null;
  if (rest[end] === '.') {
    second = read(rest.slice(end + 1));
    if (!second) return null;
    end += 1 + second.length;
  }
  // A third part (database.schema.table) or a list of tables, the first with an alias or
  // without: no one table to name.
  if (/^\s*[.,]/.test(bareRest.slice(end))) return null;
  if (ALIAS_THEN_COMMA.test(bareRest.slice(end))) return null;
  return second ? { schema: first.name, table: second.name } : { table: first.name };
}

/**
 * The statement's own FROM (and the blanks after it): the first one outside parentheses and
 * quoted names that is no IS DISTINCT FROM. A FROM inside parentheses is a subquery's or a
 * function's (EXTRACT(YEAR FROM d)), and the rows are not of its table. None when the
 * parentheses do not pair up.
 */
const FROM_AT = /FROM\s+/iy;

function outerFrom(bare: string): { index: number; length: number } | null {
  let depth = 0;
  for (let i = 0; i < bare.length; i++) {
    const c = bare[i];
    if (c === '"') {
      i = skipQuotedName(bare, i);
      if (i < 0) return null;
    } else if (c === '(') depth++;
    else if (c === ')') {
      if (--depth < 0) return null;
    } else if (depth === 0 && (c === 'F' || c === 'f') && !isWordChar(bare[i - 1])) {
      FROM_AT.lastIndex = i;
      const m = FROM_AT.exec(bare);
      // IS [NOT] DISTINCT FROM compares two values of the select list or a condition.
      if (m && !/\bDISTINCT\s*$/i.test(bare.slice(Math.max(0, i - 64), i))) return { index: i, length: m[0].length };
    }
  }
  return null;
}

/** The index of the closing quote of the quoted name opening at `start` ("" inside it is a quote), or -1. */
function skipQuotedName(text: string, start: number): number {
  for (let j = start + 1; j < text.length; j++) {
    if (text[j] !== '"') continue;
    if (text[j + 1] === '"') {
      j++;
      continue;
    }
    return j;
  }
  return -1;
}

/**
 * A name as SQL writes it, for a regular expression with the "u" flag: double-quoted (spaces,
 * dots and doubled quotes inside it), else a bare word, letters of any script included.
 */
export const SQL_NAME = String.raw`(?:"(?:[^"]|"")+"|[\p{L}_][\p{L}\p{N}_$]*)`;

/** The name a written one stands for: its quotes taken off and doubled quotes undone; a bare word as it is. */
export function writtenName(text: string): string {
  return text.startsWith('"') ? text.slice(1, -1).replace(/""/g, '"') : text;
}

const NAME_OPENING = new RegExp(`^${SQL_NAME}`, 'u');
/** A table's alias followed by the comma of a list of tables. */
const ALIAS_THEN_COMMA = new RegExp(String.raw`^\s*(?:AS\s*)?${SQL_NAME}\s*,`, 'iu');

/**
 * The identifier opening the text. Null when none opens it or its quote is never closed: a
 * name read in part would be another table's.
 */
function readIdentifier(text: string): { name: string; length: number; quoted: boolean } | null {
  const m = NAME_OPENING.exec(text);
  return m ? { name: writtenName(m[0]), length: m[0].length, quoted: m[0].startsWith('"') } : null;
}

/**
 * How a text literal is written: "standard" quotes it as SQL does; "postgresql" writes a text
 * holding a backslash as an E'' literal with the backslash doubled, which PostgreSQL reads the
 * same whether standard_conforming_strings is on or off.
 */
export type LiteralDialect = 'standard' | 'postgresql';

export function quoteText(text: string, dialect: LiteralDialect = 'standard'): string {
  const body = text.replace(/'/g, "''");
  return dialect === 'postgresql' && body.includes('\\') ? `E'${body.replace(/\\/g, '\\\\')}'` : `'${body}'`;
}

/** Doubles every single quote. */
export function escapeSqlString(text: string): string {
  return text.replace(/'/g, "''");
}

/** Quotes an identifier in double quotes, doubling any double quote inside. */
export function quoteIdentifier(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

/**
 * A column named in a table page's own WHERE or ORDER BY. SQLite reads a double-quoted name
 * that names no column as a text, so a filter on a column since dropped ("gone" = 'gone') held
 * in every row and a sort on it sorted nothing; a name in backticks is only ever a name.
 */
export function quoteColumnName(name: string, dialect: 'postgresql' | 'sqlite' = 'postgresql'): string {
  return dialect === 'sqlite' ? `\`${name.replace(/`/g, '``')}\`` : quoteIdentifier(name);
}

/** A value as an SQL literal: NULL, TRUE/FALSE, numbers as decimal text, others quoted. */
export function sqlLiteral(value: unknown, dialect: LiteralDialect = 'standard'): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (typeof value === 'number') return String(value);
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'object') return quoteText(stringifyJsonLossless(value), dialect);
  return quoteText(String(value), dialect);
}

/** SQLite shows a BLOB as "\\x" and two hex digits a byte. */
const BLOB_TEXT = /^\\x((?:[0-9a-fA-F]{2})*)$/;

/** Whether a column's declared type is SQLite's BLOB (PostgreSQL has no type of that name). */
export const isSqliteBlobType = (dataType: string | undefined): boolean => (dataType ?? '').trim().toLowerCase() === 'blob';

/** A BLOB's shown text as the X'' literal of those bytes, or null for any other value. */
export function blobTextLiteral(value: unknown): string | null {
  const hex = typeof value === 'string' ? BLOB_TEXT.exec(value) : null;
  return hex ? `X'${hex[1]}'` : null;
}

/**
 * The numeric editor's grammar: an optional "-", digits, an optional "." and digits. Such a text
 * is kept as typed, so a numeric(30,10) or a 64-bit key is written with every digit; reading it
 * into a JavaScript number would round it.
 */
const DECIMAL_TEXT = /^-?(\d+(\.\d*)?|\.\d+)$/;

/**
 * A minus sign before a zero: written bare it is the constant 0 negated, still 0, so a float
 * column would store 0 for the -0 typed; quoted, the column's own type reads it.
 */
const NEGATIVE_ZERO = /^-0*\.?0*$/;

export function isDecimalText(text: string): boolean {
  return DECIMAL_TEXT.test(text);
}

/**
 * A value as the literal for a column of the given type class: a decimal text in a numeric
 * column is written bare, with every digit (PostgreSQL numerics arrive as text and edits keep
 * the typed text); everything else as `sqlLiteral`, so other texts stay quoted for the server
 * to judge.
 */
export function columnLiteral(value: unknown, typeClass: TypeClass | string, dialect: LiteralDialect = 'standard'): string {
  if (typeClass === 'numeric' && typeof value === 'string' && isDecimalText(value)) return NEGATIVE_ZERO.test(value) ? quoteText(value, dialect) : value;
  return sqlLiteral(value, dialect);
}

export function primaryKeyCondition(column: string, value: unknown, dialect: LiteralDialect = 'standard'): string {
  const name = quoteIdentifier(column);
  return value === null || value === undefined ? `${name} IS NULL` : `${name} = ${sqlLiteral(value, dialect)}`;
}

export function newRowDefault(column: Pick<ColumnInfo, 'dataType' | 'isNullable' | 'defaultValue'>): null | false {
  const def = column.defaultValue;
  if (def !== undefined && def !== null && def.includes('nextval')) return null;
  if (def !== undefined && def !== null && !column.isNullable) return null;
  if (column.isNullable) return null;
  return classifyColumnType(column.dataType) === 'boolean' ? false : null;
}

export type TypeClass = 'numeric' | 'boolean' | 'date' | 'json' | 'uuid' | 'binary' | 'array' | 'text' | 'other';

export function classifyColumnType(dataType: string): TypeClass {
  const t = (dataType ?? '').toLowerCase();
  if (t === 'interval') return 'date';
  if (
    t.includes('int') ||
    t.includes('numeric') ||
    t.includes('decimal') ||
    t.includes('float') ||
    t === 'real' ||
    t === 'double precision' ||
    t === 'money' ||
    t.includes('serial')
  )
    return 'numeric';
  if (t === 'boolean' || t === 'bool') return 'boolean';
  if (t.includes('timestamp') || t.includes('date') || t.includes('time')) return 'date';
  if (t === 'json' || t === 'jsonb') return 'json';
  if (t === 'uuid') return 'uuid';
  if (t === 'bytea') return 'binary';
  if (t.includes('[]') || t.startsWith('_')) return 'array';
  if (t.includes('char') || t.includes('text') || t === 'name' || t === 'citext') return 'text';
  return 'other';
}

export function shortTypeLabel(dataType: string): string {
  const t = (dataType ?? '').toLowerCase();
  if (t.includes('timestamp')) return 'timestamp';
  if (t.includes('varchar')) return 'varchar';
  if (t.includes('char')) return 'char';
  if (t === 'text') return 'text';
  if (t.includes('int8') || t === 'bigint' || t === 'bigserial') return 'int8';
  if (t.includes('int4') || t === 'integer' || t === 'serial') return 'int4';
  if (t.includes('int2') || t === 'smallint' || t === 'smallserial') return 'int2';
  if (t === 'boolean' || t === 'bool') return 'bool';
  if (t === 'uuid') return 'uuid';
  if (t === 'jsonb') return 'jsonb';
  if (t === 'json') return 'json';
  if (t.includes('numeric') || t.includes('decimal')) return 'numeric';
  if (t === 'real' || t === 'float4') return 'float4';
  if (t === 'double precision' || t === 'float8') return 'float8';
  if (t === 'date') return 'date';
  if (t === 'time') return 'time';
  if (t === 'bytea') return 'bytea';
  if (t.includes('[]')) return t;
  if (t.length > 10) return `${t.slice(0, 8)}…`;
  return t;
}
