// Where a foreign key leads. A key may reference a table of another schema that has the name
// of a table in the key's own schema (billing.orders beside public.orders): the referenced
// schema, where the engine names one, decides which table is meant.

import type { ForeignKey } from '../../types';

/** The schema of the referenced table: the key's own where the engine names none. */
export function referencedSchemaOf(fk: ForeignKey, ownSchema: string): string {
  return fk.referencedSchema || ownSchema;
}

/** The referenced table as shown: qualified with its schema when that is another than the key's own. */
export function referencedTableLabel(fk: ForeignKey, ownSchema: string | null | undefined): string {
  return fk.referencedSchema && fk.referencedSchema !== ownSchema ? `${fk.referencedSchema}.${fk.referencedTable}` : fk.referencedTable;
}
