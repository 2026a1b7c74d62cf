// The result area of a query tab: the result grid (or the chart, once it is registered) with
// the row-details panel beside it, the outcome panels of failed and row-less runs, in-place
// editing of a single-table result with a primary key, the query log, and Copy / Export CSV.
// `useResultArea` holds the area's state; the editor places the pieces below in its toolbar,
// its status row, its body and under the results.

import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type PointerEvent as ReactPointerEvent } from 'react';
import { BarChart3, Copy, Download, Loader2, PanelRight, Plus, Save, Table2, Terminal, Trash2, Undo2 } from 'lucide-react';
import type { QueryTabData } from '../../stores/appStore';
import { getUiZoom } from '../../stores/settingsStore';
import { notifyError, useNotificationStore } from '../../stores/notificationStore';
import { schemaService } from '../../services/schemaService';
import { toError } from '../../lib/errors';
import { cn } from '../../lib/classNames';
import { classifyColumnType, copyText, detectEditableTable, splitSqlStatements, sqlEngineOf, statementsThatRun } from '../../sql';
import type { Column, ConnectionInfo, Row, TableInfo } from '../../types';
import {
  DataGrid,
  QueryLogPanel,
  RowViewer,
  SaveChangesDialog,
  exportNotice,
  resultToCsv,
  resultToText,
  saveCsv,
  keepEdits,
  keptEditsKey,
  takeEdits,
  usePendingEdits,
  useQueryLog,
  type CellRef,
  type KeptEdits,
} from '../../components/results';
import { createId } from '../../lib/ids';
import { cancelledDetail, ROW_CAP, type RunViewState, type QueryLogEntry as RunLogEntry } from './runController';
import { sortRowIndices, type SortSpec } from './sortRows';
import { readsTableColumns } from './resultOrigins';
import { formatDuration, successSummaryFor } from './summaries';
import type { RedisStringCellState } from '../redis/useRedisStringCell';
import { chartViewLoader, type ChartViewProps } from './chartView';
import { useGridCellKeys } from '../../components/results/gridCellKeys';
import { logEngineOf } from '../../components/results/queryLog';
import { shortcutLabel } from '../../lib/platform';
import { DOCK_CLEARANCE_PX } from '../../components/dock/dockClearance';
import { usePendingEditCount } from '../../components/tabs/usePendingEditCount';
import { usePaintPending } from '../../hooks/usePaintPending';
import type { Box } from '../../hooks/useObservedBox';

export const ROW_VIEWER_START_WIDTH = 320;
const ROW_VIEWER_MIN = 150;
const ROW_VIEWER_MAX = 800;

const EMPTY_COLUMNS: Column[] = [];
const EMPTY_ROWS: Row[] = [];

/** The statement whose rows are shown: the last one of a script, the text itself otherwise. */
export function shownStatementOf(query: string, driver: string | undefined): string {
  const engine = sqlEngineOf(driver);
  const statements = statementsThatRun(splitSqlStatements(query, engine), engine);
  return statements.length > 0 ? statements[statements.length - 1] : query.trim();
}

/** Whether the panel width the pointer asks for is taken (strictly between the bounds). */
export function acceptsViewerWidth(width: number): boolean {
  return width > ROW_VIEWER_MIN && width < ROW_VIEWER_MAX;
}

export interface ResultAreaInput {
  data: QueryTabData;
  view: RunViewState;
  connection: ConnectionInfo;
  /** Runs a text again through the gate; the reload after a save. */
  rerun(text: string): void;
  /** A Redis tab's one GET value, edited in place and written back with SET. */
  redisCell?: RedisStringCellState;
  /** A run is on its way (its grade or its start): the rows shown go when it begins. */
  runComing?: boolean;
}

let chartComponent: ComponentType<ChartViewProps> | null = null;
function chartView(): ComponentType<ChartViewProps> | null {
  const load = chartViewLoader();
  if (!load) return null;
  chartComponent ??= lazy(load);
  return chartComponent;
}

