import { describe, expect, it } from 'vitest';
import { nextEditableCell } from './gridCellMove';

// Three existing rows shown sorted as 2, 0, 1, then one new row (index 3). Column "id" is
// editable only in the new row; row 0 is deleted (nothing in it is editable).
const columns = ['id', 'name', 'email'];
const canEdit = (row: number, column: string) => row !== 0 && (column !== 'id' || row === 3);
const move = (rowIndex: number, columnName: string, step: 1 | -1) =>
  nextEditableCell({ from: { rowIndex, columnName }, step, columns, existing: 3, total: 4, order: [2, 0, 1], canEdit });

describe('nextEditableCell', () => {
  it.each([
    ['along the row', 2, 'name', 1, { rowIndex: 2, columnName: 'email' }],
    ['back along the row', 2, 'email', -1, { rowIndex: 2, columnName: 'name' }],
    ['past the row end, over a deleted row, to the next shown row', 2, 'email', 1, { rowIndex: 1, columnName: 'name' }],
    ['before the row start, over a deleted row, to the previous shown row', 1, 'name', -1, { rowIndex: 2, columnName: 'email' }],
    ['from the last existing row into the new row, its key included', 1, 'email', 1, { rowIndex: 3, columnName: 'id' }],
    ['back from the new row', 3, 'id', -1, { rowIndex: 1, columnName: 'email' }],
    ['nowhere after the last cell', 3, 'email', 1, null],
    ['nowhere before the first editable cell', 2, 'name', -1, null],
  ] as const)('%s', (_, row, column, step, expected) => {
    expect(move(row, column, step)).toEqual(expected);
  });

  it('stops when no cell is editable and when the cell is not shown', () => {
    expect(nextEditableCell({ from: { rowIndex: 0, columnName: 'a' }, step: 1, columns: ['a', 'b'], existing: 2, total: 2, canEdit: () => false })).toBeNull();
    expect(move(1, 'hidden', 1)).toBeNull();
  });
});
