// The grid's sticky header: row-number and select-all columns, then per column the key
// icon, name, sort arrow (with its position when several sorts are on), type and a resize
// handle; a tooltip tells what the table knows of the column.

import { memo, useMemo, type KeyboardEvent } from 'react';
import { Key } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { columnKeys } from '../../lib/columnKeys';
import { SelectAllCheckbox, SimpleTooltip } from '../ui';
import type { GridColumn, SortSpec } from './gridTypes';
import { CHECKBOX_WIDTH, ROW_NUMBER_WIDTH, columnWidthVar } from './gridWidths';

export interface SortMark {
  direction: 'ASC' | 'DESC';
  position: number | null;
}

/** Each sorted column's arrow, with its place in the list when more than one sort is enabled. */
export function sortMarks(sorts: readonly SortSpec[] | undefined): Map<string, SortMark> {
  const enabled = (sorts ?? []).filter((s) => s.enabled !== false);
  return new Map(enabled.map((s, i) => [s.column, { direction: s.direction, position: enabled.length > 1 ? i + 1 : null }]));
}

export function ColumnHeaderTooltip({ column, sort }: { column: GridColumn; sort?: SortMark }) {
  const info = column.info;
  const constraints = [column.isPrimaryKey && 'PRIMARY KEY', info?.isUnique && !column.isPrimaryKey && 'UNIQUE', column.isAuto && 'AUTO-GEN'].filter(Boolean);
  const row = (label: string, value: string) => (
    <div className="flex gap-2">
      <span className="w-20 shrink-0 text-text-muted">{label}</span>
      <span className="font-mono">{value}</span>
    </div>
  );
  return (
    <div className="max-w-[320px] space-y-0.5 py-0.5 text-[11px]">
      <div className="font-semibold">{column.name}</div>
      {row('Type', column.dataType)}
      {info && row('Nullable', info.isNullable ? 'Yes' : 'No (required)')}
      {column.isAuto ? row('Input', 'Auto-generated (leave empty)') : info?.defaultValue ? row('Default', info.defaultValue) : null}
      {constraints.length > 0 && row('Constraints', constraints.join(', '))}
      {column.foreignKey && row('FK', `→ ${column.foreignKey.key.referencedTable} (${column.foreignKey.key.referencedColumns.join(', ')})`)}
      {info?.enumValues && info.enumValues.length > 0 && row('Values', info.enumValues.join(', '))}
      {sort && row('Sorted', sort.direction === 'ASC' ? '↑ ascending' : '↓ descending')}
      <div className="pt-1 text-[10px] text-text-muted">Click to sort · Shift+click for multi-sort · Double-click edge to auto-fit</div>
    </div>
  );
}

interface HeaderCellProps {
  column: GridColumn;
  index: number;
  sort?: SortMark;
  resizing: boolean;
  onSort: (column: string, shift: boolean) => void;
  onResizeStart: (column: string, clientX: number) => void;
  onAutoFit: (column: GridColumn) => void;
  tooltips: boolean;
}

