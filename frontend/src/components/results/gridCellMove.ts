// Where Tab and Shift+Tab go from a cell editor: the next (or previous) editable cell in the
// order the grid shows, along the row and on into the next (previous) row, as a spreadsheet does.

import type { CellRef } from './gridTypes';

export interface CellMove {
  from: CellRef;
  step: 1 | -1;
  /** The shown columns, in order. */
  columns: readonly string[];
  /** Existing rows; rows from here on are new rows, shown after them in their own order. */
  existing: number;
  /** Existing and new rows. */
  total: number;
  /** Display order of the existing rows (display position → row index), when sorted locally. */
  order?: readonly number[] | null;
  canEdit(rowIndex: number, column: string): boolean;
}

/** The cell Tab (step 1) or Shift+Tab (step -1) opens, or null when none is left that way. */
export function nextEditableCell({ from, step, columns, existing, total, order, canEdit }: CellMove): CellRef | null {
  const rowAt = (g: number) => (g < existing && order ? (order[g] ?? g) : g);
  let g = from.rowIndex < existing && order ? order.indexOf(from.rowIndex) : from.rowIndex;
  let c = columns.indexOf(from.columnName);
  if (g < 0 || c < 0 || g >= total) return null;
  for (let left = total * columns.length; left > 0; left--) {
    c += step;
    if (c >= columns.length) {
      c = 0;
      g++;
    } else if (c < 0) {
      c = columns.length - 1;
      g--;
    }
    if (g < 0 || g >= total) return null;
    const rowIndex = rowAt(g);
    if (canEdit(rowIndex, columns[c])) return { rowIndex, columnName: columns[c] };
  }
  return null;
}
