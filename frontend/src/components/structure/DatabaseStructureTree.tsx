// The lower part of the sidebar: the active connection's schemas with their tables, views and
// functions, loaded schema by schema into the application store. Also offers the structure
// loader that the sidebar (through its handle) and quick open (through the loader slot) call.

import { Suspense, forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Braces, ChevronDown, ChevronRight, Database, Eye, GitBranch, KeyRound, Loader2, Plus, RefreshCw, Table2 } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { toError, schemaService } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { useCopyPillStore } from '../../stores/copyPillStore';
import { notifyError } from '../../stores/notificationStore';
import { setStructureLoader } from '../../stores/structureLoader';
import { copyText } from '../../sql/copy';
import type { ConnectionInfo, DatabaseObject, SchemaInfo } from '../../types';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuLabel, ContextMenuSeparator, ContextMenuTrigger } from '../ui/ContextMenu';
import { SimpleTooltip } from '../ui/Tooltip';
import { ddlKindOf, isRoutine, qualifiedObjectName, shortRoutineName } from './objectNames';
import { isKeyBrowserConnection, loadConnectionStructure, loadSchemaObjects, refreshConnectionStructure } from './structureLoading';
import { buildStructureRows, structureRowKey, type StructureRow } from './structureRows';
import { structureSlots } from './structureSlots';
import { EmptyTree } from './EmptyTree';

export interface DatabaseStructureTreeHandle {
  loadDatabaseStructure(connectionId?: string): Promise<void>;
}

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <SimpleTooltip content={label} side="bottom">
      <button type="button" aria-label={label} onClick={onClick} className="rounded-md p-1.5 text-text-muted transition-colors hover:bg-bg-tertiary hover:text-text-primary">
        {children}
      </button>
    </SimpleTooltip>
  );
}

function openObject(connectionId: string, object: DatabaseObject, forced: boolean): void {
  const store = useAppStore.getState();
  if (isRoutine(object)) {
    if (!forced) {
      const open = store.tabs.find((t) => t.type === 'query' && t.data.connectionId === connectionId && t.data.title === object.name);
      if (open) {
        if (store.activeTabId !== open.data.id) store.setActiveTab(open.data.id);
        return;
      }
    }
    schemaService
      .getFunctionDDL(connectionId, object.name, object.schema ?? undefined)
      .then((ddl) => useAppStore.getState().openQueryTab(connectionId, object.name, ddl, forced))
      .catch((error) => notifyError('Failed to load function', toError(error)));
    return;
  }
  store.openTableTab(connectionId, object.name, object.schema || 'public', forced);
}

async function copyWithPill(text: string, what: string): Promise<void> {
  try {
    await copyText(text);
    useCopyPillStore.getState().showCopied(`Copied ${what}`);
  } catch {
    useCopyPillStore.getState().showCopyFailed('Could not access clipboard');
  }
}

