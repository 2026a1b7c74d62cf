// Test-only host of the result views, built apart from the product (vite.config.ts here) and
// served by the browser tests over the real `zentrova --serve` origin. It mounts the views the
// way the query editor does: run a statement, detect its table, bind the pending edits, and
// offer Copy and Export CSV. `window.harness` lets a test connect and choose the statement.

import '../../src/styles/fonts.css';
import '../../src/styles/index.css';

import { useCallback, useEffect, useMemo, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { connectionService, queryService, schemaService, toError } from '../../src/services';
import { copyText, detectEditableTable } from '../../src/sql';
import { ToastStack } from '../../src/components/notifications/ToastStack';
import {
  DataGrid,
  QueryLogPanel,
  RowViewer,
  SaveChangesDialog,
  downloadCsv,
  resultToCsv,
  resultToText,
  usePendingEdits,
  useQueryLog,
  type CellRef,
} from '../../src/components/results';
import type { ConnectionConfig, QueryResult, TableInfo } from '../../src/types';

interface View {
  connectionId: string;
  sql: string;
  connectionName?: string;
}

declare global {
  interface Window {
    harness: {
      connect(config: ConnectionConfig): Promise<string>;
      execute(connectionId: string, sql: string): Promise<QueryResult>;
      show(view: View): void;
      tableInfo(connectionId: string, table: string, schema?: string): Promise<TableInfo>;
    };
  }
}

let setView: (v: View) => void = () => undefined;

function ResultsHost({ connectionId, sql, connectionName }: View) {
  const [result, setResult] = useState<QueryResult | null>(null);
  const [tableInfo, setTableInfo] = useState<TableInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selectedCell, setSelectedCell] = useState<CellRef | null>(null);
  const [viewerOpen, setViewerOpen] = useState(true);
  const target = useMemo(() => detectEditableTable(sql), [sql]);
  const log = useQueryLog({ initiallyVisible: false });

  const load = useCallback(async () => {
    try {
      const r = await queryService.execute(connectionId, sql, true);
      setResult(r);
      setError(null);
      if (target) setTableInfo(await schemaService.getTableInfo(connectionId, target.table, target.schema).catch(() => null));
    } catch (e) {
      setError(toError(e));
    }
  }, [connectionId, sql, target]);
  useEffect(() => void load(), [load]);

  const columns = result?.columns ?? [];
  const rows = result?.rows ?? [];
  const key = tableInfo?.primaryKey ?? [];
  const editable = key.length > 0 && key.every((k) => columns.some((c) => c.name === k));
  const edits = usePendingEdits({
    connectionId,
    tableName: target?.table ?? '',
    schema: target?.schema,
    rows,
    columns,
    tableColumns: tableInfo?.columns,
    primaryKey: key,
    onSaveSuccess: () => void load(),
    addToQueryLog: log.addToQueryLog,
    setShowQueryLog: log.setShowQueryLog,
  });
  const button = 'rounded-md border border-border-default bg-bg-tertiary px-2.5 py-1 text-xs text-text-primary hover:bg-bg-hover disabled:opacity-40';

  return (
    <div className="flex h-screen flex-col bg-bg-primary text-text-primary">
      <div className="flex items-center gap-2 border-b border-border-default bg-bg-secondary px-3 py-2">
        <span className="font-mono text-xs text-text-muted">{sql}</span>
        <span className="ml-auto flex gap-1.5">
          {editable && (
            <>
              <button className={button} onClick={edits.handleAddRow}>
                Add Row
              </button>
              <button className={button} disabled={edits.selectedRows.size === 0} onClick={edits.handleDeleteSelected}>
                Delete
              </button>
              <button className={button} disabled={!edits.hasChanges} onClick={edits.handleDiscardChanges}>
                Discard
              </button>
              <button className={button} disabled={!edits.hasChanges || edits.isSaving} onClick={edits.handleSaveChanges}>
                {edits.isSaving ? 'Saving...' : `Save (${edits.changeStats.total})`}
              </button>
            </>
          )}
          <button className={button} onClick={() => void copyText(resultToText(columns, rows))}>
            Copy
          </button>
          <button className={button} onClick={() => downloadCsv(resultToCsv(columns, rows))}>
            Export CSV
          </button>
        </span>
      </div>
      {error && <div className="bg-accent-danger-muted px-3 py-2 text-xs text-accent-danger">{error}</div>}
      <div className="flex min-h-0 flex-1">
        <div className="min-w-0 flex-1">
          {result && (
            <DataGrid
              columns={columns}
              rows={rows}
              newRows={edits.newRows}
              tableInfo={tableInfo}
              tableName={target?.table}
              schema={target?.schema}
              isEditable={editable}
              showRowNumbers
              selectedRows={edits.selectedRows}
              onRowsSelect={edits.setSelectedRows}
              selectedCell={selectedCell}
              onCellSelect={setSelectedCell}
              editingCell={edits.editingCell}
              onEditCell={(rowIndex, columnName) => edits.setEditingCell({ rowIndex, columnName })}
              onCellChange={edits.handleCellChange}
              onCancelEdit={() => edits.setEditingCell(null)}
              pendingChanges={edits.pendingChanges}
              onDuplicateRow={editable ? edits.handleDuplicateRow : undefined}
            />
          )}
        </div>
        <RowViewer
          selectedCell={selectedCell}
          rows={rows}
          newRows={edits.newRows}
          columns={columns}
          tableInfo={tableInfo}
          pendingChanges={edits.pendingChanges}
          isCollapsed={!viewerOpen}
          onToggle={() => setViewerOpen((v) => !v)}
          onCellSelect={setSelectedCell}
          width={320}
        />
      </div>
      <QueryLogPanel queryLog={log.queryLog} showQueryLog={log.showQueryLog} queryLogRef={log.queryLogRef} onToggle={log.toggleQueryLog} onClear={log.clearQueryLog} />
      {edits.saveAnalysis && (
        <SaveChangesDialog
          isOpen={edits.saveDialogOpen}
          {...edits.saveAnalysis}
          onConfirm={edits.handleSaveConfirm}
          onCancel={edits.handleSaveCancel}
          isSaving={edits.isSaving}
          connectionInfo={connectionName ? { name: connectionName, database: 'zt_results', host: '127.0.0.1' } : undefined}
        />
      )}
    </div>
  );
}

function Harness() {
  const [view, set] = useState<View | null>(null);
  setView = set;
  return (
    <>
      {view ? <ResultsHost key={`${view.connectionId}:${view.sql}`} {...view} /> : <div data-testid="harness-ready">ready</div>}
      <ToastStack />
    </>
  );
}

window.harness = {
  async connect(config) {
    const info = await connectionService.create(config);
    await connectionService.connect(info.id, config.password);
    return info.id;
  },
  execute: (connectionId, sql) => queryService.execute(connectionId, sql, true),
  show: (view) => setView(view),
  tableInfo: (connectionId, table, schema) => schemaService.getTableInfo(connectionId, table, schema),
};

createRoot(document.getElementById('root')!).render(<Harness />);