export function useResultArea({ data, view, connection, rerun, redisCell, runComing = false }: ResultAreaInput) {
  const result = data.result ?? null;
  const streaming = view.streaming;
  const columns = result?.columns ?? EMPTY_COLUMNS;
  const storedRows = result?.rows ?? EMPTY_ROWS;
  const rows = streaming ? view.liveRows : storedRows;
  const [sorts, setSorts] = useState<SortSpec[]>([]);
  const [selectedCell, setSelectedCell] = useState<CellRef | null>(null);
  const [viewerOpen, setViewerOpen] = useState(true);
  const [viewerWidth, setViewerWidth] = useState(ROW_VIEWER_START_WIDTH);
  const [resultView, setResultView] = useState<'table' | 'chart'>(data.initialResultView === 'chart' ? 'chart' : 'table');
  const log = useQueryLog({ initiallyVisible: false });

  // A run's first frame draws its rows and nothing they do not need: the statement's table
  // (read from its text) and that table's info for editing, the row details, Copy and Export
  // follow once that frame is painted. One key per run: the rows a stream adds later, and its
  // final result, draw everything at once.
  const firstFrame = usePaintPending(result ? (data.executedAt ?? 'shown') : null);
  // Table detection reads the statement that produced the shown rows, never the editor's text:
  // after "SELECT * FROM a; SELECT * FROM b" the rows are b's.
  const shownStatement = useMemo(
    () => (result && !firstFrame ? shownStatementOf(result.query, connection.driver) : ''),
    [result, connection.driver, firstFrame],
  );
  const target = useMemo(
    () => (connection.driver !== 'redis' && columns.length > 0 && shownStatement ? detectEditableTable(shownStatement, sqlEngineOf(connection.driver)) : null),
    [connection.driver, columns.length, shownStatement],
  );
  const targetKey = target ? `${target.schema ?? ''}\u0000${target.table}` : '';
  const [tableInfo, setTableInfo] = useState<{ key: string; info: TableInfo } | null>(null);
  useEffect(() => {
    if (!targetKey || !target) return;
    let live = true;
    schemaService.getTableInfo(connection.id, target.table, target.schema ?? undefined).then(
      (info) => live && setTableInfo({ key: targetKey, info }),
      () => live && setTableInfo(null),
    );
    return () => {
      live = false;
    };
    // The info is fetched again after every run: a save's reload sees a changed table.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connection.id, targetKey, data.executedAt]);
  const info = tableInfo && tableInfo.key === targetKey ? tableInfo.info : null;
  const primaryKey = info?.primaryKey ?? EMPTY_KEY;
  const editsTable =
    !streaming &&
    !!target &&
    !!info &&
    primaryKey.length > 0 &&
    primaryKey.every((k) => columns.some((c) => c.name === k)) &&
    readsTableColumns(columns, info, sqlEngineOf(connection.driver) === 'sqlite');

  const reload = useRef(() => undefined as void);
  reload.current = () => {
    if (shownStatement) rerun(shownStatement);
  };
  // Edits left unsaved on this run's rows when the main area last dropped the tab's view.
  const keptKey = keptEditsKey(data.executedAt);
  const [keptEdits] = useState(() => takeEdits(data.id, keptKey));
  const edits = usePendingEdits({
    connectionId: connection.id,
    tableName: target?.table ?? '',
    schema: target?.schema,
    rows: storedRows,
    columns,
    tableColumns: info?.columns,
    primaryKey,
    onSaveSuccess: () => reload.current(),
    addToQueryLog: log.addToQueryLog,
    setShowQueryLog: log.setShowQueryLog,
    driver: connection.driver,
    initial: keptEdits,
  });
  // A run clears the grid as it begins, and a save that succeeds runs the statement again: rows
  // that are about to go take no edit, which would go with them, nor open an editor, which
  // would close under the user's typing. They take edits again once the new rows are in.
  const replacing = runComing || edits.isSaving;
  const editable = editsTable && !replacing;
  // Text typed into an open editor counts as one more: it is lost with the tab all the same.
  const [typing, setTyping] = useState(false);
  usePendingEditCount(data.id, edits.changeStats.total + (typing ? 1 : 0));
  const leaving = useRef<{ tabId: string; key: string; edits: KeptEdits } | null>(null);
  leaving.current = { tabId: data.id, key: keptKey, edits: { pendingChanges: edits.pendingChanges, newRows: edits.newRows } };
  useEffect(
    () => () => {
      const last = leaving.current;
      if (last) keepEdits(last.tabId, last.key, last.edits);
    },
    [],
  );

  const discard = edits.handleDiscardChanges;
  const reset = useCallback(() => {
    setSorts([]);
    setSelectedCell(null);
    discard();
  }, [discard]);

  const onSort = useCallback(
    (column: string, append: boolean) => {
      discard();
      setSorts((list) => {
        const existing = list.find((s) => s.column === column);
        if (existing) {
          if (existing.direction === 'DESC') return list.filter((s) => s !== existing);
          return list.map((s) => (s === existing ? { ...s, direction: 'DESC' as const } : s));
        }
        const added: SortSpec = { id: createId('sort'), column, direction: 'ASC', enabled: true };
        return append ? [...list, added] : [added];
      });
    },
    [discard],
  );

  const numericColumns = useMemo(() => new Set(columns.filter((c) => classifyColumnType(c.dataType) === 'numeric').map((c) => c.name)), [columns]);
  const order = useMemo(
    () => (streaming || !sorts.some((s) => s.enabled) ? null : sortRowIndices(rows, sorts, numericColumns)),
    [rows, sorts, streaming, numericColumns],
  );
  const orderedRows = useCallback(() => (order ? order.map((i) => rows[i]) : rows), [order, rows]);

  const { addToQueryLog, clearQueryLog, setShowQueryLog } = log;
  /** What the run controller writes into the log: a script clears and shows it, each statement adds a line. */
  const runLog = useMemo(
    () => ({
      clear: clearQueryLog,
      show: () => setShowQueryLog(true),
      add: (entry: RunLogEntry) =>
        addToQueryLog({
          query: entry.query,
          duration: entry.duration,
          rowCount: entry.rowCount,
          rowsAffected: Number(entry.rowsAffected),
          success: entry.success,
          error: entry.error,
          engine: logEngineOf(connection.driver),
        }),
    }),
    [addToQueryLog, clearQueryLog, setShowQueryLog, connection.driver],
  );

  // Mod+C and Mod+D on the selected cell, by the grids' one table (as in the table viewer).
  useGridCellKeys({
    selectedCell,
    valueAt: (rowIndex: number, column: string) =>
      (rowIndex < rows.length ? (edits.pendingChanges.get(rowIndex)?.newRow ?? rows[rowIndex]) : edits.newRows[rowIndex - rows.length])?.[column],
    duplicateRow: editable ? edits.handleDuplicateRow : undefined,
    enabled: resultView === 'table',
  });

  const copy = useCallback(() => {
    copyText(resultToText(columns, orderedRows())).catch(() => notifyError('Copy failed', 'Could not copy to clipboard'));
  }, [columns, orderedRows]);
  const limitReached = view.limitReached;
  const exportCsv = useCallback(() => {
    const shown = orderedRows();
    saveCsv(resultToCsv(columns, shown))
      .then((path) => {
        if (path === null) return;
        const notice = exportNotice(path, shown.length, limitReached ? ROW_CAP : null);
        useNotificationStore.getState().addNotification(notice);
      })
      .catch((e) => notifyError('Export failed', toError(e)));
  }, [columns, orderedRows, limitReached]);

  return {
    data,
    view,
    connection,
    result,
    columns,
    rows,
    order,
    sorts,
    onSort,
    selectedCell,
    setSelectedCell,
    setTyping,
    viewerOpen,
    setViewerOpen,
    viewerWidth,
    setViewerWidth,
    resultView,
    setResultView,
    chart: chartView(),
    log,
    runLog,
    target,
    tableInfo: info,
    editable,
    replacing,
    edits,
    reset,
    copy,
    exportCsv,
    redisCell: redisCell ?? null,
    firstFrame,
  };
}

const EMPTY_KEY: string[] = [];

export type ResultArea = ReturnType<typeof useResultArea>;

const toolButton =
  'flex items-center gap-1 rounded px-2 py-1 text-xs text-text-secondary hover:bg-bg-hover hover:text-text-primary disabled:opacity-40 disabled:hover:bg-transparent';

/** Toolbar items of the result: the Table/Chart switch, the log toggle and the pending edits. */
export function ResultToolbarItems({ area }: { area: ResultArea }) {
  const { edits, log, editable } = area;
  const total = edits.changeStats.total;
  return (
    <>
      {area.chart && (
        <div className="flex rounded border border-border-subtle" role="group" aria-label="Result view">
          <button type="button" aria-pressed={area.resultView === 'table'} className={cn(toolButton, area.resultView === 'table' && 'bg-bg-hover text-text-primary')} onClick={() => area.setResultView('table')}>
            <Table2 className="h-3.5 w-3.5" aria-hidden="true" />
            Table
          </button>
          <button type="button" aria-pressed={area.resultView === 'chart'} className={cn(toolButton, area.resultView === 'chart' && 'bg-bg-hover text-text-primary')} onClick={() => area.setResultView('chart')}>
            <BarChart3 className="h-3.5 w-3.5" aria-hidden="true" />
            Chart
          </button>
        </div>
      )}
      {log.queryLog.length > 0 && (
        <button type="button" title="Toggle Query Log" className={toolButton} onClick={log.toggleQueryLog}>
          <Terminal className="h-3.5 w-3.5" aria-hidden="true" />
          Log
          <span className="rounded-full bg-bg-tertiary px-1.5 text-[10px]">{log.queryLog.length.toLocaleString()}</span>
        </button>
      )}
      {editable && area.resultView === 'table' && (
        <>
          <button type="button" className={toolButton} onClick={edits.handleAddRow}>
            <Plus className="h-3.5 w-3.5" aria-hidden="true" />
            Add Row
          </button>
          {edits.selectedRows.size > 0 && (
            <button type="button" className={toolButton} onClick={edits.handleDeleteSelected}>
              <Trash2 className="h-3.5 w-3.5" aria-hidden="true" />
              Delete ({edits.selectedRows.size.toLocaleString()})
            </button>
          )}
        </>
      )}
      {edits.hasChanges && (
        <>
          <button
            type="button"
            className="flex items-center gap-1 rounded bg-accent-success px-2 py-1 text-xs font-medium text-white disabled:opacity-60"
            onClick={edits.handleSaveChanges}
            disabled={edits.isSaving}
          >
            {edits.isSaving ? <Loader2 className="h-3 w-3 animate-spin" aria-hidden="true" /> : <Save className="h-3 w-3" aria-hidden="true" />}
            Save
          </button>
          <button type="button" className={toolButton} onClick={edits.handleDiscardChanges} disabled={edits.isSaving}>
            <Undo2 className="h-3.5 w-3.5" aria-hidden="true" />
            Discard
          </button>
          <span className="text-xs text-accent-warning" data-testid="pending-count">
            {total.toLocaleString()} {total === 1 ? 'change' : 'changes'}
          </span>
        </>
      )}
    </>
  );
}

/** Status-row actions of a result with rows: Copy, Export CSV and the row-details toggle. */
export function ResultStatusActions({ area }: { area: ResultArea }) {
  if (!area.result || area.firstFrame || area.view.streaming || area.rows.length === 0 || area.data.error) return null;
  return (
    <>
      <button type="button" className={toolButton} onClick={area.copy}>
        <Copy className="h-3.5 w-3.5" aria-hidden="true" />
        Copy
      </button>
      <button type="button" className={toolButton} onClick={area.exportCsv}>
        <Download className="h-3.5 w-3.5" aria-hidden="true" />
        Export CSV
      </button>
      {area.resultView === 'table' && (
        <button type="button" title="Toggle Row Details" aria-label="Toggle Row Details" className={toolButton} onClick={() => area.setViewerOpen((v) => !v)}>
          <PanelRight className="h-3.5 w-3.5" aria-hidden="true" />
        </button>
      )}
    </>
  );
}

function LogLink({ area, label }: { area: ResultArea; label: string }) {
  const { log } = area;
  if (log.showQueryLog || log.queryLog.length === 0) return null;
  return (
    <button type="button" className="text-xs text-accent-primary hover:underline" onClick={() => log.setShowQueryLog(true)}>
      {label}
    </button>
  );
}

function ViewerHandle({ onWidth }: { onWidth(width: number): void }) {
  const start = (e: ReactPointerEvent) => {
    e.preventDefault();
    const move = (ev: PointerEvent) => {
      const width = (window.innerWidth - ev.clientX) / (getUiZoom() || 1);
      if (acceptsViewerWidth(width)) onWidth(width);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
    };
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div
      role="separator"
      aria-label="Resize row details panel"
      aria-orientation="vertical"
      className="w-1 shrink-0 cursor-col-resize bg-border-subtle hover:bg-accent-primary"
      onPointerDown={start}
    />
  );
}

/**
 * The results body, by precedence: chart, failure, row-less success, the grid, a run going on, nothing yet.
 * `box`: the pane's last observed size, which a grid shown without the row details takes as its own.
 */
export function ResultPane({ area, cancelled, box }: { area: ResultArea; cancelled: boolean; box?: () => Box | null }) {
  const { data, view, result, edits } = area;
  const Chart = area.chart;
  if (Chart && area.resultView === 'chart') {
    const rows = area.order ? area.order.map((i) => area.rows[i]) : area.rows;
    return (
      <Suspense
        fallback={
          <div className="flex h-full items-center justify-center">
            <Loader2 className="h-4 w-4 animate-spin text-text-muted" aria-hidden="true" />
          </div>
        }
      >
        <Chart columns={area.columns} rows={rows} hasData={!!result && area.columns.length > 0 && area.rows.length > 0} />
      </Suspense>
    );
  }
  if (data.error) {
    if (cancelled) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-1" data-testid="cancelled-panel">
          <div className="text-sm font-medium text-text-primary">Query Cancelled</div>
          <div className="max-w-prose text-center text-xs text-text-secondary">{cancelledDetail(data.error) ?? 'The query was stopped before it could complete'}</div>
        </div>
      );
    }
    const batch = view.batch;
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-4" data-testid="error-panel">
        <div className="text-sm font-medium text-accent-danger">{batch ? 'Batch Execution Failed' : 'Query Failed'}</div>
        {batch && (
          <div className="text-xs text-text-secondary" data-testid="batch-failure">
            {batch.completedCount} of {batch.totalStatements} succeeded · Failed at statement {batch.failedAtIndex + 1}
          </div>
        )}
        <p className="max-w-[80%] whitespace-pre-wrap font-mono text-xs text-text-primary">{data.error}</p>
        <LogLink area={area} label="See Query Log for details" />
      </div>
    );
  }
  if (result && result.columns.length === 0) {
    const batch = view.batch && view.batch.failedAtIndex === -1 ? view.batch : null;
    const summary = successSummaryFor(result.query, result.affectedRows);
    const affected = result.affectedRows;
    const line = batch
      ? `${batch.totalStatements} statements · ${affected.toLocaleString()} ${affected === 1 || affected === 1n ? 'row' : 'rows'} affected · ${formatDuration(result.executionTimeMs)}`
      : `${summary.rowText} · ${formatDuration(result.executionTimeMs)}`;
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1" data-testid="success-panel">
        <div className="text-sm font-medium text-text-primary">{batch ? 'All Statements Executed Successfully' : summary.title}</div>
        <div className="text-xs text-text-secondary">{line}</div>
        <LogLink area={area} label="View Query Log for details" />
      </div>
    );
  }
  if (result) {
    const showViewer = area.resultView === 'table' && area.rows.length > 0 && !view.streaming && !area.firstFrame;
    return (
      <div className="flex h-full min-h-0">
        <div className="min-w-0 flex-1">
          <DataGrid
            columns={area.columns}
            rows={area.rows}
            rowCount={view.streaming ? view.streamedCount : undefined}
            newRows={edits.newRows}
            sortedIndices={area.order}
            sorts={area.sorts}
            onSort={area.onSort}
            tableInfo={area.tableInfo}
            tableName={area.target?.table}
            schema={area.target?.schema}
            driver={area.connection.driver}
            isEditable={area.editable}
            selectable
            showRowNumbers
            selectedRows={edits.selectedRows}
            onRowsSelect={edits.setSelectedRows}
            selectedCell={area.selectedCell}
            onCellSelect={area.setSelectedCell}
            editingCell={edits.editingCell}
            savingNewRows={edits.savingNewRows}
            onTypingChange={area.setTyping}
            onEditCell={(rowIndex, columnName) => edits.setEditingCell({ rowIndex, columnName })}
            onCellChange={(rowIndex, column, value) => {
              const redis = area.redisCell?.cell;
              if (area.redisCell && redis && redis.dataRowIndex === rowIndex && redis.columnName === column) {
                edits.setEditingCell(null);
                void area.redisCell.commit(value);
                return;
              }
              edits.handleCellChange(rowIndex, column, value);
            }}
            redisStringCell={area.replacing ? null : (area.redisCell?.cell ?? null)}
            onCancelEdit={() => edits.setEditingCell(null)}
            pendingChanges={edits.pendingChanges}
            onDuplicateRow={area.editable ? edits.handleDuplicateRow : undefined}
            initialBox={showViewer ? null : box?.()}
          />
        </div>
        {showViewer && (
          <>
            {area.viewerOpen && <ViewerHandle onWidth={area.setViewerWidth} />}
            <RowViewer
              selectedCell={area.selectedCell}
              rows={area.rows}
              newRows={edits.newRows}
              columns={area.columns}
              tableInfo={area.tableInfo}
              pendingChanges={edits.pendingChanges}
              isCollapsed={!area.viewerOpen}
              onToggle={() => area.setViewerOpen((v) => !v)}
              onCellSelect={area.setSelectedCell}
              width={area.viewerWidth}
            />
          </>
        )}
      </div>
    );
  }
  if (data.isExecuting)
    return (
      <div role="status" className="flex h-full items-center justify-center gap-2 text-xs text-text-muted" data-testid="results-running">
        <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
        {view.progressLabel ?? 'Executing query...'}
      </div>
    );
  return (
    <div className="flex h-full items-center justify-center text-xs text-text-muted" data-testid="results-empty">
      Write a query and press Run or {shortcutLabel('Enter')}
    </div>
  );
}

/** Under the results: the query log while it has entries, and the review of a save. */
export function ResultFooter({ area }: { area: ResultArea }) {
  const { log, edits, connection, data } = area;
  return (
    <>
      {log.queryLog.length > 0 && (
        <QueryLogPanel
          queryLog={log.queryLog}
          showQueryLog={log.showQueryLog}
          queryLogRef={log.queryLogRef}
          onToggle={log.toggleQueryLog}
          onClear={log.clearQueryLog}
          bottomClearance={DOCK_CLEARANCE_PX}
        />
      )}
      {edits.saveAnalysis && (
        <SaveChangesDialog
          isOpen={edits.saveDialogOpen}
          {...edits.saveAnalysis}
          onConfirm={edits.handleSaveConfirm}
          onCancel={edits.handleSaveCancel}
          isSaving={edits.isSaving}
          connectionInfo={{ name: connection.name, database: data.activeDatabase || connection.database, host: connection.host }}
        />
      )}
    </>
  );
}
