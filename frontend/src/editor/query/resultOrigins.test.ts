import { describe, expect, it } from 'vitest';
import type { Column, ColumnInfo, TableInfo } from '../../types';
import { readsTableColumns } from './resultOrigins';

const tableColumn = (name: string, ordinalPosition: number): ColumnInfo =>
  ({ name, dataType: 'text', isNullable: true, isPrimaryKey: name === 'id', isUnique: false, ordinalPosition }) as ColumnInfo;

const info: TableInfo = {
  name: 't',
  origin: '16384',
  columns: [tableColumn('id', 1), tableColumn('name', 2), tableColumn('note', 4)],
  primaryKey: ['id'],
  foreignKeys: [],
  indexes: [],
};

/** A result column; `from` is its origin in `table#position` form. */
const col = (name: string, from?: string): Column => {
  const [table, position] = from?.split('#') ?? [];
  return { name, dataType: 'text', isNullable: true, isPrimaryKey: false, ...(from ? { origin: { table, column: Number(position) } } : {}) };
};

describe('readsTableColumns', () => {
  it.each([
    ['every column read as it stands', [col('id', '16384#1'), col('name', '16384#2'), col('note', '16384#4')], true],
    ['a column the table does not have, computed', [col('id', '16384#1'), col('n')], true],
    ['some of the table columns left out', [col('name', '16384#2'), col('id', '16384#1')], true],
    ['the key computed (id + 1 AS id)', [col('id'), col('name', '16384#2')], false],
    ['the key read from another column', [col('id', '16384#2'), col('name', '16384#1')], false],
    ['the key left out', [col('name', '16384#2')], false],
    ['a column under a table column name computed', [col('id', '16384#1'), col('name')], false],
    ['the key twice, once computed', [col('id', '16384#1'), col('name', '16384#2'), col('id')], false],
    ['another table of the same name', [col('id', '20000#1'), col('name', '20000#2')], false],
  ])('%s', (_, columns, expected) => {
    expect(readsTableColumns(columns, info, false)).toBe(expected);
  });

  it('has no answer for a table whose info carries no origin', () => {
    expect(readsTableColumns([col('id', '16384#1')], { ...info, origin: undefined }, false)).toBe(false);
  });

  it('matches names without regard to ASCII case where the engine does (SQLite)', () => {
    const columns = [col('id', '16384#1'), col('NAME')];
    expect(readsTableColumns(columns, info, false)).toBe(true);
    expect(readsTableColumns(columns, info, true)).toBe(false);
    expect(readsTableColumns([col('ID', '16384#1'), col('Name', '16384#2')], info, true)).toBe(true);
  });
});
