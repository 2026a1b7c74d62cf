// Where a foreign key leads. A key may reference a table of another schema that has the name
// of a table in the key's own schema (billing.orders beside public.orders): the referenced
// schema, where the engine names one, decides which table is meant.

import type { ForeignKey, TableInfo } from '../../types';

/** The schema of the referenced table: the key's own where the engine names none. */
export function referencedSchemaOf(fk: ForeignKey, ownSchema: string): string {
  return fk.referencedSchema || ownSchema;
}

/** The referenced table as shown: qualified with its schema when that is another than the key's own. */
export function referencedTableLabel(fk: ForeignKey, ownSchema: string | null | undefined): string {
  return fk.referencedSchema && fk.referencedSchema !== ownSchema ? `${fk.referencedSchema}.${fk.referencedTable}` : fk.referencedTable;
}

/**
 * The columns the key references, one for each of its columns. A SQLite key may name none
 * (`REFERENCES parent`): it then means the parent's primary key in the order of that key, which
 * the parent's key index keeps (a rowid key has no index, and is one column).
 */
export function referencedColumnsOf(fk: ForeignKey, parent: Pick<TableInfo, 'primaryKey' | 'indexes'> | null): string[] {
  if (fk.referencedColumns.every((c) => c)) return fk.referencedColumns;
  const parentKey = parent?.indexes?.find((i) => i.isPrimary)?.columns ?? parent?.primaryKey ?? [];
  if (parentKey.length !== fk.columns.length) return fk.referencedColumns;
  return fk.columns.map((_, i) => fk.referencedColumns[i] || parentKey[i]);
}
