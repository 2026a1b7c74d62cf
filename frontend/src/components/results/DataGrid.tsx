// The result grid: a virtualised table of rows under a sticky header, with fitted and
// resizable columns, row selection, a selected cell, in-place editors, copy menus and the
// visual state of pending edits and just-saved rows. It draws what its host hands it and
// keeps only layout state; sorting, selection, edits and paging belong to the host.
// The drawn window of rows sits in a body as tall as all rows, pushed down by the rows above
// it; cell widths are read from custom properties on the table. Rows are keyed by their place
// in the window, so scrolling rewrites the texts of the same elements: no element is made,
// moved or dropped, and only the body's offset changes style. Resizing a column restyles no row.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { observeElementRect, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { classifyColumnType, copyCellValue, copyColumnValues, copyRowsAs, rowKeyOf, type CopyFormat } from '../../sql';
import { useLatest } from '../../hooks/useLatest';
import { notifyError } from '../../stores/notificationStore';
import { useRowHighlightStore } from '../../stores/rowHighlightStore';
import type { Column, ColumnInfo, ForeignKey, TableInfo } from '../../types';
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuShortcut,
  ContextMenuSub,
  ContextMenuSubContent,
  ContextMenuSubTrigger,
  ContextMenuTrigger,
} from '../ui';
import type { PendingChange, RowValues } from './changeStatements';
import { GridHeader } from './GridHeader';
import { GridRow, type FlashType, type GridRowHandlers } from './GridRow';
import type { CellRef, GridColumn, RedisStringCell, SortSpec } from './gridTypes';
import { columnWidthVar } from './gridWidths';
import { inDisplayOrder, rowsInDisplayOrder } from './displayOrder';
import { nextEditableCell } from './gridCellMove';
import { tableKeyOf } from './usePendingEdits';
import { useColumnWidths, useContainerWidth } from './useColumnWidths';
import { shortcutLabel } from '../../lib/platform';
import { scrollbarWidth } from '../../lib/scrollbarWidth';
import { usePaintPending } from '../../hooks/usePaintPending';
import type { Box } from '../../hooks/useObservedBox';

export const ROW_HEIGHT = 29;
export const OVERSCAN = 5;
export const COPY_MESSAGE_MS = 2000;
/** About the header's height: whether the first rows overflow the box (and so take a scrollbar) is judged with it. */
const HEADER_HEIGHT = 40;

export interface DataGridProps {
  columns: readonly Column[];
  rows: readonly RowValues[];
  rowCount?: number;
  newRows?: readonly RowValues[];
  sortedIndices?: readonly number[] | null;
  selectedRows?: ReadonlySet<number>;
  onRowsSelect?: (rows: Set<number>) => void;
  selectedCell?: CellRef | null;
  onCellSelect?: (cell: CellRef | null) => void;
  sorts?: readonly SortSpec[];
  onSort?: (column: string, shift: boolean) => void;
  tableInfo?: TableInfo | null;
  editingCell?: CellRef | null;
  /**
   * Whether the open editor holds text typed into it, which is no pending edit yet (a half JSON
   * text stays in its editor), as that changes: closing the view must ask about it too.
   */
  onTypingChange?: (typing: boolean) => void;
  /** The first new rows, which a running save is inserting: not edited meanwhile. */
  savingNewRows?: number;
  onEditCell?: (rowIndex: number, column: string) => void;
  onCellChange?: (rowIndex: number, column: string, value: unknown) => void;
  onCancelEdit?: () => void;
  pendingChanges?: ReadonlyMap<number, PendingChange>;
  isEditable?: boolean;
  selectable?: boolean;
  quickEditMode?: boolean;
  tableName?: string;
  schema?: string | null;
  /** The connection's driver: a copied INSERT writes PostgreSQL's texts for either string setting. */
  driver?: string;
  showRowNumbers?: boolean;
  /** The row index (counting the page's rows, then the new rows) lets a key of several columns match them all. */
  onShowRelatedData?: (fk: ForeignKey, value: unknown, rect: DOMRect, rowIndex: number) => void;
  onDuplicateRow?: (rowIndex: number) => void;
  redisStringCell?: RedisStringCell | null;
  /**
   * The size the grid's box will have when it is first laid out, when the host knows it: the
   * grid then draws its rows in its first render, at widths fitted to that box, without
   * reading the page's layout first.
   */
  initialBox?: Box | null;
}