function ObjectRow({ connectionId, object }: { connectionId: string; object: DatabaseObject }) {
  const [ddlRunning, setDdlRunning] = useState(false);
  const routine = isRoutine(object);
  const tableLike = object.objectType === 'table' || object.objectType === 'view';
  const qualified = qualifiedObjectName(object);
  const kind = ddlKindOf(object);
  const Icon = routine ? Braces : object.objectType === 'view' ? Eye : Table2;
  const tint = routine ? 'text-accent-warning' : object.objectType === 'view' ? 'text-accent-purple' : 'text-accent-info';

  const copyDdl = async () => {
    setDdlRunning(true);
    try {
      const ddl = routine
        ? await schemaService.getFunctionDDL(connectionId, object.name, object.schema ?? undefined)
        : await schemaService.getTableDDL(connectionId, object.name, object.schema ?? undefined);
      await copyText(ddl);
      useCopyPillStore.getState().showCopied(routine ? 'Copied CREATE FUNCTION' : `Copied CREATE ${kind}`);
    } catch (error) {
      useCopyPillStore.getState().showCopyFailed(`DDL failed: ${toError(error).slice(0, 80)}`);
    } finally {
      setDdlRunning(false);
    }
  };

  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <button
          type="button"
          title={object.comment || object.name}
          onClick={() => openObject(connectionId, object, false)}
          className="flex w-full items-center gap-1.5 rounded px-1.5 py-[3px] text-left text-xs text-text-secondary transition-colors hover:bg-bg-tertiary hover:text-text-primary"
          data-testid="tree-object"
        >
          <Icon className={cn('h-3.5 w-3.5 shrink-0', tint)} aria-hidden="true" />
          <span className="truncate">{object.name}</span>
        </button>
      </ContextMenuTrigger>
      <ContextMenuContent className="max-w-[280px]" data-testid="object-menu">
        <ContextMenuLabel className="truncate">{routine ? shortRoutineName(object.name) : object.name}</ContextMenuLabel>
        <ContextMenuItem onSelect={() => openObject(connectionId, object, false)}>{routine ? 'View Definition' : 'Open'}</ContextMenuItem>
        {tableLike && <ContextMenuItem onSelect={() => openObject(connectionId, object, true)}>Open in new tab</ContextMenuItem>}
        <ContextMenuSeparator />
        <ContextMenuItem onSelect={() => void copyWithPill(qualified, 'name')}>Copy name</ContextMenuItem>
        {tableLike && (
          <>
            <ContextMenuItem onSelect={() => void copyWithPill(`SELECT * FROM ${qualified} LIMIT 100;`, 'SELECT query')}>Copy SELECT *</ContextMenuItem>
            <ContextMenuItem onSelect={() => void copyWithPill(`SELECT COUNT(*) FROM ${qualified};`, 'COUNT query')}>Copy COUNT(*)</ContextMenuItem>
          </>
        )}
        <ContextMenuItem disabled={ddlRunning} onSelect={() => void copyDdl()}>
          {ddlRunning && <Loader2 className="h-3 w-3 animate-spin" aria-hidden="true" />}
          Copy CREATE {kind}
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}

function GroupRow({ row, onToggle }: { row: Extract<StructureRow, { kind: 'group' }>; onToggle: () => void }) {
  return (
    <button
      type="button"
      aria-expanded={row.open}
      onClick={onToggle}
      className="flex w-full items-center gap-1 rounded px-1 py-[3px] text-[10px] font-semibold tracking-wider text-text-muted uppercase hover:text-text-secondary"
    >
      {row.open ? <ChevronDown className="h-3 w-3" aria-hidden="true" /> : <ChevronRight className="h-3 w-3" aria-hidden="true" />}
      <span>{row.label}</span>
      <span className="ml-auto font-normal tabular-nums">{row.count.toLocaleString('en-US')}</span>
    </button>
  );
}

function SchemaRow({ row, loading, onToggle }: { row: Extract<StructureRow, { kind: 'schema' }>; loading: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      aria-expanded={row.expanded}
      onClick={onToggle}
      className="flex w-full items-center gap-1.5 rounded-md px-1.5 py-1 text-left text-xs font-medium text-text-primary transition-colors hover:bg-bg-tertiary"
    >
      {loading ? (
        <Loader2 className="h-3.5 w-3.5 animate-spin text-text-muted" aria-hidden="true" />
      ) : row.expanded ? (
        <ChevronDown className="h-3.5 w-3.5 text-text-muted" aria-hidden="true" />
      ) : (
        <ChevronRight className="h-3.5 w-3.5 text-text-muted" aria-hidden="true" />
      )}
      <span className="truncate">{row.name}</span>
      {row.count !== null && (
        <span className="ml-auto rounded bg-bg-tertiary px-1.5 text-[10px] font-normal text-text-muted tabular-nums" data-testid="schema-count">
          {row.count.toLocaleString('en-US')}
        </span>
      )}
    </button>
  );
}

// Rows under an expanded schema carry their own piece of the indent line, so the line stays
// whole however the list is windowed.
function Indented({ inSchema, children }: { inSchema: boolean; children: ReactNode }) {
  return inSchema ? <div className="ml-[13px] border-l border-border-muted pl-1.5">{children}</div> : <>{children}</>;
}

const ROW_HEIGHT: Record<StructureRow['kind'], number> = { schema: 26, group: 21, object: 22 };

/**
 * The schemas and their objects as one windowed list inside the tree's scroll area: only the
 * rows in view (and a few around them) are drawn, so a schema of thousands of tables expands
 * at once.
 */
