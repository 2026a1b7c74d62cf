// Filters, value help and value formatting of the page: the table viewer's WHERE
// builder, values shown for editing and read back, the cached JSON recogniser, row keys.

import { parseJsonLossless, stringifyJsonLossless } from '../lib/losslessJson';
import { classifyColumnType, quoteColumnName, quoteText, type TypeClass } from './sqlText';
import { wholeSecondCondition, wholeSecondType } from './wholeSecondKeys';

export interface FilterRow {
  column: string;
  operator: string;
  value: string;
  value2?: string;
  enabled: boolean;
  logicalOperator?: 'AND' | 'OR';
}

export interface FilterColumn {
  name: string;
  dataType?: string;
}

export interface OperatorHelp {
  placeholder: string;
  tooltip: string;
  examples: string[];
}

export function filterOperatorHelp(typeClass: TypeClass | string, operator: string): OperatorHelp {
  const op = operator.toUpperCase();
  if (op === 'IN' || op === 'NOT IN') return { placeholder: '1, 2, 3', tooltip: 'Comma-separated list of values', examples: ['1, 2, 3', "'a', 'b'"] };
  if (op === 'LIKE' || op === 'ILIKE')
    return { placeholder: '%text%', tooltip: 'Use % as wildcard. Example: %john% matches "john doe"', examples: ['%text%', 'prefix%', '%suffix'] };
  switch (typeClass) {
    case 'text':
    case 'uuid':
      return { placeholder: 'Enter text...', tooltip: 'Text value (case-sensitive)', examples: ['john', 'john@example.com'] };
    case 'numeric':
      return { placeholder: '0', tooltip: 'Numeric value', examples: ['42', '3.14', '-100'] };
    case 'date':
      return { placeholder: 'YYYY-MM-DD', tooltip: 'Date format: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS', examples: ['2024-01-15', '2024-01-15 10:30:00', 'now()'] };
    case 'boolean':
      return { placeholder: 'true/false', tooltip: 'Boolean value: true or false', examples: ['true', 'false'] };
    case 'json':
      return { placeholder: '{"key": "value"}', tooltip: 'JSON value', examples: ['{"key": "value"}', '[]'] };
    case 'array':
      return { placeholder: '{a,b,c}', tooltip: 'PostgreSQL array format', examples: ['{1,2,3}', '{"a","b"}'] };
    default:
      return { placeholder: 'Enter value...', tooltip: 'Enter a value', examples: [] };
  }
}

const INTEGER_TEXT = /^[+-]?\d+$/;
const DECIMAL_NUMBER = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/;
/** Beyond this many places a written-out decimal would be a page of zeros; such a text keeps its exponent. */
const WRITTEN_OUT_PLACES = 1000;

/**
 * The decimal digits of a number in decimal or exponent form, written out without an exponent
 * and without leading or trailing zeros. A numeric column holds more digits than a double, so
 * the text is moved digit by digit rather than read into a number and printed again.
 */
function exactDecimalText(sign: string, whole: string, fraction: string, exponent: number): string {
  let digits = whole + fraction;
  let point = whole.length + exponent;
  const leading = /^0*/.exec(digits)![0].length;
  digits = digits.slice(leading).replace(/0+$/, '');
  point -= leading;
  if (digits === '') return '0';
  const unsigned =
    point <= 0 ? `0.${'0'.repeat(-point)}${digits}` : point >= digits.length ? digits + '0'.repeat(point - digits.length) : `${digits.slice(0, point)}.${digits.slice(point)}`;
  return sign === '-' ? `-${unsigned}` : unsigned;
}

/** The canonical decimal text of a number typed as text, exact for any number of digits; null if none. */
function canonicalNumberText(text: string): string | null {
  if (text === '') return null;
  if (INTEGER_TEXT.test(text)) return BigInt(text).toString();
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  const parts = DECIMAL_NUMBER.exec(text);
  const exponent = Number(parts?.[4] ?? 0);
  if (!parts || (parts[2] === '' && !parts[3])) return String(n);
  // A decimal constant as typed is exact where the double is not: 1e-2000 is 0 as a double.
  if (Math.abs(exponent) > WRITTEN_OUT_PLACES) return text.replace(/^\+/, '');
  return exactDecimalText(parts[1], parts[2], parts[3] ?? '', exponent);
}