export const FORMAT_NAMES: Record<CopyFormat, string> = {
  'plain-text': 'Plain text',
  json: 'JSON',
  html: 'HTML',
  markdown: 'Markdown',
  csv: 'CSV',
  'csv-header': 'CSV with header',
  insert: 'INSERT statement',
};

const FORMAT_LABELS: [CopyFormat, string][] = [
  ['plain-text', 'Plain Text'],
  ['json', 'JSON'],
  ['html', 'HTML'],
  ['markdown', 'Markdown Table'],
  ['csv', 'CSV'],
  ['csv-header', 'CSV with Header'],
  ['insert', 'INSERT Statement'],
];

const EMPTY_SET: ReadonlySet<number> = new Set();
const EMPTY_CHANGES: ReadonlyMap<number, PendingChange> = new Map();
const EMPTY_ROWS: readonly RowValues[] = [];

// With a known first box, the box is followed by its resize observer alone: the default also
// reads the box at once, which lays the page out in the middle of drawing the grid.
const observeRectAfterLayout: typeof observeElementRect = (instance, cb) => {
  const element = instance.scrollElement;
  if (!element || typeof ResizeObserver === 'undefined') return observeElementRect(instance, cb);
  const observer = new ResizeObserver(() => cb({ width: element.clientWidth, height: element.clientHeight }));
  observer.observe(element, { box: 'content-box' });
  return () => observer.disconnect();
};

/** The scroll box's inner size at the first layout: the host's box, less the scrollbar the rows will need. */
function firstScrollBox(box: Box | null | undefined, rows: number): Box | null {
  if (!box || box.width <= 0 || box.height <= 0) return null;
  const overflows = HEADER_HEIGHT + rows * ROW_HEIGHT > box.height;
  return { width: box.width - (overflows ? scrollbarWidth() : 0), height: box.height };
}

function gridColumnsOf(columns: readonly Column[], tableInfo: TableInfo | null | undefined): GridColumn[] {
  const infos = new Map<string, ColumnInfo>((tableInfo?.columns ?? []).map((c) => [c.name, c]));
  const keys = new Set(tableInfo?.primaryKey ?? []);
  const source: { name: string; dataType: string; isPrimaryKey: boolean }[] =
    columns.length > 0 ? [...columns] : (tableInfo?.columns ?? []).map((c) => ({ name: c.name, dataType: c.dataType, isPrimaryKey: c.isPrimaryKey }));
  return source.map((c) => {
    const info = infos.get(c.name);
    const fk = tableInfo?.foreignKeys?.find((k) => k.columns.includes(c.name));
    return {
      name: c.name,
      dataType: c.dataType,
      isPrimaryKey: keys.size > 0 ? keys.has(c.name) : !!(c.isPrimaryKey || info?.isPrimaryKey),
      info,
      foreignKey: fk ? { key: fk, index: fk.columns.indexOf(c.name) } : undefined,
      isAuto: !!info?.defaultValue?.includes('nextval') || !!info?.isIdentity || !!info?.isGenerated,
      isGenerated: !!info?.isGenerated,
      typeClass: classifyColumnType(c.dataType),
    };
  });
}

