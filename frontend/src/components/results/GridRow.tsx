// One grid row and its cells. A row re-renders only when one of its own inputs changes
// (see `sameRowProps`), so scrolling, selecting or editing elsewhere leaves it alone.

import { memo, type MouseEvent } from 'react';
import { ExternalLink } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { columnKeys } from '../../lib/columnKeys';
import type { ForeignKey } from '../../types';
import { hasServerDefault, type PendingChange, type RowValues } from './changeStatements';
import { CellEditor } from './editors/CellEditor';
import { DefaultValue, cellTitle, gridCellValue } from './GridCellValue';
import type { GridColumn } from './gridTypes';
import { CHECKBOX_WIDTH, ROW_NUMBER_WIDTH, columnWidthVar } from './gridWidths';

export type FlashType = 'updated' | 'inserted' | null;

export interface GridRowHandlers {
  onCellClick: (rowIndex: number, column: string, event: MouseEvent) => void;
  onCellDoubleClick: (rowIndex: number, column: string) => void;
  onCellContextMenu: (rowIndex: number, column: string) => void;
  onToggleRow: (rowIndex: number) => void;
  onCellChange: (rowIndex: number, column: string, value: unknown) => void;
  onCancelEdit: () => void;
  /** Tab (1) or Shift+Tab (-1) in the cell's editor: what opens the cell it goes to, or null when none is left. */
  onMoveEdit: (rowIndex: number, column: string, step: 1 | -1) => (() => void) | null;
  /** Text typed so far in the cell's editor, kept while the cell is drawn and undrawn by scrolling. */
  draftOf: (rowIndex: number, column: string) => string | undefined;
  onDraft: (rowIndex: number, column: string, text: string) => void;
  onShowRelatedData?: (fk: ForeignKey, value: unknown, rect: DOMRect, rowIndex: number) => void;
}

export interface GridRowProps {
  rowIndex: number;
  displayNumber: number;
  row: RowValues;
  change: PendingChange | undefined;
  columns: readonly GridColumn[];
  selected: boolean;
  deleted: boolean;
  modified: boolean;
  isNew: boolean;
  isEditable: boolean;
  /** Column being edited in this row, else null. */
  editingColumn: string | null;
  /** Selected column in this row, else null. */
  selectedColumn: string | null;
  /** Column of the editable Redis value in this row, else null. */
  redisColumn: string | null;
  flash: FlashType;
  showRowNumbers: boolean;
  selectable: boolean;
  handlers: GridRowHandlers;
}

const sameNames = (a: readonly GridColumn[], b: readonly GridColumn[]) => a === b || (a.length === b.length && a.every((c, i) => c.name === b[i].name && c.info === b[i].info));

/** The inputs a row's drawing depends on; anything else changing does not redraw it. */
export function sameRowProps(a: GridRowProps, b: GridRowProps): boolean {
  return (
    a.rowIndex === b.rowIndex &&
    a.displayNumber === b.displayNumber &&
    a.selected === b.selected &&
    a.deleted === b.deleted &&
    a.modified === b.modified &&
    a.isNew === b.isNew &&
    a.isEditable === b.isEditable &&
    a.editingColumn === b.editingColumn &&
    a.selectedColumn === b.selectedColumn &&
    a.redisColumn === b.redisColumn &&
    a.flash === b.flash &&
    a.row === b.row &&
    a.change === b.change &&
    a.showRowNumbers === b.showRowNumbers &&
    a.selectable === b.selectable &&
    a.handlers === b.handlers &&
    sameNames(a.columns, b.columns)
  );
}

export function cellEditable(p: Pick<GridRowProps, 'isEditable' | 'deleted' | 'isNew' | 'redisColumn'>, column: GridColumn): boolean {
  if (p.redisColumn === column.name && !p.deleted && !p.isNew) return true;
  return p.isEditable && !p.deleted && (!column.isAuto || p.isNew) && !column.isGenerated;
}

function rowTone({ selected, deleted, isNew, modified }: GridRowProps): string {
  if (selected) return 'bg-accent-primary-muted shadow-[inset_3px_0_0_var(--color-accent-primary)]';
  if (deleted) return 'bg-accent-danger-muted shadow-[inset_3px_0_0_var(--color-accent-danger)] line-through opacity-50';
  if (isNew) return 'bg-accent-success-muted shadow-[inset_3px_0_0_var(--color-accent-success)]';
  if (modified) return 'bg-accent-warning-muted shadow-[inset_3px_0_0_var(--color-accent-warning)]';
  return 'hover:bg-bg-hover/60';
}

const rowNumberFormat = new Intl.NumberFormat();
// One style object per column position, shared by every row's cell at that position.
const cellWidthStyles: { width: string }[] = [];
const cellWidthStyle = (index: number) => (cellWidthStyles[index] ??= { width: `var(${columnWidthVar(index)})` });

// A row's and a cell's classes depend on a few flags only: each combination is merged once.
const rowClasses = new Map<string, string>();
function rowClassOf(props: GridRowProps): string {
  const tone = rowTone(props);
  const key = `${tone}|${props.flash ?? ''}`;
  let merged = rowClasses.get(key);
  if (merged === undefined) {
    merged = cn('flex h-[29px] w-full border-b border-border-muted', tone, props.flash === 'updated' && 'row-update-flash', props.flash === 'inserted' && 'row-insert-flash');
    rowClasses.set(key, merged);
  }
  return merged;
}

