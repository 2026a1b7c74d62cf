// The two ways the document browser shows a page: expandable cards and a grid of cells.

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { ChevronDown, ChevronRight, Copy, KeyRound, Maximize2, Minimize2 } from 'lucide-react';
import type { QueryResult, Row } from '../../types';
import { getUiZoom } from '../../stores/settingsStore';
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuLabel,
  ContextMenuSeparator,
  ContextMenuSub,
  ContextMenuSubContent,
  ContextMenuSubTrigger,
  ContextMenuTrigger,
} from '../ui';
import { copyCellValue, copyColumnValues, copyRowsAs, type CopyFormat } from '../../sql/copy';
import { notifyError } from '../../stores/notificationStore';
import { gridMetrics, isArrayText, isBinaryPlaceholder, isCellDateText, isDateTimeText, isObjectIdText, isObjectText, jsonText, parseJsonCached, viewLimits, formatNumber } from './bsonText';
import { cellTooltip, columnTable, fitColumnWidth, fitColumnWidths, initialColumnWidth, objectCellText, resizedWidth, restoreStringFields } from './documentModel';
import type { FieldType } from './filterModel';
import { hasField } from './fieldPresence';
import { ExpandAllProvider, MongoValue } from './MongoValue';
import { copyWithPill } from './copyHelpers';
import { useProgressiveDraw } from './progressiveDraw';

export interface DocumentActions {
  onEdit(index: number): void;
  onDuplicate(index: number): void;
  onDelete(index: number): void;
}

function DocumentCard({
  row,
  columns,
  number,
  focused,
  onFocus,
  actions,
  index,
}: {
  row: Row;
  columns: string[];
  number: number;
  focused: boolean;
  onFocus(): void;
  actions: DocumentActions;
  index: number;
}) {
  const [open, setOpen] = useState(true);
  const [allFields, setAllFields] = useState(false);
  const [expandAll, setExpandAll] = useState<{ value: boolean; nonce: number } | null>(null);
  const keys = [...columns.filter((c) => hasField(row, c)), ...Object.keys(row).filter((k) => !columns.includes(k))].filter((k) => k !== '_id');
  const shown = allFields ? keys : keys.slice(0, viewLimits.VISIBLE_FIELDS);
  const hidden = keys.length - shown.length;
  const body = (
    <div className="flex flex-col gap-0.5 px-3 pb-2">
      {shown.map((k) => (
        <div key={k} className="flex items-start gap-2 text-[12px]">
          <button type="button" className="shrink-0 font-mono text-sky-600 hover:underline" onClick={() => void copyWithPill(k, `Copied path "${k}"`)}>
            {k}:
          </button>
          <div className="min-w-0 flex-1">
            <MongoValue value={row[k]} compact path={k} />
          </div>
        </div>
      ))}
      {hidden > 0 && (
        <button type="button" className="self-start text-[11px] text-accent-primary" onClick={() => setAllFields(true)}>
          Show {hidden} more {hidden === 1 ? 'field' : 'fields'}
        </button>
      )}
      {allFields && keys.length > viewLimits.VISIBLE_FIELDS && (
        <button type="button" className="self-start text-[11px] text-accent-primary" onClick={() => setAllFields(false)}>
          Collapse fields
        </button>
      )}
    </div>
  );
  const iconButton = (label: string, onClick: () => void, icon: ReactNode) => (
    <button type="button" title={label} aria-label={label} className="rounded p-1 text-text-muted hover:bg-bg-tertiary hover:text-text-primary" onClick={(e) => (e.stopPropagation(), onClick())}>
      {icon}
    </button>
  );
  return (
    <div
      data-testid="document-card"
      onClick={onFocus}
      className={`rounded-md border bg-bg-secondary ${focused ? 'border-accent-primary ring-1 ring-accent-primary' : 'border-border-default'}`}
    >
      <div className="flex items-center gap-2 px-2 py-1.5 text-[12px]">
        {iconButton(open ? 'Collapse document' : 'Expand document', () => setOpen(!open), open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />)}
        <span className="text-text-muted">#{number}</span>
        <span className="text-text-muted">_id:</span>
        <MongoValue value={row._id} compact path="_id" />
        {iconButton('Copy _id', () => void copyWithPill(typeof row._id === 'string' ? row._id : jsonText(row._id), '_id copied'), <Copy className="h-3 w-3" />)}
        {!open && (
          <span className="text-text-muted">
            {keys.length} {keys.length === 1 ? 'field' : 'fields'}
          </span>
        )}
        <div className="ml-auto flex items-center gap-0.5">
          {iconButton(
            expandAll?.value ? 'Collapse all (fields + nested)' : 'Expand all (fields + nested)',
            () => {
              const value = !expandAll?.value;
              setExpandAll({ value, nonce: (expandAll?.nonce ?? 0) + 1 });
              if (value) {
                setOpen(true);
                setAllFields(true);
              } else setAllFields(false);
            },
            expandAll?.value ? <Minimize2 className="h-3 w-3" /> : <Maximize2 className="h-3 w-3" />,
          )}
          <button type="button" className="rounded px-1.5 py-0.5 text-[11px] hover:bg-bg-tertiary" onClick={(e) => (e.stopPropagation(), void copyWithPill(jsonText(restoreStringFields(row), 2), 'Document JSON copied'))}>
            Copy JSON
          </button>
          <button type="button" className="rounded px-1.5 py-0.5 text-[11px] hover:bg-bg-tertiary" onClick={(e) => (e.stopPropagation(), actions.onDuplicate(index))}>
            Duplicate
          </button>
          <button type="button" className="rounded px-1.5 py-0.5 text-[11px] hover:bg-bg-tertiary" onClick={(e) => (e.stopPropagation(), actions.onEdit(index))}>
            Edit
          </button>
          <button type="button" className="rounded px-1.5 py-0.5 text-[11px] text-accent-danger hover:bg-accent-danger/10" onClick={(e) => (e.stopPropagation(), actions.onDelete(index))}>
            Delete
          </button>
        </div>
      </div>
      {open && (expandAll ? <ExpandAllProvider value={expandAll}>{body}</ExpandAllProvider> : body)}
    </div>
  );
}

