// A page's rows share one set of columns, and the back end fills a row's cell with null where
// its document has no such field, naming those columns per row in `absent`. MongoDB tells a
// missing field from one holding null, so the views get rows with only the fields their
// documents have.

import type { QueryResult, Row } from '../../types';

/** The result with each row's absent fields taken out (the same result when none is absent). */
export function withoutAbsentFields(result: QueryResult, absent: string[][] | undefined): QueryResult {
  if (!absent || !absent.some((names) => names.length > 0)) return result;
  return { ...result, rows: rowsWithoutAbsentFields(result.rows, absent, 0) };
}

/** Rows `from`, `from + 1`, ... of a page with their absent fields taken out. */
export function rowsWithoutAbsentFields(rows: Row[], absent: string[][] | undefined, from: number): Row[] {
  if (!absent) return rows;
  return rows.map((row, i) => {
    const names = absent[from + i];
    if (!names || names.length === 0) return row;
    const kept: Row = { ...row };
    for (const name of names) delete kept[name];
    return kept;
  });
}

/** Whether the row's document has the field at all (a null value counts as having it). */
export const hasField = (row: Row, name: string): boolean => Object.prototype.hasOwnProperty.call(row, name);