function SchemaList({ connectionId, schemas, objects, scroller }: { connectionId: string; schemas: SchemaInfo[]; objects: DatabaseObject[]; scroller: RefObject<HTMLDivElement | null> }) {
  const expandedSchemas = useAppStore((s) => s.expandedSchemas);
  const loadedSchemas = useAppStore((s) => s.loadedSchemas);
  const [groupOpen, setGroupOpen] = useState<ReadonlyMap<string, boolean>>(() => new Map());
  const [loadingSchemas, setLoadingSchemas] = useState<ReadonlySet<string>>(() => new Set());
  const rows = useMemo(
    () => buildStructureRows({ schemas, objects, expandedSchemas, loadedSchemas, groupOpen }),
    [schemas, objects, expandedSchemas, loadedSchemas, groupOpen],
  );

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => ROW_HEIGHT[rows[i].kind],
    getItemKey: (i) => structureRowKey(rows[i]),
    overscan: 12,
  });

  const toggleSchema = async (name: string) => {
    const store = useAppStore.getState();
    const needsLoad = !store.expandedSchemas.has(name) && !store.loadedSchemas.has(name);
    store.toggleSchema(name);
    if (!needsLoad) return;
    setLoadingSchemas((s) => new Set(s).add(name));
    await loadSchemaObjects(connectionId, name);
    setLoadingSchemas((s) => {
      const next = new Set(s);
      next.delete(name);
      return next;
    });
  };

  const toggleGroup = (row: Extract<StructureRow, { kind: 'group' }>) => setGroupOpen((m) => new Map(m).set(row.key, !row.open));

  const renderRow = (row: StructureRow) => {
    switch (row.kind) {
      case 'schema':
        return <SchemaRow row={row} loading={loadingSchemas.has(row.name)} onToggle={() => void toggleSchema(row.name)} />;
      case 'group':
        return (
          <Indented inSchema={row.inSchema}>
            <GroupRow row={row} onToggle={() => toggleGroup(row)} />
          </Indented>
        );
      default:
        return (
          <Indented inSchema={row.inSchema}>
            <div className="pl-2">
              <ObjectRow connectionId={connectionId} object={row.object} />
            </div>
          </Indented>
        );
    }
  };

  return (
    <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }} data-testid="structure-rows" data-row-count={rows.length}>
      {virtualizer.getVirtualItems().map((item) => {
        const row = rows[item.index];
        return (
          <div
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            className="absolute inset-x-0"
            style={{ transform: `translateY(${item.start}px)` }}
            {...(row.kind === 'schema' ? { 'data-testid': 'schema-node', 'data-schema': row.name } : {})}
          >
            {renderRow(row)}
          </div>
        );
      })}
    </div>
  );
}

const TreeLoading = () => (
  <div className="flex justify-center py-6" data-testid="tree-loading">
    <Loader2 className="h-4 w-4 animate-spin text-text-muted" aria-label="Loading structure" />
  </div>
);

function SlotPlaceholder({ text }: { text: string }) {
  return <div className="px-3 py-6 text-center text-[11px] text-text-muted">{text}</div>;
}

function TreeBody({ connection, loading, onRefresh, scroller }: { connection: ConnectionInfo; loading: boolean; onRefresh: () => void; scroller: RefObject<HTMLDivElement | null> }) {
  const schemas = useAppStore((s) => s.schemas);
  const objects = useAppStore((s) => s.databaseObjects);
  const [refreshCounter, setRefreshCounter] = useState(0);
  if (loading) return <TreeLoading />;
  if (isKeyBrowserConnection(connection)) {
    const KeyBrowser = structureSlots.keyBrowser;
    return KeyBrowser ? (
      <Suspense fallback={<TreeLoading />}>
        <KeyBrowser connectionId={connection.id} schemas={schemas} refreshCounter={refreshCounter} onNewKey={() => setRefreshCounter((n) => n + 1)} />
      </Suspense>
    ) : (
      <SlotPlaceholder text="Key browser is not available yet in this build" />
    );
  }
  if (connection.driver === 'mongodb') {
    const MongoTree = structureSlots.mongoTree;
    return MongoTree ? (
      <Suspense fallback={<TreeLoading />}>
        <MongoTree connectionId={connection.id} schemas={schemas} onRefresh={onRefresh} />
      </Suspense>
    ) : (
      <SlotPlaceholder text="MongoDB tree is not available yet in this build" />
    );
  }
  if (schemas.length === 0 && objects.length === 0) return <SlotPlaceholder text="No tables found" />;
  return <SchemaList connectionId={connection.id} schemas={schemas} objects={objects} scroller={scroller} />;
}