export function DocumentList({
  result,
  pageKey = result.rows,
  offset,
  focusedIndex,
  onFocus,
  actions,
}: {
  result: QueryResult;
  /** Tells a newly loaded page from more rows of the same one (default: the rows array). */
  pageKey?: unknown;
  offset: number;
  focusedIndex: number;
  onFocus(i: number): void;
  actions: DocumentActions;
}) {
  const parent = useRef<HTMLDivElement>(null);
  const columns = result.columns.map((c) => c.name);
  const virtualizer = useVirtualizer({ count: result.rows.length, getScrollElement: () => parent.current, estimateSize: () => 200, overscan: 4, gap: 8 });
  // The focused card is brought into view when the focus moves or its page comes, not each time
  // more rows of the page arrive (the reader may have scrolled on meanwhile).
  const scrolledTo = useRef<{ page: unknown; index: number } | null>(null);
  useEffect(() => {
    if (focusedIndex >= result.rows.length) return;
    const last = scrolledTo.current;
    if (last && last.page === pageKey && last.index === focusedIndex) return;
    scrolledTo.current = { page: pageKey, index: focusedIndex };
    virtualizer.scrollToIndex(focusedIndex, { align: 'auto' });
  }, [focusedIndex, result.rows.length, pageKey, virtualizer]);
  const items = virtualizer.getVirtualItems();
  const drawn = useProgressiveDraw(pageKey, items.map((item) => item.index));
  return (
    <div ref={parent} className="h-full overflow-auto p-3" data-testid="document-list">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => (
          <div key={item.key} data-index={item.index} ref={virtualizer.measureElement} className="absolute left-0 right-0" style={{ top: item.start }}>
            {drawn(item.index) ? (
              <DocumentCard
                row={result.rows[item.index]}
                columns={columns}
                number={offset + item.index + 1}
                focused={item.index === focusedIndex}
                onFocus={() => onFocus(item.index)}
                actions={actions}
                index={item.index}
              />
            ) : (
              <div className="h-[200px] animate-pulse rounded-lg border border-border-muted bg-bg-secondary/40" data-testid="document-card-pending" aria-hidden="true" />
            )}
          </div>
        ))}
      </div>
    </div>
  );
}

// A document without the column's field: the cell stays blank, and says why on hover.
const ABSENT_TITLE = 'No such field in this document';

