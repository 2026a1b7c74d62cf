// The side panel with every field of the selected cell's row: pending values shown, the
// selected column highlighted and in full, a debounced column filter, copy per field.

import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { Check, ChevronLeft, ChevronRight, Copy, Key, Search, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { columnKeys } from '../../lib/columnKeys';
import { stringifyJsonLossless } from '../../lib/losslessJson';
import { classifyColumnType, isDecimalText, parseJsonText } from '../../sql';
import type { Column, TableInfo } from '../../types';
import type { PendingChange, RowValues } from './changeStatements';
import { DetailCellValue } from './DetailCellValue';
import { BooleanPill, NullValue } from './GridCellValue';
import { formatNumber, groupDecimalText, isNullish } from './cellFormat';
import { CutText } from './CutText';
import { LargeTextViewer } from './LargeTextViewer';
import { isLongText } from './largeText';

export const ROW_VIEWER_FILTER_MS = 150;

export interface SelectedCell {
  rowIndex: number;
  columnName: string;
}

export interface RowViewerProps {
  selectedCell: SelectedCell | null;
  rows: readonly RowValues[];
  newRows?: readonly RowValues[];
  columns: readonly Column[];
  tableInfo?: TableInfo | null;
  pendingChanges?: ReadonlyMap<number, PendingChange>;
  isCollapsed: boolean;
  onToggle: () => void;
  onCellSelect: (cell: SelectedCell) => void;
  width: number;
}

/** The text a field's copy button writes. */
export function fieldCopyText(value: unknown): string {
  if (isNullish(value)) return 'NULL';
  if (typeof value === 'object') return stringifyJsonLossless(value, 2);
  const text = String(value);
  if (isLongText(text)) return text;
  return parseJsonText(text)?.pretty ?? text;
}

function oneLine(value: unknown, typeClass: string) {
  if (isNullish(value)) return <NullValue />;
  if (typeof value === 'boolean') return <BooleanPill value={value} />;
  if (typeof value === 'number' || typeof value === 'bigint') return <span className="font-mono text-accent-warning">{formatNumber(value)}</span>;
  if (typeof value === 'object') {
    const json = stringifyJsonLossless(value);
    return isLongText(json) ? <CutText text={json} /> : <span className="font-mono text-accent-purple">{json}</span>;
  }
  const text = String(value);
  if (isLongText(text)) return <CutText text={text} />;
  const json = parseJsonText(text);
  if (json) return <span className="font-mono text-accent-purple">{json.oneLine}</span>;
  return typeClass === 'numeric' && isDecimalText(text) ? <span className="font-mono text-accent-warning">{groupDecimalText(text)}</span> : <>{text}</>;
}

interface FieldProps {
  column: Column;
  value: unknown;
  selected: boolean;
  changed: boolean;
  isKey: boolean;
  isAuto: boolean;
  onSelect: (name: string) => void;
}

const FieldCard = memo(function FieldCard({ column, value, selected, changed, isKey, isAuto, onSelect }: FieldProps) {
  const [copied, setCopied] = useState(false);
  const [viewing, setViewing] = useState(false);
  const typeClass = classifyColumnType(column.dataType);
  // What "Open full value" shows: a text as it is, a JSON value indented (only once it is selected).
  const fullText = useMemo(
    () => (!selected || isNullish(value) ? null : typeof value === 'string' ? value : typeof value === 'object' ? stringifyJsonLossless(value, 2) : null),
    [selected, value],
  );
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
  }, [selected]);
  return (
    <div
      ref={ref}
      role="button"
      tabIndex={0}
      data-field={column.name}
      data-selected={selected || undefined}
      onClick={() => onSelect(column.name)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onSelect(column.name);
        }
      }}
      className={cn(
        'group relative min-w-0 cursor-pointer rounded-md border px-2 py-1.5 text-xs transition-colors',
        selected ? 'border-accent-primary bg-accent-primary-muted' : 'border-border-muted bg-bg-secondary hover:bg-bg-hover',
        changed && !selected && 'border-accent-warning/50 bg-accent-warning-muted',
      )}
    >
      <div className="flex items-center gap-1 pr-5">
        {isKey && <Key className="h-3 w-3 shrink-0 text-accent-warning" />}
        <span className={cn('truncate font-medium', selected ? 'text-accent-primary' : 'text-text-primary')}>{column.name}</span>
        <span className="truncate text-[10px] text-text-muted">{column.dataType}</span>
        {isAuto && <span className="text-[10px] text-text-muted">auto</span>}
        {changed && <span className="rounded bg-accent-warning-muted px-1 text-[10px] text-accent-warning">modified</span>}
      </div>
      <div className={cn('mt-0.5', selected ? 'max-h-[300px] overflow-auto break-words whitespace-pre-wrap' : 'truncate')}>
        {selected ? <DetailCellValue value={value} typeClass={typeClass} /> : oneLine(value, typeClass)}
      </div>
      {selected && isLongText(fullText) && (
        <button
          type="button"
          className="mt-1 text-[11px] text-accent-primary hover:underline"
          onClick={(e) => {
            e.stopPropagation();
            setViewing(true);
          }}
        >
          Open full value
        </button>
      )}
      <LargeTextViewer text={viewing ? fullText : null} title={column.name} onClose={() => setViewing(false)} />
      <button
        type="button"
        title="Copy value"
        className="absolute top-1 right-1 opacity-0 group-hover:opacity-100 focus:opacity-100"
        onClick={(e) => {
          e.stopPropagation();
          void navigator.clipboard?.writeText(fieldCopyText(value)).then(() => setCopied(true), () => undefined);
        }}
      >
        {copied ? <Check className="h-3 w-3 text-accent-success" /> : <Copy className="h-3 w-3 text-text-muted" />}
      </button>
    </div>
  );
});

