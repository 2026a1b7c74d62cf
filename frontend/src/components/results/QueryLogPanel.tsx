// The collapsible strip of statements a view has run, with type badges, outcome, duration
// and affected rows, resizable from 80 to 400 px.

import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { Check, ChevronDown, ChevronUp, Copy, Terminal, Trash2, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { getUiZoom } from '../../stores/settingsStore';
import { logCounts, operationLabel, type OperationType, type QueryLogEntry } from './queryLog';

export const LOG_MIN_HEIGHT = 80;
export const LOG_MAX_HEIGHT = 400;
export const LOG_START_HEIGHT = 128;

export const clampLogHeight = (h: number) => Math.min(LOG_MAX_HEIGHT, Math.max(LOG_MIN_HEIGHT, h));

const tones: Record<OperationType, { badge: string; bar: string }> = {
  read: { badge: 'bg-blue-500/15 text-blue-500', bar: 'border-l-blue-500' },
  insert: { badge: 'bg-emerald-500/15 text-emerald-500', bar: 'border-l-emerald-500' },
  update: { badge: 'bg-amber-500/15 text-amber-500', bar: 'border-l-amber-500' },
  delete: { badge: 'bg-red-500/15 text-red-500', bar: 'border-l-red-500' },
  ddl: { badge: 'bg-violet-500/15 text-violet-500', bar: 'border-l-violet-500' },
  admin: { badge: 'bg-slate-500/15 text-slate-500', bar: 'border-l-slate-500' },
  unknown: { badge: 'bg-slate-500/15 text-slate-500', bar: 'border-l-slate-500' },
};

const pad = (n: number) => String(n).padStart(2, '0');
export const logTime = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

const LogLine = memo(function LogLine({ entry }: { entry: QueryLogEntry }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  const tone = tones[entry.operationType];
  return (
    <div className={cn('group flex items-start gap-2 border-l-2 px-2 py-1', tone.bar, !entry.success && 'bg-accent-danger-muted')} data-testid="query-log-entry">
      {entry.success ? <Check className="mt-0.5 h-3 w-3 shrink-0 text-accent-success" /> : <X className="mt-0.5 h-3 w-3 shrink-0 text-accent-danger" />}
      <span className={cn('shrink-0 rounded px-1 text-[10px] font-semibold', tone.badge)}>{operationLabel(entry)}</span>
      <span className="shrink-0 text-text-muted">{logTime(entry.timestamp)}</span>
      <div className="min-w-0 flex-1">
        <div className="break-all text-text-primary">{entry.query}</div>
        {!entry.success && entry.error && <div className="text-accent-danger">✗ {entry.error}</div>}
      </div>
      {entry.rowsAffected !== undefined && entry.rowsAffected > 0 && (
        <span className="shrink-0 text-text-muted">
          {entry.rowsAffected.toLocaleString()} row{entry.rowsAffected === 1 ? '' : 's'}
        </span>
      )}
      <span className={cn('shrink-0', entry.success ? 'text-text-muted' : 'text-accent-danger')}>{entry.duration ?? 0}ms</span>
      <button
        type="button"
        title="Copy query"
        className="shrink-0 opacity-0 group-hover:opacity-100 focus:opacity-100"
        onClick={() => void navigator.clipboard?.writeText(entry.query).then(() => setCopied(true), () => undefined)}
      >
        {copied ? <Check className="h-3 w-3 text-accent-success" /> : <Copy className="h-3 w-3 text-text-muted" />}
      </button>
    </div>
  );
});

export interface QueryLogPanelProps {
  queryLog: QueryLogEntry[];
  showQueryLog: boolean;
  queryLogRef: RefObject<HTMLDivElement | null>;
  onToggle: () => void;
  onClear: () => void;
  /**
   * How much of the panel's bottom the floating dock covers (px): the row under the last line
   * is at least this tall, so the last line scrolled into view is never under the dock.
   */
  bottomClearance?: number;
}

export function QueryLogPanel({ queryLog, showQueryLog, queryLogRef, onToggle, onClear, bottomClearance = 0 }: QueryLogPanelProps) {
  const [height, setHeight] = useState(LOG_START_HEIGHT);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ y: number; h: number } | null>(null);
  const { mutations, errors } = logCounts(queryLog);

  useEffect(() => {
    if (!dragging) return;
    const move = (e: PointerEvent) => {
      if (!drag.current) return;
      setHeight(clampLogHeight(drag.current.h + (drag.current.y - e.clientY) / (getUiZoom() || 1)));
    };
    const up = () => {
      drag.current = null;
      setDragging(false);
    };
    document.body.style.cursor = 'row-resize';
    document.body.style.userSelect = 'none';
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }, [dragging]);

  const startDrag = (e: ReactPointerEvent) => {
    e.preventDefault();
    drag.current = { y: e.clientY, h: height };
    setDragging(true);
  };

  return (
    <div className="relative shrink-0 border-t border-border-default bg-bg-secondary font-mono text-[11px]" data-testid="query-log">
      {showQueryLog && (
        <div
          role="separator"
          aria-label="Resize query log panel"
          className="absolute -top-1 right-0 left-0 z-10 h-2 cursor-row-resize hover:bg-accent-primary/30"
          onPointerDown={startDrag}
        />
      )}
      <button type="button" onClick={onToggle} className="flex w-full items-center gap-2 px-3 py-1.5 text-left font-sans text-xs text-text-secondary hover:bg-bg-hover">
        <Terminal className="h-3.5 w-3.5" />
        <span className="font-medium">
          Query Log{queryLog.length > 0 && ` (${queryLog.length.toLocaleString()})`}
        </span>
        {mutations > 0 && (
          <span className="rounded-full bg-amber-500/15 px-1.5 text-[10px] text-amber-500">
            {mutations.toLocaleString()} mutation{mutations === 1 ? '' : 's'}
          </span>
        )}
        {errors > 0 && (
          <span className="rounded-full bg-red-500/15 px-1.5 text-[10px] text-red-500">
            {errors.toLocaleString()} error{errors === 1 ? '' : 's'}
          </span>
        )}
        <span className="ml-auto">{showQueryLog ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronUp className="h-3.5 w-3.5" />}</span>
      </button>
      {showQueryLog && (
        <div ref={queryLogRef} className="overflow-y-auto border-t border-border-muted" style={{ height }} data-testid="query-log-body">
          {queryLog.length === 0 ? (
            <div className="p-3 text-text-muted">No queries executed yet. Save changes to see query log.</div>
          ) : (
            <>
              {queryLog.map((entry) => (
                <LogLine key={entry.id} entry={entry} />
              ))}
              <div style={{ minHeight: bottomClearance }}>
                <button type="button" onClick={onClear} className="m-2 inline-flex items-center gap-1 rounded px-2 py-0.5 font-sans text-text-muted hover:bg-bg-hover hover:text-text-primary">
                  <Trash2 className="h-3 w-3" />
                  Clear Log
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
