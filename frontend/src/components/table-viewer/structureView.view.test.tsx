import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { TableInfo } from '../../types';
import { StructureView } from './StructureView';

const table = (referencedSchema: string | null): TableInfo => ({
  name: 'refunds',
  schema: 'public',
  columns: [{ name: 'order_id', dataType: 'integer', isNullable: true, isPrimaryKey: false, isUnique: false, ordinalPosition: 1 }],
  primaryKey: null,
  foreignKeys: [{ name: 'refunds_order_fkey', columns: ['order_id'], referencedTable: 'orders', referencedSchema, referencedColumns: ['id'] }],
  indexes: [],
  rowCount: 0,
});

describe('structure view references', () => {
  it.each([
    ['another schema, named with it', 'billing', 'billing.orders'],
    ['its own schema, by name alone', 'public', 'orders'],
    ['an engine without schemas, by name alone', null, 'orders'],
  ])('a key into a table of %s', (_, referencedSchema, shown) => {
    render(<StructureView tableInfo={table(referencedSchema)} />);
    expect(screen.getByText(`→ ${shown}`)).toBeInTheDocument();
    expect(screen.getByText(`${shown}(id)`)).toBeInTheDocument();
  });
});
