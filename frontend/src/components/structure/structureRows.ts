// The SQL structure tree as flat rows for the windowed list, in the order shown: each schema,
// and under an expanded one its groups "Tables", "Views" and "Functions" (empty groups left
// out), each followed by its objects while the group is open. A schema of thousands of tables
// thus draws only the rows in view.

import type { DatabaseObject, SchemaInfo } from '../../types';
import { isRoutine } from './objectNames';

export type GroupLabel = 'Tables' | 'Views' | 'Functions';

export type StructureRow =
  /** count: the schema's loaded objects, null until its objects have been loaded. */
  | { kind: 'schema'; name: string; count: number | null; expanded: boolean }
  | { kind: 'group'; key: string; label: GroupLabel; count: number; open: boolean; inSchema: boolean }
  | { kind: 'object'; object: DatabaseObject; inSchema: boolean };

export interface StructureRowInputs {
  schemas: SchemaInfo[];
  objects: DatabaseObject[];
  expandedSchemas: ReadonlySet<string>;
  /** Schemas whose objects have been loaded: only these know how many they hold. */
  loadedSchemas: ReadonlySet<string>;
  /** Groups the user folded or unfolded, by group key; the others keep their default. */
  groupOpen: ReadonlyMap<string, boolean>;
}

const GROUPS: { label: GroupLabel; holds: (o: DatabaseObject) => boolean; openByDefault: boolean }[] = [
  { label: 'Tables', holds: (o) => o.objectType === 'table', openByDefault: true },
  { label: 'Views', holds: (o) => o.objectType === 'view', openByDefault: true },
  { label: 'Functions', holds: isRoutine, openByDefault: false },
];

/** Key of a group's fold state: the schema (empty for the schema-less list) and the label. */
export const groupKey = (schema: string, label: GroupLabel): string => `${schema}\u0000${label}`;

function pushGroups(rows: StructureRow[], schema: string, objects: DatabaseObject[], groupOpen: ReadonlyMap<string, boolean>, inSchema: boolean) {
  for (const group of GROUPS) {
    const members = objects.filter(group.holds);
    if (members.length === 0) continue;
    const key = groupKey(schema, group.label);
    const open = groupOpen.get(key) ?? group.openByDefault;
    rows.push({ kind: 'group', key, label: group.label, count: members.length, open, inSchema });
    if (open) for (const object of members) rows.push({ kind: 'object', object, inSchema });
  }
}

export function buildStructureRows({ schemas, objects, expandedSchemas, loadedSchemas, groupOpen }: StructureRowInputs): StructureRow[] {
  const rows: StructureRow[] = [];
  if (schemas.length === 0) {
    pushGroups(rows, '', objects, groupOpen, false);
    return rows;
  }
  const bySchema = new Map<string, DatabaseObject[]>();
  for (const object of objects) {
    const schema = object.schema || 'public';
    const list = bySchema.get(schema);
    if (list) list.push(object);
    else bySchema.set(schema, [object]);
  }
  for (const schema of schemas) {
    const members = bySchema.get(schema.name) ?? [];
    const expanded = expandedSchemas.has(schema.name);
    rows.push({ kind: 'schema', name: schema.name, count: loadedSchemas.has(schema.name) ? members.length : null, expanded });
    if (expanded) pushGroups(rows, schema.name, members, groupOpen, true);
  }
  return rows;
}

export function structureRowKey(row: StructureRow): string {
  switch (row.kind) {
    case 'schema':
      return `schema:${row.name}`;
    case 'group':
      return `group:${row.key}`;
    default:
      return `object:${row.object.schema ?? ''}\u0000${row.object.objectType}\u0000${row.object.name}`;
  }
}
