// The local sort of a result: row indices ordered by the enabled sorts in list order. Numbers
// and bigints compare by exact value (a bigint beyond 2^53 against a number too); a null or
// missing value sorts first ascending and last descending; anything else as text by the locale.

import type { Row } from '../../types';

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

export function compareCells(a: unknown, b: unknown): number {
  if (a === b) return 0;
  const aNull = a === null || a === undefined;
  const bNull = b === null || b === undefined;
  if (aNull || bNull) return aNull && bNull ? 0 : aNull ? -1 : 1;
  if (isNumeric(a) && isNumeric(b)) return compareNumeric(a, b);
  return collator.compare(textOf(a), textOf(b));
}

export function sortRowIndices(rows: Row[], sorts: SortSpec[]): number[] {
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
      else order = sort.direction === 'ASC' ? compareCells(a, b) : -compareCells(a, b);
      if (order !== 0) return order;
    }
    return x - y;
  });
}