export const DatabaseStructureTree = forwardRef<DatabaseStructureTreeHandle>(function DatabaseStructureTree(_props, ref) {
  const activeConnectionId = useAppStore((s) => s.activeConnectionId);
  const connection = useAppStore((s) => s.connections.find((c) => c.id === s.activeConnectionId) ?? null);
  const hasConnections = useAppStore((s) => s.connections.length > 0);
  const schemas = useAppStore((s) => s.schemas);
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const running = useRef(0);
  const scroller = useRef<HTMLDivElement>(null);

  const track = useCallback(async (connectionId: string, work: (id: string) => Promise<unknown>) => {
    running.current += 1;
    setLoadingId(connectionId);
    try {
      await work(connectionId);
    } finally {
      running.current -= 1;
      // Drawn now, with the structure the load just filed: left to React's own schedule, the
      // spinner would stay up for another task, which the page may run only after a frame.
      if (running.current === 0) flushSync(() => setLoadingId(null));
    }
  }, []);

  const loadDatabaseStructure = useCallback(
    async (connectionId?: string) => {
      const id = connectionId ?? useAppStore.getState().activeConnectionId;
      if (!id) return;
      await track(id, loadConnectionStructure);
    },
    [track],
  );

  useImperativeHandle(ref, () => ({ loadDatabaseStructure }), [loadDatabaseStructure]);

  useEffect(() => {
    setStructureLoader(loadDatabaseStructure);
    const initial = useAppStore.getState();
    if (initial.activeConnectionId && initial.schemas.length === 0) void loadDatabaseStructure(initial.activeConnectionId);
    return () => setStructureLoader(null);
  }, [loadDatabaseStructure]);

  if (!connection || !connection.isConnected) return <EmptyTree hasConnections={hasConnections} />;

  const keyBrowser = isKeyBrowserConnection(connection);
  const mongo = connection.driver === 'mongodb';
  const loading = loadingId === activeConnectionId;
  const refresh = () => void track(connection.id, refreshConnectionStructure);
  const erSchema = schemas.find((s) => s.name === 'public')?.name ?? schemas[0]?.name ?? 'public';
  const queryLabel = keyBrowser ? 'New Command' : mongo ? 'New Query (MQL)' : 'New Query';
  const title = keyBrowser ? `db${connection.database}` : connection.database;

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="structure-tree">
      <div className="flex h-10 shrink-0 items-center gap-1.5 border-b border-border-muted px-3">
        {keyBrowser ? (
          <KeyRound className="h-3.5 w-3.5 shrink-0" style={{ color: '#DC382D' }} aria-hidden="true" />
        ) : (
          <Database className={cn('h-3.5 w-3.5 shrink-0', !mongo && 'text-accent-primary')} style={mongo ? { color: '#47A248' } : undefined} aria-hidden="true" />
        )}
        <span className="min-w-0 flex-1 truncate text-xs font-semibold text-text-primary" title={title}>
          {title}
        </span>
        <ContextMenu>
          <ContextMenuTrigger asChild>
            <span>
              <HeaderButton label={queryLabel} onClick={() => useAppStore.getState().openQueryTab(connection.id)}>
                <Plus className="h-3.5 w-3.5" />
              </HeaderButton>
            </span>
          </ContextMenuTrigger>
          <ContextMenuContent>
            <ContextMenuItem onSelect={() => useAppStore.getState().openQueryTab(connection.id)}>{queryLabel}</ContextMenuItem>
            <ContextMenuItem onSelect={() => useAppStore.getState().openQueryTab(connection.id, undefined, undefined, true)}>New Tab</ContextMenuItem>
          </ContextMenuContent>
        </ContextMenu>
        {connection.capabilities?.hasErDiagram && (
          <HeaderButton label="ER Diagram" onClick={() => useAppStore.getState().openDiagramTab(connection.id, erSchema)}>
            <GitBranch className="h-3.5 w-3.5" />
          </HeaderButton>
        )}
        <HeaderButton label="Refresh" onClick={refresh}>
          <RefreshCw className={cn('h-3.5 w-3.5', loading && 'animate-spin')} />
        </HeaderButton>
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto px-2 py-1.5" data-testid="structure-scroller">
        <TreeBody connection={connection} loading={loading} onRefresh={refresh} scroller={scroller} />
      </div>
    </div>
  );
});
