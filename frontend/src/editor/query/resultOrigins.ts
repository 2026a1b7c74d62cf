// Whether a query's rows are the rows of the table its text names, column for column. The text
// alone cannot tell: in `SELECT id + 1 AS id, name FROM t` the key column shows another row's
// key, and an edit saved by it would change that other row. The back end tells, for each
// result column, the table column it reads as it stands (its origin); the rows are the table's
// when each of the table's columns the result shows by name is read from that very column.

import type { Column, TableInfo } from '../../types';

/** SQLite matches column names without regard to ASCII case; PostgreSQL as the name is written. */
const foldAscii = (name: string) => name.replace(/[A-Z]/g, (c) => c.toLowerCase());

export function readsTableColumns(columns: readonly Column[], info: TableInfo, caseInsensitive: boolean): boolean {
  if (!info.origin) return false;
  const key = caseInsensitive ? foldAscii : (name: string) => name;
  const shown = new Map<string, Column[]>();
  for (const column of columns) {
    const name = key(column.name);
    shown.set(name, [...(shown.get(name) ?? []), column]);
  }
  const primaryKey = new Set(info.primaryKey ?? []);
  for (const tableColumn of info.columns) {
    const same = shown.get(key(tableColumn.name)) ?? [];
    if (same.length === 0) {
      if (primaryKey.has(tableColumn.name)) return false;
      continue;
    }
    // Two columns of one name: a row holds only one of their values.
    if (same.length > 1) return false;
    const origin = same[0].origin;
    if (!origin || origin.table !== info.origin || origin.column !== tableColumn.ordinalPosition) return false;
  }
  return true;
}