const HeaderCell = memo(function HeaderCell({ column, index, sort, resizing, onSort, onResizeStart, onAutoFit, tooltips }: HeaderCellProps) {
  const keys = (event: KeyboardEvent, act: () => void) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      act();
    }
  };
  const label = (
    <div
      role="button"
      tabIndex={0}
      className="relative cursor-pointer px-2 py-1 select-none hover:bg-bg-hover"
      onClick={(e) => onSort(column.name, e.shiftKey)}
      onKeyDown={(e) => keys(e, () => onSort(column.name, e.shiftKey))}
    >
      <div className="flex items-center gap-1 text-xs">
        {column.isPrimaryKey && <Key className="h-3 w-3 shrink-0 text-accent-warning" aria-label="Primary key" />}
        <span className={cn('truncate font-semibold', sort ? 'text-accent-primary' : 'text-text-primary')}>{column.name}</span>
        {column.isAuto && <span className="rounded bg-bg-tertiary px-1 text-[9px] text-text-muted">auto</span>}
        {sort && (
          <span className="ml-auto shrink-0 text-[10px] text-accent-primary" data-testid="sort-mark">
            {sort.position !== null && <span className="mr-0.5">{sort.position}</span>}
            {sort.direction === 'ASC' ? '↑' : '↓'}
          </span>
        )}
      </div>
      <div className="truncate text-[10px] text-text-muted">
        {column.dataType}
        {column.info && !column.info.isNullable && <span className="ml-0.5 text-accent-danger">*</span>}
      </div>
    </div>
  );
  return (
    <th
      style={{ width: `var(${columnWidthVar(index)})` }}
      className="relative shrink-0 border-r border-b border-border-default bg-bg-secondary p-0 text-left font-normal"
      data-column={column.name}
      aria-sort={sort ? (sort.direction === 'ASC' ? 'ascending' : 'descending') : undefined}
    >
      {tooltips ? (
        <SimpleTooltip content={<ColumnHeaderTooltip column={column} sort={sort} />} side="bottom" delayDuration={300}>
          {label}
        </SimpleTooltip>
      ) : (
        label
      )}
      <div
        role="separator"
        aria-label={`Resize column ${column.name}`}
        tabIndex={0}
        className={cn('absolute top-0 right-0 z-20 h-full w-[3px] cursor-col-resize hover:bg-accent-primary', resizing && 'bg-accent-primary')}
        onPointerDown={(e) => {
          e.preventDefault();
          e.stopPropagation();
          onResizeStart(column.name, e.clientX);
        }}
        onClick={(e) => e.stopPropagation()}
        onDoubleClick={(e) => {
          e.stopPropagation();
          onAutoFit(column);
        }}
        onKeyDown={(e) => keys(e, () => onAutoFit(column))}
      />
    </th>
  );
});

export interface GridHeaderProps {
  columns: readonly GridColumn[];
  sorts?: readonly SortSpec[];
  showRowNumbers: boolean;
  selectable: boolean;
  selectedCount: number;
  totalCount: number;
  resizing: string | null;
  onToggleAll: (checked: boolean) => void;
  onSort: (column: string, shift: boolean) => void;
  onResizeStart: (column: string, clientX: number) => void;
  onAutoFit: (column: GridColumn) => void;
  /** Whether the columns' tooltips are wired: a grid's first frame draws its header without them. */
  tooltips?: boolean;
}

export const GridHeader = memo(function GridHeader({ columns, sorts, showRowNumbers, selectable, selectedCount, totalCount, resizing, onToggleAll, onSort, onResizeStart, onAutoFit, tooltips = true }: GridHeaderProps) {
  const marks = useMemo(() => sortMarks(sorts), [sorts]);
  const keys = columnKeys(columns);
  const extra = 'flex shrink-0 items-center justify-center border-r border-b border-border-default bg-bg-secondary text-[10px] font-normal text-text-muted';
  return (
    <thead className="sticky top-0 z-10 block">
      <tr className="flex">
        {showRowNumbers && (
          <th className={extra} style={{ width: ROW_NUMBER_WIDTH }}>
            #
          </th>
        )}
        {selectable && (
          <th className={extra} style={{ width: CHECKBOX_WIDTH }}>
            <SelectAllCheckbox selectedCount={selectedCount} totalCount={totalCount} onToggle={onToggleAll} />
          </th>
        )}
        {columns.map((c, i) => (
          <HeaderCell
            key={keys[i]}
            column={c}
            index={i}
            sort={marks.get(c.name)}
            resizing={resizing === c.name}
            onSort={onSort}
            onResizeStart={onResizeStart}
            onAutoFit={onAutoFit}
            tooltips={tooltips}
          />
        ))}
      </tr>
    </thead>
  );
});