/**
 * A number typed for a SQLite column of no numeric type that is written bare. Such a column is
 * declared TEXT (or like it), or declared without a type, which SQLite keeps every value of as
 * written and the catalog calls TEXT too: there a number is stored as a number, and the text '7'
 * equals no number 7, so a filter for 7 found none of the rows the grid shows holding 7. A TEXT
 * column compares a bare number as its text, so only numbers whose text SQLite writes back as
 * typed are written bare: integers of up to 18 digits, and decimals of up to 15 digits, neither
 * below 0.0001 nor ending in 0 (SQLite writes those with an exponent, or as another text).
 */
function isSqliteTextOfNumber(text: string): boolean {
  if (/^-?(0|[1-9]\d{0,17})$/.test(text)) return text !== '-0';
  if (!/^-?(0|[1-9]\d*)\.\d*[1-9]$/.test(text) || /^-?0\.0000/.test(text)) return false;
  return text.replace(/^-?0*\.?0*/, '').replace('.', '').length <= 15;
}

const PASS_THROUGH = new Set(['NULL', 'NOW()', 'CURRENT_DATE', 'CURRENT_TIMESTAMP', 'TRUE', 'FALSE']);
const TRUE_WORDS = new Set(['true', '1', 't', 'yes', 'y', 'on']);
const FALSE_WORDS = new Set(['false', '0', 'f', 'no', 'n', 'off']);

/**
 * A typed value as a literal for a column of the given type: a few fixed words pass as typed,
 * boolean spellings become TRUE or FALSE, numbers their canonical text; anything else is a quoted
 * text, so a value never becomes SQL of its own.
 */
export function whereValueLiteral(valueText: string, dataType: string, dialect: WhereDialect = 'postgresql', quoted = false): string {
  const v = valueText.trim();
  const typeClass = classifyColumnType(dataType);
  // A word put in quotes in a list ('NULL', 'now()') is that text; TRUE typed for a text
  // column is its text too: SQLite reads TRUE as 1, which no text equals, and PostgreSQL
  // refuses to compare a text with a boolean.
  const word = v.toUpperCase();
  if (!quoted && PASS_THROUGH.has(word) && !(typeClass === 'text' && (word === 'TRUE' || word === 'FALSE'))) return v;
  if (dialect === 'sqlite' && !quoted && (typeClass === 'text' || typeClass === 'other') && isSqliteTextOfNumber(v)) return v;
  if (typeClass === 'boolean') {
    // PostgreSQL takes each of these spellings as a boolean; SQLite keeps a boolean as 1 or 0,
    // where the quoted word equals no row.
    const lower = v.toLowerCase();
    if (TRUE_WORDS.has(lower)) return 'TRUE';
    if (FALSE_WORDS.has(lower)) return 'FALSE';
  }
  if (typeClass === 'numeric') {
    const canonical = canonicalNumberText(v);
    if (canonical !== null) return canonical;
  }
  // The grid shows a timestamptz as its instant in UTC: a day or a time typed without an
  // offset is read as UTC too, or the server would read it in its session's time zone and
  // compare with another instant than the one shown.
  if (dialect === 'postgresql' && wholeSecondType(dataType) === 'timestamptz') {
    if (DATE_WITHOUT_TIME.test(v)) return textLiteral(`${v} 00:00:00+00:00`, dialect);
    if (DATE_TIME_WITHOUT_OFFSET.test(v)) return textLiteral(`${v}+00:00`, dialect);
  }
  return textLiteral(v, dialect);
}

