// The texts and numbers of a table page: its ORDER BY, the page and count statements written
// to the query log, the count read from a reply, the rows a page shows, the next sort list of a
// header click, and the page an outside "navigate" asks for.

import { quoteColumnName, quoteIdentifier } from '../../sql';
import type { QueryResult } from '../../types';
import type { SortRowState } from './filterOperators';
import { createId } from '../../lib/ids';

export function orderByText(
  sorts: readonly { column: string; direction: string; enabled?: boolean }[],
  dialect: 'postgresql' | 'sqlite' = 'postgresql',
): string {
  const active = sorts.filter((s) => s.enabled !== false && s.column);
  if (active.length === 0) return 'ORDER BY 1';
  return `ORDER BY ${active.map((s) => `${quoteColumnName(s.column, dialect)} ${s.direction === 'DESC' ? 'DESC' : 'ASC'}`).join(', ')}`;
}

/** The table as statements name it: schema-qualified only where the connection has schemas. */
export function qualifiedTable(table: string, schema: string, hasSchemas: boolean): string {
  return hasSchemas ? `${quoteIdentifier(schema)}.${quoteIdentifier(table)}` : quoteIdentifier(table);
}

export function pageText(from: string, where: string, orderBy: string, limit: number, offset: number): string {
  return `SELECT * FROM ${from} ${where} ${orderBy} LIMIT ${limit} OFFSET ${offset}`;
}

export function countText(from: string, where: string): string {
  return `SELECT COUNT(*) as count FROM ${from} ${where}`.trimEnd();
}

/** The `count` of a count reply's first row as a number, or null when it has none that reads. */
export function countOf(result: QueryResult | null | undefined): number | null {
  const row = result?.rows?.[0];
  if (!row) return null;
  const value = row.count ?? row.COUNT ?? Object.values(row)[0];
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'bigint') return Number(value);
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) return Number.parseInt(value.trim(), 10);
  return null;
}

export interface RowRange {
  totalPages: number;
  startRow: number;
  endRow: number;
}

export function rowRange(total: number | null, page: number, pageSize: number): RowRange {
  if (total === null || total <= 0) return { totalPages: 0, startRow: 0, endRow: 0 };
  return { totalPages: Math.ceil(total / pageSize), startRow: (page - 1) * pageSize + 1, endRow: Math.min(page * pageSize, total) };
}

/** The toolbar's row range: "Loading..." while unknown, "No rows" for none, else "a-b of n" ("n+" for a lower bound). */
export function rangeLabel(total: number | null, page: number, pageSize: number, atLeast = false): string {
  if (total === null) return 'Loading...';
  if (total === 0) return 'No rows';
  if (atLeast) {
    const start = (page - 1) * pageSize + 1;
    return `${start.toLocaleString()}-${Math.max(start, Math.min(page * pageSize, total)).toLocaleString()} of ${total.toLocaleString()}+`;
  }
  const { startRow, endRow } = rowRange(total, page, pageSize);
  return `${startRow.toLocaleString()}-${endRow.toLocaleString()} of ${total.toLocaleString()}`;
}

/**
 * The sorts after a header click. A click sorts by that column alone (flipping it when it is
 * already the only sort); Shift adds it ascending, or turns ascending into descending, or takes
 * a descending column out.
 */
export function nextSorts(sorts: readonly SortRowState[], column: string, shift: boolean): SortRowState[] {
  const i = sorts.findIndex((s) => s.column === column);
  if (!shift) {
    if (sorts.length === 1 && i === 0) return [{ ...sorts[0], direction: sorts[0].direction === 'ASC' ? 'DESC' : 'ASC', enabled: true }];
    return [{ id: createId('sort'), column, direction: 'ASC', enabled: true }];
  }
  if (i < 0) return [...sorts, { id: createId('sort'), column, direction: 'ASC', enabled: true }];
  if (sorts[i].direction === 'ASC') return sorts.map((s, j) => (j === i ? { ...s, direction: 'DESC' as const } : s));
  return sorts.filter((_, j) => j !== i);
}

/**
 * The page an outside request moves to: a positive whole number, or "next", "prev", "first",
 * "last" (the last page only when the total is known); anything else keeps the page. The result
 * stays within the pages there are.
 */
export function targetPage(direction: unknown, page: number, pageSize: number, total: number | null): number {
  let wanted = page;
  if (typeof direction === 'number' && Number.isInteger(direction) && direction > 0) wanted = direction;
  else if (typeof direction === 'string' && /^\d+$/.test(direction.trim()) && Number(direction) > 0) wanted = Number(direction);
  else if (direction === 'next') wanted = page + 1;
  else if (direction === 'prev') wanted = Math.max(1, page - 1);
  else if (direction === 'first') wanted = 1;
  else if (direction === 'last') wanted = total !== null ? Math.max(1, Math.ceil(total / pageSize)) : page;
  if (total !== null) return Math.min(Math.max(1, Math.ceil(total / pageSize)), Math.max(1, wanted));
  return Math.max(1, wanted);
}

/** The shimmer bar widths of the loading placeholder, in per cent, by (row + column). */
export const PLACEHOLDER_WIDTHS = [62, 78, 45, 88, 56, 72, 40, 84, 60, 50];
export const placeholderWidth = (row: number, column: number): number => PLACEHOLDER_WIDTHS[(row + column) % PLACEHOLDER_WIDTHS.length];
export const placeholderDelayMs = (row: number, column: number): number => row * 40 + column * 8;