function Cell({ value }: { value: unknown }) {
  if (value === null || value === undefined) return <span className="italic text-text-muted">null</span>;
  if (typeof value === 'boolean') return <span className={value ? 'text-emerald-600' : 'text-red-500'}>{value ? '✓ true' : '✗ false'}</span>;
  if (typeof value === 'number' || typeof value === 'bigint') return <span className="text-accent-primary">{formatNumber(value)}</span>;
  if (typeof value === 'object') return <span className="font-mono text-text-secondary">{objectCellText(value)}</span>;
  const text = String(value);
  if (isObjectIdText(text)) return <span className="font-mono text-amber-600">{text}</span>;
  if (isDateTimeText(text) || isCellDateText(text)) return <span className="text-accent-info">{text}</span>;
  if ((isObjectText(text) || isArrayText(text)) && parseJsonCached(text).ok) return <span className="font-mono text-text-secondary">{objectCellText(parseJsonCached(text).value)}</span>;
  if (isBinaryPlaceholder(text)) return <span className="italic text-text-muted">{text}</span>;
  return <span>{text.length > 80 ? `${text.slice(0, 80)}…` : text}</span>;
}

const FORMAT_LABELS: [CopyFormat, string, string][] = [
  ['plain-text', 'Plain Text', 'Plain text'],
  ['json', 'JSON', 'JSON'],
  ['html', 'HTML', 'HTML'],
  ['markdown', 'Markdown Table', 'Markdown'],
  ['csv', 'CSV', 'CSV'],
  ['csv-header', 'CSV with Header', 'CSV with header'],
];