const DATE_WITHOUT_TIME = /^\d{4,}-\d{2}-\d{2}$/;
const DATE_TIME_WITHOUT_OFFSET = /^\d{4,}-\d{2}-\d{2}[ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/;

/** A quoted text; PostgreSQL's form reads the same whatever standard_conforming_strings is. */
function textLiteral(text: string, dialect: WhereDialect): string {
  return quoteText(text, dialect === 'postgresql' ? 'postgresql' : 'standard');
}

/** The 22 filter operators, in the order the filter panel lists them. */
export const FILTER_OPERATOR_VALUES = [
  '=', '<>', '<', '>', '<=', '>=', 'IN', 'NOT IN', 'IS NULL', 'IS NOT NULL', 'BETWEEN', 'NOT BETWEEN',
  'LIKE', 'ILIKE', 'CONTAINS', 'NOT CONTAINS', 'CONTAINS_CI', 'NOT CONTAINS_CI',
  'STARTS_WITH', 'ENDS_WITH', 'STARTS_WITH_CI', 'ENDS_WITH_CI',
] as const;

export type FilterOperator = (typeof FILTER_OPERATOR_VALUES)[number];

const KNOWN_OPERATORS: ReadonlySet<string> = new Set(FILTER_OPERATOR_VALUES);

export function isFilterOperator(operator: string): operator is FilterOperator {
  return KNOWN_OPERATORS.has(operator);
}

/** Which engine's SQL the conditions are written in; PostgreSQL when not given. */
export type WhereDialect = 'postgresql' | 'sqlite';

/** The column as typed: trimmed, trailing commas and semicolons removed. */
function cleanColumnName(column: string): string {
  return column.trim().replace(/[,;\s]+$/, '');
}

/** A text matched literally inside a LIKE pattern written with ESCAPE '\'. */
const likeLiteral = (text: string): string => text.replace(/[\\%_]/g, (c) => `\\${c}`);

/** A text matched literally inside a GLOB pattern: its metacharacters in brackets. */
const globLiteral = (text: string): string => text.replace(/[*?[]/g, (c) => `[${c}]`);

/**
 * A LIKE pattern as typed (% and _ wildcards, backslash escaping the next character, as
 * PostgreSQL reads it) turned into the GLOB pattern that matches the same texts with case.
 */
function likePatternAsGlob(pattern: string): string {
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\' && i + 1 < pattern.length) {
      const next = pattern[++i];
      out += /[*?[]/.test(next) ? `[${next}]` : next;
    } else if (c === '%') out += '*';
    else if (c === '_') out += '?';
    else if (/[*?[]/.test(c)) out += `[${c}]`;
    else out += c;
  }
  return out;
}

/**
 * The parts of a typed list, split at the commas outside quoted parts: a part that opens with a
 * single quote, as 'Smith, John', runs to its closing quote, commas included. A quote inside a
 * bare part (O'Hara) quotes nothing. A quote left open quotes nothing either, and the text is
 * then split at every comma.
 */
function listParts(text: string): string[] {
  const parts: string[] = [];
  let start = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === "'" && text[i + 1] === "'") i++;
      else if (c === "'") quoted = false;
    } else if (c === "'" && text.slice(start, i).trim() === '') {
      quoted = true;
    } else if (c === ',') {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  if (quoted) return text.split(',');
  parts.push(text.slice(start));
  return parts;
}

const isQuotedPart = (part: string): boolean => part.length >= 2 && part.startsWith("'") && part.endsWith("'");

/** A list part written in single quotes ('a') is the text inside; otherwise the part as typed. */
function listPartText(part: string): string {
  if (part.length >= 2 && part.startsWith("'") && part.endsWith("'")) return part.slice(1, -1).replace(/''/g, "'");
  return part;
}

type TextMatch = { kind: 'contains' | 'starts' | 'ends'; negate: boolean; ignoreCase: boolean };

const TEXT_MATCHES: Record<string, TextMatch> = {
  CONTAINS: { kind: 'contains', negate: false, ignoreCase: false },
  'NOT CONTAINS': { kind: 'contains', negate: true, ignoreCase: false },
  CONTAINS_CI: { kind: 'contains', negate: false, ignoreCase: true },
  'NOT CONTAINS_CI': { kind: 'contains', negate: true, ignoreCase: true },
  STARTS_WITH: { kind: 'starts', negate: false, ignoreCase: false },
  ENDS_WITH: { kind: 'ends', negate: false, ignoreCase: false },
  STARTS_WITH_CI: { kind: 'starts', negate: false, ignoreCase: true },
  ENDS_WITH_CI: { kind: 'ends', negate: false, ignoreCase: true },
};

function textMatch(col: string, match: TextMatch, v: string, dialect: WhereDialect): string {
  const not = match.negate ? 'NOT ' : '';
  const wrap = (inner: string, any: string) =>
    match.kind === 'contains' ? `${any}${inner}${any}` : match.kind === 'starts' ? `${inner}${any}` : `${any}${inner}`;
  // SQLite has no ILIKE and its LIKE ignores ASCII case: LIKE serves the ignore-case forms,
  // GLOB (which keeps case) the others.
  if (dialect === 'sqlite' && !match.ignoreCase) return `${col} ${not}GLOB ${textLiteral(wrap(globLiteral(v), '*'), dialect)}`;
  const like = dialect === 'sqlite' || !match.ignoreCase ? 'LIKE' : 'ILIKE';
  return `${col} ${not}${like} ${textLiteral(wrap(likeLiteral(v), '%'), dialect)} ESCAPE ${textLiteral('\\', dialect)}`;
}

const isNullWord = (text: string): boolean => text.toUpperCase() === 'NULL';

/** Classes whose values an empty text cannot stand for: the engine refuses it, or, in SQLite, no row equals it. */
const NEEDS_TEXT: ReadonlySet<string> = new Set(['numeric', 'boolean', 'date', 'uuid']);

function condition(filter: FilterRow, column: string, dataType: string, dialect: WhereDialect): string {
  const col = quoteColumnName(column, dialect);
  const op = filter.operator.trim().toUpperCase();
  if (!isFilterOperator(op)) throw new Error(`Unknown filter operator: ${filter.operator}`);
  const v = (filter.value ?? '').trim();
  const v2 = (filter.value2 ?? '').trim();
  const lit = (text: string, quoted = false) => whereValueLiteral(text, dataType, dialect, quoted);
  // NULL equals nothing, itself included: "= NULL" would show no row, so it means IS NULL,
  // and a comparison or range with NULL, which could only ever show none, is refused.
  const noNullIn = (...texts: string[]) => {
    if (texts.some(isNullWord)) throw new Error(`${col} ${op} NULL matches no row: choose "is empty (NULL)" or "has value" to find NULLs`);
  };
  const needsValue = (...texts: string[]) => {
    if (NEEDS_TEXT.has(classifyColumnType(dataType)) && texts.some((t) => t === '')) throw new Error(`The filter ${col} ${op} needs a value`);
  };
  switch (op) {
    case 'IS NULL':
    case 'IS NOT NULL':
      return `${col} ${op}`;
    case 'IN':
    case 'NOT IN': {
      const parts = listParts(v)
        .map((p) => p.trim())
        .filter((p) => p !== '');
      if (parts.length === 0) throw new Error(`The list is empty: type the values of ${col}, separated by commas`);
      // A NULL in the list asks for the rows without a value, which IN and NOT IN never give:
      // "x IN (1, NULL)" misses them, and "x NOT IN (1, NULL)" holds for no row at all.
      const nulls = parts.filter((p) => isNullWord(p));
      const values = parts.filter((p) => !isNullWord(p)).map((p) => lit(listPartText(p), isQuotedPart(p)));
      const not = op === 'NOT IN';
      const isNull = `${col} IS ${not ? 'NOT ' : ''}NULL`;
      if (values.length === 0) return isNull;
      const list = `${col} ${op} (${values.join(', ')})`;
      return nulls.length ? `(${list} ${not ? 'AND' : 'OR'} ${isNull})` : list;
    }
    case 'BETWEEN':
    case 'NOT BETWEEN':
      noNullIn(v, v2);
      needsValue(v, v2);
      // The range between the two bounds in either order: as written, "BETWEEN 10 AND 1"
      // holds for no row at all.
      if (dialect === 'sqlite') return `${col} ${op} min(${lit(v)}, ${lit(v2)}) AND max(${lit(v)}, ${lit(v2)})`;
      return `${col} ${op} SYMMETRIC ${lit(v)} AND ${lit(v2)}`;
    case 'LIKE':
      return dialect === 'sqlite' ? `${col} GLOB ${textLiteral(likePatternAsGlob(v), dialect)}` : `${col} LIKE ${textLiteral(v, dialect)}`;
    case 'ILIKE':
      return dialect === 'sqlite' ? `${col} LIKE ${textLiteral(v, dialect)} ESCAPE '\\'` : `${col} ILIKE ${textLiteral(v, dialect)}`;
    default: {
      const match = TEXT_MATCHES[op];
      if (match) return textMatch(col, match, v, dialect);
      if (isNullWord(v) && (op === '=' || op === '<>')) return `${col} IS ${op === '<>' ? 'NOT ' : ''}NULL`;
      if (dialect === 'postgresql' && (op === '=' || op === '<>')) {
        // The grid shows a time or timestamp to the whole second: the value it shows, typed
        // back, stands for that second, which "=" alone would miss whenever the row's value
        // has a fraction.
        const type = wholeSecondType(dataType);
        const shown = type === 'timestamptz' && DATE_TIME_WITHOUT_OFFSET.test(v) ? `${v}+00:00` : v;
        const within = type ? wholeSecondCondition(column, shown, type) : null;
        if (within) return op === '=' ? `(${within})` : `NOT (${within})`;
      }
      noNullIn(v);
      needsValue(v);
      return `${col} ${op} ${lit(v)}`;
    }
  }
}

/**
 * "WHERE " and the conditions of the enabled filters, or an empty text when there are none.
 * Each row's logical operator joins it to the rows before it (the first row's joins nothing);
 * no parentheses are added, so SQL precedence applies. Throws on an operator outside the 22.
 */
export function buildWhereClause(filters: FilterRow[], columns: FilterColumn[] = [], dialect: WhereDialect = 'postgresql'): string {
  const kept = filters.filter((f) => f.enabled && f.column);
  if (kept.length === 0) return '';
  // A name the table has is that column, whatever it ends in ("code;" is not "code"); only a
  // name it does not have is read as typed, with trailing commas and semicolons dropped.
  const nameOf = (name: string) => (columns.some((c) => c.name === name) ? name : cleanColumnName(name));
  const typeOf = (name: string) => columns.find((c) => c.name === name)?.dataType ?? 'text';
  const conditions = kept.map((f) => condition(f, nameOf(f.column), typeOf(nameOf(f.column)), dialect));
  const logical = kept.map((f) => (f.logicalOperator === 'OR' ? 'OR' : 'AND'));
  const joins = logical.slice(1);
  if (joins.every((l) => l === joins[0])) return `WHERE ${conditions.join(` ${joins[0] ?? 'AND'} `)}`;
  let text = `WHERE ${conditions[0]}`;
  for (let i = 1; i < conditions.length; i++) text += ` ${logical[i]} ${conditions[i]}`;
  return text;
}

// -- JSON recogniser with its cache -----------------------------------------------------------

export interface JsonText {
  pretty: string;
  oneLine: string;
}

export const JSON_CACHE_LIMIT = 256;
export const JSON_CACHE_MAX_TEXT = 96 * 1024;
const jsonCache = new Map<string, JsonText | null>();

export function clearJsonCacheForTests(): void {
  jsonCache.clear();
}
export function jsonCacheSizeForTests(): number {
  return jsonCache.size;
}

/**
 * Only objects and arrays count as JSON text. A scalar that happens to parse (a PostgreSQL
 * numeric such as "1.50", a varchar "1e5", a quoted word) is a plain value: reading it as JSON
 * would redraw, copy or edit it as a rounded number or a different text.
 */
function recogniseJson(text: string): JsonText | null {
  const t = text.trim();
  const first = t[0];
  if (first !== '{' && first !== '[') return null;
  try {
    // Laid out by its own tokens, not written back from values: PostgreSQL sends a document as
    // its text exactly when no value holds it (a long decimal, 1.50, a key given twice), and keys
    // such as "10" would move ahead of the others; what is drawn, copied and edited is the text.
    const value = parseJsonLossless(t);
    if (value === null || typeof value !== 'object') return null;
    return { pretty: layoutJsonText(t, 2), oneLine: layoutJsonText(t) };
  } catch {
    return null;
  }
}

export function parseJsonText(text: string): JsonText | null {
  if (text.trim() === '') return null;
  const cacheable = text.length <= JSON_CACHE_MAX_TEXT;
  if (cacheable && jsonCache.has(text)) {
    const hit = jsonCache.get(text) as JsonText | null;
    jsonCache.delete(text);
    jsonCache.set(text, hit);
    return hit;
  }
  const result = recogniseJson(text);
  if (cacheable) {
    jsonCache.set(text, result);
    while (jsonCache.size > JSON_CACHE_LIMIT) jsonCache.delete(jsonCache.keys().next().value as string);
  }
  return result;
}

// -- values for editing -----------------------------------------------------------------------

export function formatValueForEdit(value: unknown, typeClass: TypeClass | string): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return stringifyJsonLossless(value, 2);
  const text = String(value);
  // The grid shows a timestamptz in UTC with "+00:00", which a save writes back; any other
  // offset belongs to the stored value (SQLite keeps a date text as written, a timetz keeps its
  // zone) and dropping it would move the instant an edit writes.
  if (typeClass === 'date') return text.replace(/\+00:00$/, '').trim();
  // The indented form is offered only when it holds the same document: a number rounded to a
  // double or a repeated key merged would be saved so with any other change made to the text.
  const json = parseJsonText(text);
  return json && sameJsonText(text, json.oneLine) ? json.pretty : text;
}

