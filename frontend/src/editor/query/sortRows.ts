// The local sort of a result: row indices ordered by the enabled sorts in list order. Numbers
// and bigints compare by exact value (a bigint beyond 2^53 against a number too), and so do the
// decimal texts of a numeric column (PostgreSQL's numerics arrive as text, every digit kept); a
// null or missing value sorts first ascending and last descending; anything else as text by the
// locale.

import type { Row } from '../../types';
import { isDecimalText } from '../../sql';

export interface SortSpec {
  id: string;
  column: string;
  direction: 'ASC' | 'DESC';
  enabled: boolean;
}

function isNumeric(value: unknown): value is number | bigint {
  return typeof value === 'number' || typeof value === 'bigint';
}

/** Exact comparison of two numbers that may be bigints; NaN sorts after every number. */
export function compareNumeric(a: number | bigint, b: number | bigint): number {
  if (typeof a === 'number' && Number.isNaN(a)) return typeof b === 'number' && Number.isNaN(b) ? 0 : 1;
  if (typeof b === 'number' && Number.isNaN(b)) return -1;
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0;
  // A bigint against a number: relational operators compare the exact values without rounding.
  return a < b ? -1 : a > b ? 1 : 0;
}

const collator = new Intl.Collator();

function textOf(value: unknown): string {
  return typeof value === 'object' ? JSON.stringify(value, (_k, v) => (typeof v === 'bigint' ? v.toString() : v)) : String(value);
}

/** The sign, whole digits and fraction digits of a decimal text, without the zeros that say nothing. */
function decimalParts(text: string): { negative: boolean; whole: string; fraction: string } {
  const negative = text.startsWith('-');
  const [whole = '', fraction = ''] = (negative ? text.slice(1) : text).split('.');
  const parts = { whole: whole.replace(/^0+/, ''), fraction: fraction.replace(/0+$/, '') };
  // Minus zero is zero.
  return { negative: negative && (parts.whole !== '' || parts.fraction !== ''), ...parts };
}

/** Exact comparison of two decimal texts ("-12.50", ".5"), however many digits they hold. */
export function compareDecimalTexts(a: string, b: string): number {
  const x = decimalParts(a);
  const y = decimalParts(b);
  if (x.negative !== y.negative) return x.negative ? -1 : 1;
  let order = x.whole.length - y.whole.length || (x.whole < y.whole ? -1 : x.whole > y.whole ? 1 : 0);
  if (order === 0) {
    const width = Math.max(x.fraction.length, y.fraction.length);
    const xf = x.fraction.padEnd(width, '0');
    const yf = y.fraction.padEnd(width, '0');
    order = xf < yf ? -1 : xf > yf ? 1 : 0;
  }
  return Math.sign(x.negative ? -order : order);
}

/** As compareCells, for a cell of a numeric column: a decimal text compares by its value. */
function compareNumericColumnCells(a: unknown, b: unknown): number {
  const decimal = (v: unknown) => ((typeof v === 'string' || isNumeric(v)) && isDecimalText(String(v)) ? String(v) : null);
  if (isNumeric(a) && isNumeric(b)) return compareNumeric(a, b);
  const x = decimal(a);
  const y = decimal(b);
  return x !== null && y !== null ? compareDecimalTexts(x, y) : compareCells(a, b);
}

export function compareCells(a: unknown, b: unknown): number {
  if (a === b) return 0;
  const aNull = a === null || a === undefined;
  const bNull = b === null || b === undefined;
  if (aNull || bNull) return aNull && bNull ? 0 : aNull ? -1 : 1;
  if (isNumeric(a) && isNumeric(b)) return compareNumeric(a, b);
  return collator.compare(textOf(a), textOf(b));
}

/** `numericColumns`: the columns of a numeric type, whose decimal texts sort by value. */
export function sortRowIndices(rows: Row[], sorts: SortSpec[], numericColumns: ReadonlySet<string> = new Set()): number[] {
  const indices = rows.map((_row, index) => index);
  const active = sorts.filter((sort) => sort.enabled);
  if (active.length === 0) return indices;
  return indices.sort((x, y) => {
    for (const sort of active) {
      const a = rows[x][sort.column];
      const b = rows[y][sort.column];
      const aNull = a === null || a === undefined;
      const bNull = b === null || b === undefined;
      let order: number;
      // Nulls lead ascending and trail descending, so they are placed before reversing.
      if (aNull || bNull) order = aNull && bNull ? 0 : sort.direction === 'ASC' ? (aNull ? -1 : 1) : aNull ? 1 : -1;
      else {
        const compare = numericColumns.has(sort.column) ? compareNumericColumnCells(a, b) : compareCells(a, b);
        order = sort.direction === 'ASC' ? compare : -compare;
      }
      if (order !== 0) return order;
    }
    return x - y;
  });
}
