// Shapes the result views share with their hosts.

import type { TypeClass } from '../../sql';
import type { ColumnInfo, ForeignKey } from '../../types';

export interface SortSpec {
  id?: string;
  column: string;
  direction: 'ASC' | 'DESC';
  enabled?: boolean;
}

export interface CellRef {
  rowIndex: number;
  columnName: string;
}

export interface RedisStringCell {
  dataRowIndex: number;
  columnName: string;
}

/** A column as the grid shows it: the result column with what the table says of it. */
export interface GridColumn {
  name: string;
  dataType: string;
  isPrimaryKey: boolean;
  info?: ColumnInfo;
  foreignKey?: { key: ForeignKey; index: number };
  isAuto: boolean;
  /** Computed by the server: never edited, not even in a new row. */
  isGenerated?: boolean;
  typeClass: TypeClass;
}