/** The JSON text without the white space outside its strings. */
function compactJsonText(text: string): string {
  let out = '';
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === '\\') out += text[++i] ?? '';
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
      out += c;
    } else if (c !== ' ' && c !== '\n' && c !== '\r' && c !== '\t') out += c;
  }
  return out;
}

/**
 * A JSON text laid out again, compact or indented by `indent` spaces, with each string, number
 * and key kept as written: reading it into values would round a long decimal, merge a key given
 * twice and rewrite escapes. Throws as the parser does on a text that is not JSON.
 */
export function layoutJsonText(text: string, indent = 0): string {
  parseJsonLossless(text);
  const compact = compactJsonText(text);
  if (indent <= 0) return compact;
  const pad = (depth: number) => `\n${' '.repeat(indent * depth)}`;
  let out = '';
  let depth = 0;
  for (let i = 0; i < compact.length; i++) {
    const c = compact[i];
    if (c === '"') {
      let j = i + 1;
      while (compact[j] !== '"') j += compact[j] === '\\' ? 2 : 1;
      out += compact.slice(i, j + 1);
      i = j;
    } else if (c === '{' || c === '[') {
      const close = c === '{' ? '}' : ']';
      if (compact[i + 1] === close) {
        out += c + close;
        i++;
      } else out += c + pad(++depth);
    } else if (c === '}' || c === ']') out += pad(--depth) + c;
    else if (c === ',') out += `,${pad(depth)}`;
    else if (c === ':') out += ': ';
    else out += c;
  }
  return out;
}