export function DocumentGrid({
  result,
  offset,
  collection,
  fieldTypes,
  actions,
  onToast,
}: {
  result: QueryResult;
  offset: number;
  collection: string;
  fieldTypes: Record<string, FieldType>;
  actions: DocumentActions;
  onToast(text: string): void;
}) {
  const parent = useRef<HTMLDivElement>(null);
  const [panelWidth, setPanelWidth] = useState(0);
  const [resized, setResized] = useState<Record<string, number>>({});
  const [chosen, setSelected] = useState<{ row: number; col: number } | null>(null);
  // A page that came back shorter (a refresh after deletions) may no longer hold the chosen
  // row: nothing is selected then, so Enter cannot open a row that is not drawn.
  const selected = chosen && chosen.row < result.rows.length && chosen.col < result.columns.length ? chosen : null;
  const names = result.columns.map((c) => c.name);
  const nameKey = names.join('\u0000');
  const initial = useMemo(() => {
    const out = columnTable();
    for (const n of names) out[n] = initialColumnWidth(n, fieldTypes[n], result.rows.map((r) => r[n]));
    return out;
    // computed once per set of column names
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nameKey]);
  useEffect(() => {
    const el = parent.current;
    if (!el) return;
    setPanelWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setPanelWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const widths = panelWidth > 0 ? fitColumnWidths(initial, resized, panelWidth) : initial;
  const virtualizer = useVirtualizer({ count: result.rows.length, getScrollElement: () => parent.current, estimateSize: () => gridMetrics.ROW_HEIGHT, overscan: 5 });

  const startResize = (name: string, startX: number) => {
    const start = widths[name];
    const move = (e: PointerEvent) => setResized((r) => ({ ...r, [name]: resizedWidth(start, e.clientX - startX, getUiZoom()) }));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const fitColumn = (name: string) =>
    setResized((r) => ({ ...r, [name]: fitColumnWidth(name, fieldTypes[name], result.rows.map((row) => row[name])) }));

  // Arrow keys move the selected cell and Enter opens its document; the page arrows of the
  // browser do not see these keys while a cell is selected.
  const onGridKey = (e: React.KeyboardEvent) => {
    if (!selected) return;
    const moves: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    if (e.key in moves) {
      e.preventDefault();
      e.stopPropagation();
      const [dr, dc] = moves[e.key];
      const row = Math.min(Math.max(selected.row + dr, 0), result.rows.length - 1);
      const col = Math.min(Math.max(selected.col + dc, 0), names.length - 1);
      setSelected({ row, col });
      virtualizer.scrollToIndex(row);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      actions.onEdit(selected.row);
    }
  };

  const copyColumns = result.columns.map((c) => ({ name: c.name, dataType: fieldTypes[c.name] ?? 'mixed' }));
  const guard = async (work: () => Promise<void>, done: string) => {
    try {
      await work();
      onToast(done);
    } catch {
      notifyError('Copy failed', 'Could not copy to clipboard');
    }
  };

  if (names.length === 0) return <div className="p-6 text-center text-text-muted">No columns</div>;
  const totalWidth = gridMetrics.ROW_NUM_WIDTH + names.reduce((s, n) => s + widths[n], 0);
  return (
    <div ref={parent} className="h-full overflow-auto text-[12px] outline-none" data-testid="document-grid" tabIndex={0} onKeyDown={onGridKey}>
      <div style={{ width: totalWidth }}>
        <div className="sticky top-0 z-10 flex border-b border-border-default bg-bg-secondary">
          <div className="shrink-0 px-2 py-1 text-text-muted" style={{ width: gridMetrics.ROW_NUM_WIDTH }}>
            #
          </div>
          {names.map((n) => (
            <div key={n} className="relative flex shrink-0 flex-col px-2 py-1" style={{ width: widths[n] }} role="columnheader">
              <span className="flex items-center gap-1 truncate font-semibold">
                {n === '_id' && <KeyRound className="h-3 w-3 text-amber-500" />}
                {n}
              </span>
              <span className="text-[10px] text-text-muted">{fieldTypes[n] ?? '—'}</span>
              <span
                role="separator"
                tabIndex={0}
                aria-label={`Resize column ${n}`}
                className="absolute right-0 top-0 h-full w-[3px] cursor-col-resize hover:bg-accent-primary"
                onPointerDown={(e) => startResize(n, e.clientX)}
                onDoubleClick={() => fitColumn(n)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    e.stopPropagation();
                    fitColumn(n);
                  }
                }}
              />
            </div>
          ))}
        </div>
        {result.rows.length === 0 && <div className="p-4 text-center text-text-muted">No documents</div>}
        <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = result.rows[item.index];
            return (
              <div key={item.key} data-testid="grid-row" className="absolute left-0 flex border-b border-border-default/50" style={{ top: item.start, height: gridMetrics.ROW_HEIGHT }}>
                <div className="shrink-0 px-2 py-1 text-text-muted" style={{ width: gridMetrics.ROW_NUM_WIDTH }}>
                  {offset + item.index + 1}
                </div>
                {names.map((n, col) => (
                  <ContextMenu key={n}>
                    <ContextMenuTrigger asChild>
                      <div
                        role="gridcell"
                        title={hasField(row, n) ? cellTooltip(row[n]) : ABSENT_TITLE}
                        data-absent={hasField(row, n) ? undefined : 'true'}
                        className={`shrink-0 truncate px-2 py-1 ${hasField(row, n) ? '' : 'bg-bg-tertiary/40'} ${selected?.row === item.index && selected.col === col ? 'bg-accent-primary/10 ring-1 ring-inset ring-accent-primary' : ''}`}
                        style={{ width: widths[n] }}
                        onClick={() => setSelected({ row: item.index, col })}
                        onDoubleClick={() => actions.onEdit(item.index)}
                      >
                        {hasField(row, n) && <Cell value={row[n]} />}
                      </div>
                    </ContextMenuTrigger>
                    <ContextMenuContent>
                      <ContextMenuLabel>Document</ContextMenuLabel>
                      <ContextMenuItem onSelect={() => actions.onEdit(item.index)}>Edit</ContextMenuItem>
                      <ContextMenuItem onSelect={() => actions.onDuplicate(item.index)}>Duplicate</ContextMenuItem>
                      <ContextMenuItem destructive onSelect={() => actions.onDelete(item.index)}>
                        Delete
                      </ContextMenuItem>
                      <ContextMenuSeparator />
                      <ContextMenuLabel>Copy</ContextMenuLabel>
                      <ContextMenuItem onSelect={() => void guard(() => copyCellValue(row[n]), 'Cell value copied')}>Copy Cell Value</ContextMenuItem>
                      <ContextMenuItem onSelect={() => void guard(() => copyColumnValues(result.rows, n), `All ${n} values copied`)}>{`Copy All "${n}" Values`}</ContextMenuItem>
                      <ContextMenuSub>
                        <ContextMenuSubTrigger>Copy Row As</ContextMenuSubTrigger>
                        <ContextMenuSubContent>
                          {/* A document or array field is held as its JSON text: as JSON the row carries it as that value, not as a string. */}
                          {FORMAT_LABELS.map(([format, label, toast]) => (
                            <ContextMenuItem key={format} onSelect={() => void guard(() => copyRowsAs([format === 'json' ? restoreStringFields(row) : row], copyColumns, format, { tableName: collection }), `Row copied as ${toast}`)}>
                              {label}
                            </ContextMenuItem>
                          ))}
                        </ContextMenuSubContent>
                      </ContextMenuSub>
                    </ContextMenuContent>
                  </ContextMenu>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
