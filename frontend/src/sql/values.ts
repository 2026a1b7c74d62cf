// Filters, value help and value formatting of the page: the table viewer's WHERE
// builder, values shown for editing and read back, the cached JSON recogniser, row keys.

import { parseJsonLossless, stringifyJsonLossless } from '../lib/losslessJson';
import { classifyColumnType, escapeSqlString, quoteIdentifier, type TypeClass } from './sqlText';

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

/** The canonical decimal text of a number typed as text, exact for integers of any size; null if none. */
function canonicalNumberText(text: string): string | null {
  if (text === '') return null;
  if (INTEGER_TEXT.test(text)) return BigInt(text).toString();
  const n = Number(text);
  return Number.isFinite(n) ? String(n) : null;
}

const PASS_THROUGH = new Set(['NULL', 'NOW()', 'CURRENT_DATE', 'CURRENT_TIMESTAMP', 'TRUE', 'FALSE']);

export function whereValueLiteral(valueText: string, dataType: string): string {
  const v = valueText.trim();
  if (PASS_THROUGH.has(v.toUpperCase())) return v;
  const typeClass = classifyColumnType(dataType);
  if (typeClass === 'boolean') {
    const lower = v.toLowerCase();
    if (lower === 'true' || lower === '1' || lower === 't') return 'TRUE';
    if (lower === 'false' || lower === '0' || lower === 'f') return 'FALSE';
    return v;
  }
  if (typeClass === 'numeric') {
    const canonical = canonicalNumberText(v);
    if (canonical !== null) return canonical;
  }
  return `'${escapeSqlString(v)}'`;
}

/** The column as typed: trimmed, trailing commas and semicolons removed. */
function cleanColumnName(column: string): string {
  return column.trim().replace(/[,;\s]+$/, '');
}

function condition(filter: FilterRow, dataType: string): string {
  const col = quoteIdentifier(cleanColumnName(filter.column));
  const op = filter.operator.trim();
  const upper = op.toUpperCase();
  const v = (filter.value ?? '').trim();
  const v2 = (filter.value2 ?? '').trim();
  const lit = (text: string) => whereValueLiteral(text, dataType);
  const esc = escapeSqlString;
  switch (upper) {
    case 'IS NULL':
    case 'IS NOT NULL':
      return `${col} ${upper}`;
    case 'IN':
    case 'NOT IN': {
      const parts = v
        .split(',')
        .map((p) => p.trim())
        .filter((p) => p !== '')
        .map(lit);
      return `${col} ${upper} ${parts.length ? `(${parts.join(', ')})` : '(NULL)'}`;
    }
    case 'BETWEEN':
    case 'NOT BETWEEN':
      return `${col} ${upper} ${lit(v)} AND ${lit(v2)}`;
    case 'LIKE':
    case 'ILIKE':
      return `${col} ${upper} '${esc(v)}'`;
    case 'CONTAINS':
      return `${col} LIKE '%${esc(v)}%'`;
    case 'NOT CONTAINS':
      return `${col} NOT LIKE '%${esc(v)}%'`;
    case 'CONTAINS_CI':
      return `${col} ILIKE '%${esc(v)}%'`;
    case 'NOT CONTAINS_CI':
      return `${col} NOT ILIKE '%${esc(v)}%'`;
    case 'STARTS_WITH':
      return `${col} LIKE '${esc(v)}%'`;
    case 'ENDS_WITH':
      return `${col} LIKE '%${esc(v)}'`;
    case 'STARTS_WITH_CI':
      return `${col} ILIKE '${esc(v)}%'`;
    case 'ENDS_WITH_CI':
      return `${col} ILIKE '%${esc(v)}'`;
    default:
      return `${col} ${op} ${lit(v)}`;
  }
}

/** "WHERE " and the conditions of the enabled filters, or an empty text when there are none. */
export function buildWhereClause(filters: FilterRow[], columns: FilterColumn[] = []): string {
  const kept = filters.filter((f) => f.enabled && f.column);
  if (kept.length === 0) return '';
  const typeOf = (name: string) =>
    (columns.find((c) => c.name === name) ?? columns.find((c) => c.name === cleanColumnName(name)))?.dataType ?? 'text';
  const conditions = kept.map((f) => condition(f, typeOf(f.column)));
  const logical = kept.map((f) => f.logicalOperator ?? 'AND');
  if (logical.every((l) => l === logical[0])) return `WHERE ${conditions.join(` ${logical[0]} `)}`;
  let text = `WHERE ${conditions[0]}`;
  for (let i = 1; i < conditions.length; i++) text += ` ${logical[i - 1]} ${conditions[i]}`;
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
    const value = parseJsonLossless(t);
    if (value === null || typeof value !== 'object') return null;
    return { pretty: stringifyJsonLossless(value, 2), oneLine: stringifyJsonLossless(value) };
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
  if (typeClass === 'date') return text.replace(/[+-]\d{2}:\d{2}$/, '').trim();
  return parseJsonText(text)?.pretty ?? text;
}

export function parseEditedValue(text: string, typeClass: TypeClass | string, nullable: boolean): unknown {
  const t = text.trim();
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
      try {
        return parseJsonLossless(t);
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