/** Whether a JSON text, read and written compactly again, is itself but for white space. */
const sameJsonText = (text: string, oneLine: string): boolean => compactJsonText(text) === oneLine;

function holdsJsonExactly(text: string, value: unknown): boolean {
  return sameJsonText(text, stringifyJsonLossless(value));
}

export function parseEditedValue(text: string, typeClass: TypeClass | string, nullable: boolean): unknown {
  const t = text.trim();
  // A text column stores its spaces, tabs and line breaks at either end as it stores any other
  // character: only a field left quite empty (or the word null) stands for NULL there.
  if (typeClass === 'text') {
    if (text === '' || t.toLowerCase() === 'null') return nullable ? null : text;
    return text;
  }
  if (t === '' || t.toLowerCase() === 'null') return nullable ? null : t;
  switch (typeClass) {
    case 'numeric':
      // A decimal text is kept exactly; any other text goes to the server as a quoted
      // literal for it to judge ("1e5", "NaN", "Infinity" are valid numerics there).
      return t;
    case 'boolean': {
      const lower = t.toLowerCase();
      if (['true', '1', 't', 'yes'].includes(lower)) return true;
      if (['false', '0', 'f', 'no'].includes(lower)) return false;
      return nullable ? null : t;
    }
    case 'json':
      // A typed JSON string stays its text, quotes and all: read into the bare string it would
      // be saved as that text's content, which is another value ("5" would become 5) or none.
      // A document the page cannot hold as typed (a decimal of more digits than a double
      // keeps, a key given twice) stays the typed text, which the server reads as written.
      try {
        const value = parseJsonLossless(t);
        return typeof value === 'string' || !holdsJsonExactly(t, value) ? t : value;
      } catch {
        return t;
      }
    default:
      return t;
  }
}

/** The row's primary-key values, each as JSON text, joined by "|"; empty without a key. */
export function rowKeyOf(row: Record<string, unknown>, primaryKeyColumns: string[]): string {
  if (primaryKeyColumns.length === 0) return '';
  return primaryKeyColumns.map((c) => stringifyJsonLossless(row[c] === undefined ? null : row[c])).join('|');
}