export function DataGrid(props: DataGridProps) {
  const {
    columns,
    rows,
    newRows = EMPTY_ROWS,
    sortedIndices,
    selectedRows = EMPTY_SET,
    selectedCell = null,
    sorts,
    tableInfo,
    editingCell = null,
    pendingChanges = EMPTY_CHANGES,
    isEditable = false,
    tableName,
    schema,
    showRowNumbers = false,
    onDuplicateRow,
    redisStringCell = null,
  } = props;
  const selectable = props.selectable ?? isEditable;
  const latest = useLatest(props);
  const scrollRef = useRef<HTMLDivElement>(null);
  const existing = rows.length;
  const laidOut = props.rowCount ?? existing + newRows.length;
  const [firstBox] = useState(() => firstScrollBox(props.initialBox, laidOut));
  const { width: containerWidth, read: widthRead } = useContainerWidth(scrollRef, 1000, firstBox?.width);
  // Until the first rows are painted only those in view are drawn; the rows around them follow.
  const [mounted] = useState(() => ({}));
  const firstPaint = usePaintPending(mounted);
  const shown = useMemo(() => gridColumnsOf(columns, tableInfo), [columns, tableInfo]);
  const { widths, tableWidth, resizing, startResize, autoFit } = useColumnWidths({ columns: shown, rows, containerWidth, showCheckbox: selectable, showRowNumbers });
  const [copyMessage, setCopyMessage] = useState<string | null>(null);
  const [menuCell, setMenuCell] = useState<CellRef | null>(null);

  useEffect(() => {
    if (!copyMessage) return;
    const t = setTimeout(() => setCopyMessage(null), COPY_MESSAGE_MS);
    return () => clearTimeout(t);
  }, [copyMessage]);

  // With a known first box the scroll box is handed to the virtualizer only once the first rows
  // are painted: taking it, the virtualizer scrolls it to its offset and reads its height, each of
  // which lays the page out in the middle of drawing the grid; the rows in view come from the box.
  const virtualizer: Virtualizer<HTMLDivElement, Element> = useVirtualizer({
    count: laidOut,
    getScrollElement: () => (firstPaint && firstBox ? null : scrollRef.current),
    estimateSize: () => ROW_HEIGHT,
    overscan: firstPaint ? 0 : OVERSCAN,
    initialRect: firstBox ?? { width: 1000, height: 600 },
    ...(firstBox ? { observeElementRect: observeRectAfterLayout } : {}),
  });

  // An edit may start on a row outside the drawn window (a row just added at the end): bring
  // it into view so its editor can open.
  const editRow = editingCell?.rowIndex;
  useEffect(() => {
    if (editRow === undefined) return;
    const order = latest.current.sortedIndices;
    const g = editRow < latest.current.rows.length && order ? order.indexOf(editRow) : editRow;
    if (g >= 0) virtualizer.scrollToIndex(g, { align: 'auto' });
  }, [editRow, virtualizer, latest]);

  // A row just added is brought into view as it is added, before its editor opens: scrolling
  // once the editor is open would redraw the editor in another drawn row, and a key pressed
  // in that moment would go nowhere.
  const added = newRows.length;
  const addedBefore = useRef(added);
  useLayoutEffect(() => {
    if (added > addedBefore.current) virtualizer.scrollToIndex(existing + added - 1, { align: 'auto' });
    addedBefore.current = added;
  }, [added, existing, virtualizer]);

  // What is typed into the open editor belongs to its cell, not to the drawn row that shows it:
  // the editor is remade whenever scrolling moves or undraws its row, and starts from this text.
  const draft = useRef<{ rowIndex: number; column: string; text: string } | null>(null);
  const editColumn = editingCell?.columnName;
  useEffect(() => {
    const d = draft.current;
    if (d && (d.rowIndex !== editRow || d.column !== editColumn)) {
      draft.current = null;
      latest.current.onTypingChange?.(false);
    }
  }, [editRow, editColumn, latest]);
  useEffect(
    () => () => {
      if (draft.current) latest.current.onTypingChange?.(false);
    },
    [latest],
  );

  const tableKey = tableName ? tableKeyOf(tableName, schema) : '';
  const highlights = useRowHighlightStore((s) => (tableKey ? s.highlights.get(tableKey) : undefined));
  const primaryKey = useMemo(() => tableInfo?.primaryKey ?? shown.filter((c) => c.isPrimaryKey).map((c) => c.name), [tableInfo, shown]);

  const rowAt = useCallback((index: number): RowValues | undefined => (index < latest.current.rows.length ? latest.current.rows[index] : (latest.current.newRows ?? EMPTY_ROWS)[index - latest.current.rows.length]), [latest]);
  const shownRowAt = useCallback((index: number) => latest.current.pendingChanges?.get(index)?.newRow ?? rowAt(index), [latest, rowAt]);
  const canEdit = useCallback(
    (rowIndex: number, column: string): boolean => {
      const p = latest.current;
      const col = shown.find((c) => c.name === column);
      if (!col) return false;
      const isNew = rowIndex >= p.rows.length;
      if (isNew && rowIndex - p.rows.length < (p.savingNewRows ?? 0)) return false;
      const deleted = p.pendingChanges?.get(rowIndex)?.type === 'delete';
      const redis = p.redisStringCell;
      if (redis && redis.dataRowIndex === rowIndex && redis.columnName === column && !deleted && !isNew) return true;
      return !!p.isEditable && !deleted && (!col.isAuto || isNew) && !col.isGenerated;
    },
    [latest, shown],
  );

  const handlers: GridRowHandlers = useMemo(
    () => ({
      onCellClick(rowIndex, column, event: MouseEvent) {
        const p = latest.current;
        const editing = p.editingCell;
        if (editing && (editing.rowIndex !== rowIndex || editing.columnName !== column)) p.onCancelEdit?.();
        p.onCellSelect?.({ rowIndex, columnName: column });
        if (p.quickEditMode && event.button === 0 && canEdit(rowIndex, column)) {
          p.onRowsSelect?.(new Set());
          p.onEditCell?.(rowIndex, column);
        }
      },
      onCellDoubleClick(rowIndex, column) {
        const p = latest.current;
        if (p.quickEditMode || !canEdit(rowIndex, column)) return;
        p.onRowsSelect?.(new Set());
        p.onCellSelect?.({ rowIndex, columnName: column });
        p.onEditCell?.(rowIndex, column);
      },
      onCellContextMenu(rowIndex, column) {
        const p = latest.current;
        const sel = p.selectedCell;
        if (!sel || sel.rowIndex !== rowIndex || sel.columnName !== column) p.onCellSelect?.({ rowIndex, columnName: column });
        setMenuCell({ rowIndex, columnName: column });
      },
      onToggleRow(rowIndex) {
        const p = latest.current;
        const next = new Set(p.selectedRows ?? EMPTY_SET);
        if (next.has(rowIndex)) next.delete(rowIndex);
        else next.add(rowIndex);
        p.onRowsSelect?.(next);
      },
      onCellChange(rowIndex, column, value) {
        latest.current.onCellChange?.(rowIndex, column, value);
      },
      onCancelEdit() {
        latest.current.onCancelEdit?.();
      },
      onMoveEdit(rowIndex, column, step) {
        const p = latest.current;
        if (!p.isEditable) return null;
        const existing = p.rows.length;
        const next = nextEditableCell({
          from: { rowIndex, columnName: column },
          step,
          columns: shown.map((c) => c.name),
          existing,
          total: existing + (p.newRows?.length ?? 0),
          order: p.sortedIndices,
          canEdit,
        });
        if (!next) return null;
        return () => {
          p.onCellSelect?.(next);
          p.onEditCell?.(next.rowIndex, next.columnName);
        };
      },
      draftOf(rowIndex, column) {
        const d = draft.current;
        return d && d.rowIndex === rowIndex && d.column === column ? d.text : undefined;
      },
      onDraft(rowIndex, column, text) {
        const typing = draft.current !== null;
        draft.current = { rowIndex, column, text };
        if (!typing) latest.current.onTypingChange?.(true);
      },
      onShowRelatedData: props.onShowRelatedData ? (fk, value, rect, rowIndex) => latest.current.onShowRelatedData?.(fk, value, rect, rowIndex) : undefined,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [latest, canEdit, !!props.onShowRelatedData],
  );

  const copyWith = useCallback(async (run: () => Promise<void>, message: string) => {
    try {
      await run();
      setCopyMessage(message);
    } catch {
      notifyError('Copy failed', 'Could not copy to clipboard');
    }
  }, []);

  const copyRows = useCallback(
    (format: CopyFormat) => {
      const p = latest.current;
      const indices = (p.selectedRows?.size ?? 0) > 0 ? inDisplayOrder(p.selectedRows ?? [], p.rows.length, p.sortedIndices) : p.selectedCell ? [p.selectedCell.rowIndex] : [];
      const picked = indices.map(shownRowAt).filter((r): r is RowValues => r !== undefined);
      if (picked.length === 0) {
        notifyError('Nothing to copy', 'Select rows or a cell first');
        return;
      }
      const cols = shown.map((c) => ({ name: c.name, dataType: c.dataType }));
      void copyWith(
        () => copyRowsAs(picked, cols, format, { tableName: p.tableName, schema: p.schema ?? undefined, dialect: p.driver === 'postgresql' ? 'postgresql' : 'standard' }),
        `${picked.length.toLocaleString()} row${picked.length > 1 ? 's' : ''} copied as ${FORMAT_NAMES[format]}`,
      );
    },
    [latest, shown, shownRowAt, copyWith],
  );

  const toggleAll = useCallback(
    (checked: boolean) => {
      const p = latest.current;
      const total = p.rows.length + (p.newRows?.length ?? 0);
      p.onRowsSelect?.(checked ? new Set(Array.from({ length: total }, (_, i) => i)) : new Set());
    },
    [latest],
  );

  const onSort = useCallback((column: string, shift: boolean) => latest.current.onSort?.(column, shift), [latest]);

  if (shown.length === 0)
    return <div className="flex h-full items-center justify-center text-xs text-text-muted">Loading table structure...</div>;

  // Until the container's width is read (before the first paint) the body stays empty: rows
  // laid out at a guessed width would be laid out again at once.
  const items = widthRead ? virtualizer.getVirtualItems() : [];
  const total = virtualizer.getTotalSize();
  const offset = items.length ? items[0].start : 0;
  const tableStyle: Record<string, string | number> = { width: tableWidth, display: 'block' };
  shown.forEach((c, i) => (tableStyle[columnWidthVar(i)] = `${widths[c.name]}px`));
  const menuCol = menuCell ? shown.find((c) => c.name === menuCell.columnName) : undefined;
  const menuValue = menuCell ? shownRowAt(menuCell.rowIndex)?.[menuCell.columnName] : undefined;
  const selectedCount = selectedRows.size;
  const rowLabel = `Copy Row${selectedCount > 1 ? `s (${selectedCount.toLocaleString()})` : ''} As`;

  const flashOf = (row: RowValues | undefined): FlashType => {
    if (!highlights || highlights.size === 0 || !row || primaryKey.length === 0) return null;
    return highlights.get(rowKeyOf(row, primaryKey))?.type ?? null;
  };

  return (
    <div className="relative flex h-full min-h-0 flex-col" data-testid="data-grid">
      <ContextMenu
        onOpenChange={(open) => {
          if (!open) setMenuCell(null);
        }}
      >
        <ContextMenuTrigger asChild>
          <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto bg-bg-primary" data-testid="data-grid-scroll">
            <table className="text-text-primary" style={tableStyle as CSSProperties}>
              <GridHeader
                columns={shown}
                sorts={sorts}
                showRowNumbers={showRowNumbers}
                selectable={selectable}
                selectedCount={selectedCount}
                totalCount={laidOut}
                resizing={resizing}
                onToggleAll={toggleAll}
                onSort={onSort}
                onResizeStart={startResize}
                onAutoFit={autoFit}
                tooltips={!firstPaint}
              />
              <tbody className="block" style={laidOut === 0 ? undefined : { height: total, paddingTop: offset }}>
                {laidOut === 0 ? (
                  <tr className="flex">
                    <td className="flex-1 px-4 py-8 text-center text-xs text-text-muted">
                      {isEditable ? "No data - click 'Add Row' to create the first record" : 'No rows returned'}
                    </td>
                  </tr>
                ) : (
                  <>
                    {items.map((item, place) => {
                      const g = item.index;
                      const rowIndex = g < existing && sortedIndices ? (sortedIndices[g] ?? g) : g;
                      const row = rowAt(rowIndex);
                      if (!row) return null;
                      const isNew = rowIndex >= existing;
                      const change = isNew ? undefined : pendingChanges.get(rowIndex);
                      return (
                        <GridRow
                          key={place}
                          rowIndex={rowIndex}
                          displayNumber={g + 1}
                          row={row}
                          change={change}
                          columns={shown}
                          selected={selectedRows.has(rowIndex)}
                          deleted={change?.type === 'delete'}
                          modified={change?.type === 'update'}
                          isNew={isNew}
                          isEditable={isEditable}
                          editingColumn={editingCell?.rowIndex === rowIndex ? editingCell.columnName : null}
                          selectedColumn={selectedCell?.rowIndex === rowIndex ? selectedCell.columnName : null}
                          redisColumn={redisStringCell?.dataRowIndex === rowIndex ? redisStringCell.columnName : null}
                          flash={flashOf(change?.newRow ?? row)}
                          showRowNumbers={showRowNumbers}
                          selectable={selectable}
                          handlers={handlers}
                        />
                      );
                    })}
                  </>
                )}
              </tbody>
            </table>
          </div>
        </ContextMenuTrigger>
        {menuCell && (
          <ContextMenuContent aria-label="Copy">
            <ContextMenuItem onSelect={() => void copyWith(() => copyCellValue(menuValue), 'Cell value copied')}>
              Copy<ContextMenuShortcut>{shortcutLabel('c')}</ContextMenuShortcut>
            </ContextMenuItem>
            <ContextMenuItem onSelect={() => void copyWith(() => copyCellValue(menuValue), 'Cell value copied')}>
              Copy Cell Value<ContextMenuShortcut>{shortcutLabel('c', { shift: true })}</ContextMenuShortcut>
            </ContextMenuItem>
            <ContextMenuItem
              onSelect={() => {
                const all = rowsInDisplayOrder(rows.length + newRows.length, rows.length, sortedIndices).map((i) => shownRowAt(i) ?? {});
                void copyWith(() => copyColumnValues(all, menuCell.columnName), `All ${menuCell.columnName} values copied`);
              }}
            >
              Copy All Column Values
            </ContextMenuItem>
            {menuCol?.foreignKey && menuValue !== null && menuValue !== undefined && props.onShowRelatedData && (
              <>
                <ContextMenuSeparator />
                <ContextMenuItem
                  onSelect={() => {
                    const cell = scrollRef.current?.querySelector(`tr[data-row="${menuCell.rowIndex}"] td[data-col="${CSS.escape(menuCell.columnName)}"]`);
                    props.onShowRelatedData?.(menuCol.foreignKey!.key, menuValue, cell?.getBoundingClientRect() ?? new DOMRect(), menuCell.rowIndex);
                  }}
                >
                  View in {menuCol.foreignKey.key.referencedTable}
                </ContextMenuItem>
              </>
            )}
            <ContextMenuSeparator />
            <ContextMenuSub>
              <ContextMenuSubTrigger>{rowLabel}</ContextMenuSubTrigger>
              <ContextMenuSubContent>
                {FORMAT_LABELS.map(([format, label]) => (
                  <ContextMenuItem key={format} onSelect={() => copyRows(format)}>
                    {label}
                  </ContextMenuItem>
                ))}
              </ContextMenuSubContent>
            </ContextMenuSub>
            {onDuplicateRow && (
              <>
                <ContextMenuSeparator />
                <ContextMenuItem onSelect={() => onDuplicateRow(menuCell.rowIndex)}>
                  Duplicate Row<ContextMenuShortcut>{shortcutLabel('d')}</ContextMenuShortcut>
                </ContextMenuItem>
              </>
            )}
          </ContextMenuContent>
        )}
      </ContextMenu>
      {copyMessage && (
        <div role="status" className="pointer-events-none absolute top-2 left-1/2 z-30 -translate-x-1/2 rounded-full bg-bg-elevated px-3 py-1 text-xs text-text-primary shadow-lg ring-1 ring-border-default">
          {copyMessage}
        </div>
      )}
    </div>
  );
}
