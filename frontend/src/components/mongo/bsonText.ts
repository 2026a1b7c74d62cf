// What the MongoDB views know about values before drawing them: the display, paging and grid
// constants, the text tests the grid and the renderers share, Extended JSON wrappers, and a
// small cache of parsed JSON texts (cells may carry nested values as JSON text).
//
// Values are read losslessly: an int64 beyond 2^53 stays a bigint and `$numberLong` /
// `$numberDecimal` digits are shown as stored, never through a double.

import { parseJsonLossless, stringifyJsonLossless } from '../../lib/losslessJson';

export const viewLimits = {
  VISIBLE_FIELDS: 8,
  INLINE_ARRAY_ITEMS: 4,
  INLINE_ARRAY_CHARS: 60,
  CHIP_MAX_LENGTH: 30,
  CHIP_MAX_ITEMS: 30,
  PREVIEW_KEYS: 3,
  PREVIEW_CHARS: 48,
  STRING_PEEK: 120,
  CELL_ONE_LINE: 50,
  CELL_PRETTY_THRESHOLD: 80,
} as const;

export const pagingDefaults = {
  DEFAULT_PAGE_SIZE: 50,
  PAGE_SIZE_OPTIONS: [20, 50, 100, 200],
  DEEP_PAGE_WARN_AT: 500,
} as const;

export const gridMetrics = {
  DEFAULT_COLUMN_WIDTH: 160,
  MIN_COLUMN_WIDTH: 80,
  MAX_COLUMN_WIDTH: 800,
  ROW_NUM_WIDTH: 48,
  ROW_HEIGHT: 29,
} as const;

export const isObjectIdText = (text: string) => /^[0-9a-fA-F]{24}$/.test(text);
export const isDateTimeText = (text: string) => /^\d{4}-\d{2}-\d{2}T/.test(text);
/** The form the back end gives a top-level date cell: "2024-01-02 3:04:05.5 +00:00:00" (UTC). */
const CELL_DATE = /^(-?\d{4})-(\d{2})-(\d{2}) (\d{1,2}):(\d{2}):(\d{2})(?:\.(\d{1,3}))? \+00:00:00$/;
export const isCellDateText = (text: string) => CELL_DATE.test(text);
export function isEmailText(text: string): boolean {
  if (text.length > 254 || /\s/.test(text)) return false;
  const at = text.indexOf('@');
  if (at <= 0 || at !== text.lastIndexOf('@')) return false;
  return /.\../.test(text.slice(at + 1));
}
export const isWebLinkText = (text: string) => /^https?:\/\/\S+$/.test(text);
export const isObjectText = (text: string) => text.startsWith('{') && text.endsWith('}');
export const isArrayText = (text: string) => text.startsWith('[') && text.endsWith(']');
export const isBinaryPlaceholder = (text: string) => text.startsWith('<binary');

/** The ISO instant of a top-level date cell, or null when the text is not one. */
export function cellDateToIso(text: string): string | null {
  const m = CELL_DATE.exec(text);
  if (!m) return null;
  const ms = (m[7] ?? '0').padEnd(3, '0');
  return `${m[1]}-${m[2]}-${m[3]}T${m[4].padStart(2, '0')}:${m[5]}:${m[6]}.${ms}Z`;
}

const CACHE_LIMIT = 1024;
const jsonCache = new Map<string, { ok: boolean; value: unknown }>();

/** Parses (losslessly) and remembers up to 1024 texts; the oldest entry goes first. */
export function parseJsonCached(text: string): { ok: boolean; value: unknown } {
  const hit = jsonCache.get(text);
  if (hit) return hit;
  let entry: { ok: boolean; value: unknown };
  try {
    entry = { ok: true, value: parseJsonLossless(text) };
  } catch {
    entry = { ok: false, value: undefined };
  }
  if (jsonCache.size >= CACHE_LIMIT) {
    const oldest = jsonCache.keys().next().value;
    if (oldest !== undefined) jsonCache.delete(oldest);
  }
  jsonCache.set(text, entry);
  return entry;
}

export function jsonCacheSize(): number {
  return jsonCache.size;
}

export const WRAPPER_KEYS = [
  '$oid', '$numberDecimal', '$numberLong', '$numberInt', '$numberDouble', '$date', '$timestamp', '$binary',
  '$regularExpression', '$symbol', '$code', '$dbPointer', '$undefined', '$minKey', '$maxKey',
] as const;
export type WrapperKey = (typeof WRAPPER_KEYS)[number];

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The wrapper key of a one-key Extended JSON object, or null. A `$date` must hold a date. */
export function wrapperKeyOf(value: unknown): WrapperKey | null {
  if (!isPlainObject(value)) return null;
  const keys = Object.keys(value);
  if (keys.length !== 1 || !(WRAPPER_KEYS as readonly string[]).includes(keys[0])) return null;
  const key = keys[0] as WrapperKey;
  if (key === '$date') {
    const inner = value.$date;
    const ok =
      typeof inner === 'string' ||
      typeof inner === 'number' ||
      typeof inner === 'bigint' ||
      (isPlainObject(inner) && Object.keys(inner).length === 1 && inner.$numberLong !== undefined);
    if (!ok) return null;
  }
  return key;
}

/** A $date wrapper's instant as a Date; null when it does not read. */
export function wrapperDate(inner: unknown): Date | null {
  let ms: number;
  if (typeof inner === 'string') ms = Date.parse(inner);
  else if (typeof inner === 'number') ms = inner;
  else if (typeof inner === 'bigint') ms = Number(inner);
  else if (isPlainObject(inner)) ms = Number(String(inner.$numberLong));
  else return null;
  return Number.isFinite(ms) ? new Date(ms) : null;
}

/**
 * Digit grouping of an exact decimal text ("12345678901234567890" → "12,345,678,901,234,567,890"),
 * in the locale's separators; the digits are never rounded through a double.
 */
export function groupDigits(text: string): string {
  const m = /^(-?)(\d+)(\.\d+)?(e[+-]?\d+)?$/i.exec(text.trim());
  if (!m) return text;
  const sample = (1000.5).toLocaleString();
  const group = sample.length > 6 ? sample[1] : ',';
  const decimal = sample[sample.length - 2] ?? '.';
  const whole = m[2].replace(/\B(?=(\d{3})+(?!\d))/g, group);
  return `${m[1]}${whole}${m[3] ? decimal + m[3].slice(1) : ''}${m[4] ?? ''}`;
}

/**
 * A number or bigint with digit grouping; bigints keep every digit, and a double is drawn by its
 * shortest exact text (a rounding to a fixed number of fraction digits drew 1.5e-25 as 0).
 * Exponent forms (1e+21, 5e-7) are already that text: grouping does not apply to them.
 */
export function formatNumber(value: number | bigint): string {
  if (typeof value === 'bigint') return groupDigits(value.toString());
  if (!Number.isFinite(value)) return String(value);
  const text = String(value);
  return /e/i.test(text) ? text : groupDigits(text);
}

/** JSON text of any value the views hold (bigints written as exact digits). */
export function jsonText(value: unknown, space?: number): string {
  return stringifyJsonLossless(value, space) ?? 'null';
}