const cellClasses: string[] = [];
function cellClassOf(changed: boolean, editing: boolean, selected: boolean, editable: boolean): string {
  const key = (changed ? 1 : 0) | (editing ? 2 : 0) | (selected ? 4 : 0) | (editable ? 8 : 0);
  return (cellClasses[key] ??= cn(
    'relative shrink-0 truncate border-r border-border-muted px-2 text-xs leading-[28px]',
    changed && 'bg-accent-warning-muted',
    editing && 'p-0 ring-2 ring-accent-primary ring-inset',
    selected && !editing && 'bg-accent-primary-muted ring-1 ring-accent-primary ring-inset',
    !editing && !selected && 'hover:bg-bg-hover',
    editable && 'cursor-text',
  ));
}

export const GridRow = memo(function GridRow(props: GridRowProps) {
  const { rowIndex, displayNumber, row, change, columns, selected, isNew, editingColumn, selectedColumn, showRowNumbers, selectable, handlers } = props;
  const values = change?.newRow ?? row;
  const keys = columnKeys(columns);
  // One set of listeners per row: the cell is found from the event's target.
  const columnOf = (event: MouseEvent): string | null => (event.target as Element).closest?.('td[data-col]')?.getAttribute('data-col') ?? null;
  return (
    <tr
      onClick={(e) => {
        const column = columnOf(e);
        if (column !== null) handlers.onCellClick(rowIndex, column, e);
      }}
      onDoubleClick={(e) => {
        const column = columnOf(e);
        if (column !== null) handlers.onCellDoubleClick(rowIndex, column);
      }}
      onContextMenu={(e) => {
        const column = columnOf(e);
        if (column !== null) handlers.onCellContextMenu(rowIndex, column);
      }}
      onMouseOver={(e) => {
        const column = columnOf(e);
        const cell = column === null || column === editingColumn ? null : (e.target as Element).closest('td');
        if (cell) (cell as HTMLElement).title = cellTitle(values[column!]);
      }}
      data-index={rowIndex}
      data-row={rowIndex}
      className={rowClassOf(props)}
    >
      {showRowNumbers && (
        <td style={{ width: ROW_NUMBER_WIDTH }} className="flex shrink-0 items-center justify-center border-r border-border-muted px-1 font-mono text-[10px] text-text-muted tabular-nums">
          {rowNumberFormat.format(displayNumber)}
        </td>
      )}
      {selectable && (
        <td style={{ width: CHECKBOX_WIDTH }} className="flex shrink-0 items-center justify-center border-r border-border-muted">
          <input
            type="checkbox"
            aria-label={`Select row ${displayNumber}`}
            checked={selected}
            onChange={() => handlers.onToggleRow(rowIndex)}
            className="h-3.5 w-3.5 cursor-pointer accent-[var(--color-accent-primary)]"
          />
        </td>
      )}
      {columns.map((column, index) => {
        const value = values[column.name];
        const editing = editingColumn === column.name;
        const isSelected = selectedColumn === column.name;
        const editable = cellEditable(props, column);
        const changed = change?.type === 'update' && !!change.changedColumns?.has(column.name);
        const fk = column.foreignKey;
        return (
          <td
            key={keys[index]}
            data-col={column.name}
            data-cell-selected={isSelected || undefined}
            style={cellWidthStyle(index)}
            className={cellClassOf(changed, editing, isSelected, editable)}
          >
            {editing ? (
              <CellEditor
                key={rowIndex}
                value={value}
                draft={handlers.draftOf(rowIndex, column.name)}
                onDraft={(text) => handlers.onDraft(rowIndex, column.name, text)}
                dataType={column.info?.dataType ?? column.dataType}
                columnInfo={column.info}
                onSave={(v) => handlers.onCellChange(rowIndex, column.name, v)}
                onCancel={handlers.onCancelEdit}
                onMove={(step) => handlers.onMoveEdit(rowIndex, column.name, step)}
                asTyped={props.redisColumn === column.name}
              />
            ) : fk && value !== null && value !== undefined && handlers.onShowRelatedData ? (
              <span className="flex min-w-0 items-center gap-1">
                <span className="min-w-0 flex-1 truncate">
                  {gridCellValue(value, column.typeClass)}
                </span>
                {
                  <button
                    type="button"
                    title={`View related record in ${fk.key.referencedTable}`}
                    className="shrink-0 text-text-muted hover:text-accent-primary"
                    onClick={(e) => {
                      e.stopPropagation();
                      handlers.onShowRelatedData?.(fk.key, value, (e.currentTarget.closest('td') ?? e.currentTarget).getBoundingClientRect(), rowIndex);
                    }}
                  >
                    <ExternalLink className="h-3 w-3" />
                  </button>
                }
              </span>
            ) : isNew && value === undefined && column.info && hasServerDefault(column.info) ? (
              <DefaultValue />
            ) : (
              gridCellValue(value, column.typeClass)
            )}
          </td>
        );
      })}
    </tr>
  );
}, sameRowProps);
