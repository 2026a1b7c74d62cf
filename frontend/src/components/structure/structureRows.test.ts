import { describe, expect, it } from 'vitest';
import type { DatabaseObject, SchemaInfo } from '../../types';
import { buildStructureRows, groupKey, structureRowKey, type StructureRow } from './structureRows';

const schema = (name: string): SchemaInfo => ({ name, tables: [], views: [] });
const object = (name: string, objectType: DatabaseObject['objectType'], schemaName: string | null = 'public'): DatabaseObject => ({
  name,
  objectType,
  schema: schemaName,
  comment: null,
});

/** One short word per row: "s:public+", "g:Tables-", "o:users". */
function outline(rows: StructureRow[]): string[] {
  return rows.map((r) =>
    r.kind === 'schema' ? `s:${r.name}${r.expanded ? '+' : '-'}` : r.kind === 'group' ? `g:${r.label}${r.open ? '+' : '-'}` : `o:${r.object.name}`,
  );
}

const objects = [
  object('users', 'table'),
  object('active_users', 'view'),
  object('touch()', 'function'),
  object('archive(integer)', 'procedure'),
  object('orders', 'table', null),
  object('seq', 'sequence'),
  object('ledger', 'table', 'sales'),
];

describe('buildStructureRows', () => {
  it.each([
    { name: 'collapsed schemas show only their rows and loaded counts', expanded: [], open: [], want: ['s:public-', 's:sales-'] },
    {
      name: 'an expanded schema lists tables and views open, functions folded; a missing schema counts as public',
      expanded: ['public'],
      open: [],
      want: ['s:public+', 'g:Tables+', 'o:users', 'o:orders', 'g:Views+', 'o:active_users', 'g:Functions-', 's:sales-'],
    },
    {
      name: 'folding and unfolding groups is kept per schema',
      expanded: ['public', 'sales'],
      open: [[groupKey('public', 'Tables'), false], [groupKey('public', 'Functions'), true]] as [string, boolean][],
      want: ['s:public+', 'g:Tables-', 'g:Views+', 'o:active_users', 'g:Functions+', 'o:touch()', 'o:archive(integer)', 's:sales+', 'g:Tables+', 'o:ledger'],
    },
  ])('$name', ({ expanded, open, want }) => {
    const rows = buildStructureRows({ schemas: [schema('public'), schema('sales')], objects, expandedSchemas: new Set(expanded), loadedSchemas: new Set(['public']), groupOpen: new Map(open) });
    expect(outline(rows)).toEqual(want);
    // The schema's count is every loaded object filed under it, other kinds included; a schema
    // not loaded yet has no count, whatever objects of it happen to be held.
    expect(rows.find((r) => r.kind === 'schema' && r.name === 'public')).toMatchObject({ count: 6 });
    expect(rows.find((r) => r.kind === 'schema' && r.name === 'sales')).toMatchObject({ count: null });
    expect(new Set(rows.map(structureRowKey)).size).toBe(rows.length);
  });

  it('without schemas lists the object groups directly, and an empty group is left out', () => {
    const rows = buildStructureRows({ schemas: [], objects: [object('t', 'table', null)], expandedSchemas: new Set(), loadedSchemas: new Set(), groupOpen: new Map() });
    expect(outline(rows)).toEqual(['g:Tables+', 'o:t']);
    expect(rows[0]).toMatchObject({ inSchema: false });
  });
});
