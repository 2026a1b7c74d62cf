// What a PostgreSQL json or jsonb cell holds, as JSON text for a statement.
//
// The back end sends such a cell as its value (5, true, "x", a document), except a document it
// cannot hold as the server does, which comes as the server's own text: one with a number a
// double would round or an integer beyond 64 bits, a key named twice, nesting deeper than its
// readers walk, or keys a JavaScript object would list in another order. So a string in such a
// cell is either a JSON string or that text, and it is the server's text exactly when it reads
// as JSON that the back end would have sent as text.

import { parseJsonLossless, stringifyJsonLossless } from '../lib/losslessJson';

const MAX_NESTING = 100;
const INT64_MIN = -(2n ** 63n);
const UINT64_MAX = 2n ** 64n - 1n;
const INTEGER = /^-?\d+$/;
const NUMBER = /-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const DECIMAL_PARTS = /^(-?)(\d+)(?:\.(\d+))?(?:[eE]([+-]?\d+))?$/;

/** A decimal text's value as one canonical text (digits without outer zeros and an exponent). */
function decimalValue(text: string): string {
  const [, sign, whole, fraction = '', exponent = '0'] = DECIMAL_PARTS.exec(text) ?? [];
  if (whole === undefined) return text;
  const digits = (whole + fraction).replace(/^0+/, '');
  if (digits === '') return '0';
  const trimmed = digits.replace(/0+$/, '');
  const scale = Number(exponent) - fraction.length + (digits.length - trimmed.length);
  return `${sign}${trimmed}e${scale}`;
}

/** Whether the back end holds this number as written: a 64-bit integer, or a double whose shortest text has its value. */
function numberHeld(token: string): boolean {
  if (INTEGER.test(token)) {
    const value = BigInt(token);
    return value >= INT64_MIN && value <= UINT64_MAX;
  }
  const value = Number(token);
  return Number.isFinite(value) && decimalValue(String(value)) === decimalValue(token);
}

/** The index just past the JSON string that opens at `start`. */
function stringEnd(text: string, start: number): number {
  let i = start + 1;
  while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
  return i + 1;
}

/** The number of a key JavaScript takes for an array index ("0", "7", up to 2^32 - 2), or null. */
function arrayIndex(key: string): number | null {
  if (!/^(?:0|[1-9]\d{0,9})$/.test(key)) return null;
  const n = Number(key);
  return n <= 4294967294 ? n : null;
}

interface OpenObject {
  keys: Set<string>;
  /** A key that is no array index came already. */
  named: boolean;
  /** The last array-index key. */
  index: number | null;
}

/**
 * Whether valid JSON text holds what the back end keeps only as text; that includes an object
 * whose keys a JavaScript object would list in another order (array indexes first, ascending).
 */
function heldOnlyAsText(text: string): boolean {
  const open: (OpenObject | null)[] = []; // per open bracket, an object's keys so far
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (c === '"') {
      const end = stringEnd(text, i);
      let next = end;
      while (next < text.length && ' \t\r\n'.includes(text[next])) next++;
      const object = open[open.length - 1];
      if (text[next] === ':' && object) {
        const key = JSON.parse(text.slice(i, end)) as string;
        if (object.keys.has(key)) return true;
        object.keys.add(key);
        const index = arrayIndex(key);
        if (index === null) object.named = true;
        else {
          if (object.named || (object.index !== null && object.index >= index)) return true;
          object.index = index;
        }
      }
      i = end;
    } else if (c === '{' || c === '[') {
      open.push(c === '{' ? { keys: new Set(), named: false, index: null } : null);
      if (open.length > MAX_NESTING) return true;
      i++;
    } else if (c === '}' || c === ']') {
      open.pop();
      i++;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      NUMBER.lastIndex = i;
      const token = NUMBER.exec(text)?.[0] ?? c;
      if (!numberHeld(token)) return true;
      i += token.length;
    } else i++;
  }
  return false;
}

/** Whether a string from a PostgreSQL json cell is the server's own text of its document. */
export function isServerJsonText(text: string): boolean {
  let value: unknown;
  try {
    value = parseJsonLossless(text);
  } catch {
    return false;
  }
  return typeof value !== 'string' && typeof value !== 'boolean' && value !== null && heldOnlyAsText(text);
}

/** The JSON text of a PostgreSQL json cell's value as the page holds it; null for SQL NULL. */
export function postgresJsonText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string') return isServerJsonText(value) ? value : JSON.stringify(value);
  return stringifyJsonLossless(value);
}