export function RowViewer({ selectedCell, rows, newRows = [], columns, tableInfo, pendingChanges, isCollapsed, onToggle, onCellSelect, width }: RowViewerProps) {
  const [filterText, setFilterText] = useState('');
  const [filter, setFilter] = useState('');
  useEffect(() => {
    const t = setTimeout(() => setFilter(filterText), ROW_VIEWER_FILTER_MS);
    return () => clearTimeout(t);
  }, [filterText]);

  const rowIndex = selectedCell?.rowIndex ?? -1;
  const isNew = rowIndex >= rows.length;
  const change = selectedCell ? pendingChanges?.get(rowIndex) : undefined;
  const row: RowValues | undefined = !selectedCell ? undefined : (change?.newRow ?? (isNew ? newRows[rowIndex - rows.length] : rows[rowIndex]));
  const keys = useMemo(() => new Set(tableInfo?.primaryKey ?? []), [tableInfo]);
  const autoCols = useMemo(() => new Set((tableInfo?.columns ?? []).filter((c) => c.defaultValue?.includes('nextval')).map((c) => c.name)), [tableInfo]);
  const needle = filter.trim().toLowerCase();
  const allKeys = columnKeys(columns);
  const keyOf = new Map(columns.map((c, i) => [c, allKeys[i]]));
  const shown = needle ? columns.filter((c) => c.name.toLowerCase().includes(needle) || c.dataType.toLowerCase().includes(needle)) : columns;
  const select = useMemo(
    () => (columnName: string) => {
      if (rowIndex < 0) return;
      onCellSelect({ rowIndex, columnName });
      requestAnimationFrame(() => document.querySelector('[data-cell-selected]')?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest', inline: 'nearest' }));
    },
    [rowIndex, onCellSelect],
  );

  if (isCollapsed)
    return (
      <button type="button" title="Show row viewer" onClick={onToggle} className="flex h-full w-6 shrink-0 items-start justify-center border-l border-border-default bg-bg-secondary pt-2 text-text-muted hover:text-text-primary">
        <ChevronLeft className="h-3.5 w-3.5" />
      </button>
    );

  return (
    <aside className="flex h-full shrink-0 flex-col border-l border-border-default bg-bg-primary" style={{ width }} data-testid="row-viewer">
      <div className="flex items-center gap-2 border-b border-border-muted px-3 py-2 text-xs">
        <span className="font-semibold text-text-primary">
          {selectedCell && row ? `Row ${(rowIndex + 1).toLocaleString()}${isNew ? ' (new)' : ''}` : 'Row Viewer'}
        </span>
        <button type="button" title="Hide row viewer" onClick={onToggle} className="ml-auto text-text-muted hover:text-text-primary">
          <ChevronRight className="h-3.5 w-3.5" />
        </button>
      </div>
      <div className="border-b border-border-muted p-2">
        <div className="flex items-center gap-1 rounded-md border border-border-default bg-bg-secondary px-2">
          <Search className="h-3 w-3 text-text-muted" />
          <input
            aria-label="Filter columns"
            placeholder="Filter columns..."
            value={filterText}
            onChange={(e) => setFilterText(e.target.value)}
            className="h-7 min-w-0 flex-1 bg-transparent text-xs outline-none"
          />
          {filterText && (
            <button type="button" title="Clear filter" onClick={() => setFilterText('')} className="text-text-muted hover:text-text-primary">
              <X className="h-3 w-3" />
            </button>
          )}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {!selectedCell || !row ? (
          <div className="p-4 text-center text-xs text-text-muted">Select a cell to inspect row details</div>
        ) : shown.length === 0 ? (
          <div className="p-4 text-center text-xs text-text-muted">No columns matching "{filter}"</div>
        ) : (
          <div className={cn('grid gap-1.5', width > 500 ? 'grid-cols-2' : 'grid-cols-1')}>
            {shown.map((c) => (
              <FieldCard
                key={keyOf.get(c)}
                column={c}
                value={row[c.name]}
                selected={c.name === selectedCell.columnName}
                changed={change?.type === 'update' && !!change.changedColumns?.has(c.name)}
                isKey={keys.has(c.name) || (!tableInfo && c.isPrimaryKey)}
                isAuto={autoCols.has(c.name)}
                onSelect={select}
              />
            ))}
          </div>
        )}
      </div>
      {!filterText && selectedCell && row && (
        <div className="flex items-center gap-2 border-t border-border-muted px-3 py-1.5 text-[11px] text-text-muted">
          <span>{columns.length.toLocaleString()} columns</span>
          <kbd className="ml-auto rounded border border-border-default bg-bg-secondary px-1 font-mono text-[10px]">ESC</kbd>
        </div>
      )}
    </aside>
  );
}
