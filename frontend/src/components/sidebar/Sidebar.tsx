// The left column: saved connections (ungrouped first, then folders) in a virtualised list with
// drag and drop, the structure tree of the active connection below, and the header with the
// folder, connection, settings and collapse buttons.

import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import {
  closestCenter,
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { useVirtualizer } from '@tanstack/react-virtual';
import { FolderPlus, PanelLeftClose, PanelLeftOpen, Plus, Settings } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { isolatedName } from '../../lib/isolatedName';
import { logger } from '../../lib/logger';
import { shortcutLabel } from '../../lib/platform';
import { connectionService, folderService, toError } from '../../services';
import type { DockerEnvironment } from '../../services/dockerService';
import { useAppStore } from '../../stores/appStore';
import { deletedMeanwhile, deletedWhileConnecting } from '../../stores/deletedWhileConnecting';
import { useDockerStore } from '../../stores/dockerStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { useUpdaterStore } from '../../stores/updaterStore';
import type { ConnectionInfo, FolderInfo } from '../../types';
import { DatabaseStructureTree, type DatabaseStructureTreeHandle } from '../structure/DatabaseStructureTree';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from '../ui/ContextMenu';
import { DbIcon } from '../ui/DbIcon';
import { SimpleTooltip } from '../ui/Tooltip';
import { classifySidebarConnectFailure } from './connectFailure';
import { ConnectionDragPreview, ConnectionRow, type ConnectionRowActions } from './ConnectionRow';
import { highlightTarget, parseDragId, planDrop, UNGROUPED_ZONE_ID } from './dropRules';
import { FolderDragPreview, FolderRow, type FolderRowActions } from './FolderRow';
import { runDrop } from './runDrop';
import { FolderNameDialog, PasswordPrompt } from './SidebarDialogs';
import { buildSidebarRows, sortableIds, type SidebarRow } from './sidebarRows';
import { askBeforeDiscarding } from '../../stores/tabClosing';

// Opened from its button only: its code is not part of the first screen.
const SettingsDialog = lazy(() => import('../settings/SettingsDialog').then((m) => ({ default: m.SettingsDialog })));

// One object for the life of the page: a new one on every render restarts the drop animation.
const DROP_ANIMATION = { duration: 150 };

const ROW_HEIGHT: Record<SidebarRow['kind'], number> = { connection: 44, folder: 32, 'remove-strip': 36, 'drop-strip': 30, 'empty-folder': 28 };

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <SimpleTooltip content={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className="relative rounded-md p-1.5 text-text-muted transition-colors hover:bg-bg-tertiary hover:text-text-primary"
      >
        {children}
      </button>
    </SimpleTooltip>
  );
}

function DropStrip({ id, text, style, className }: { id?: string; text: string; style?: React.CSSProperties; className?: string }) {
  const droppable = useDroppable({ id: id ?? `strip-${text}`, disabled: !id });
  return (
    <div ref={id ? droppable.setNodeRef : undefined} style={style} className="px-2 py-[3px]">
      <div
        className={cn(
          'flex h-full items-center justify-center rounded-md border border-dashed text-[11px]',
          droppable.isOver ? 'border-accent-primary bg-accent-primary-muted text-accent-primary' : 'border-border-default text-text-muted',
          className,
        )}
      >
        {text}
      </div>
    </div>
  );
}

/** The ungrouped list is itself a drop target, drawn behind its rows and tinted while targeted. */
function UngroupedZone({ height, highlighted }: { height: number; highlighted: boolean }) {
  const { setNodeRef } = useDroppable({ id: UNGROUPED_ZONE_ID });
  return (
    <div
      ref={setNodeRef}
      data-testid="ungrouped-drop-zone"
      className={cn('absolute inset-x-1 top-0 rounded-md transition-colors', highlighted && 'bg-accent-primary-muted ring-1 ring-accent-primary/40')}
      style={{ height }}
    />
  );
}

/**
 * Pointer drags take the row under the pointer (a row before the zone behind it); keyboard drags
 * take the nearest row. The zone behind the ungrouped rows is left out of the nearest-row search
 * (its rows stand for it); the "Remove from folder" strip, shown when no row is ungrouped, is not.
 */
function sidebarCollision(zoneBehindRows: boolean): CollisionDetection {
  return (args) => {
    const hits = pointerWithin(args);
    if (hits.length > 0) return [hits.find((h) => h.id !== UNGROUPED_ZONE_ID) ?? hits[0]];
    if (args.pointerCoordinates) return [];
    const rows = zoneBehindRows ? args.droppableContainers.filter((c) => c.id !== UNGROUPED_ZONE_ID) : args.droppableContainers;
    return closestCenter({ ...args, droppableContainers: rows });
  };
}

interface PromptState {
  connection: ConnectionInfo;
  /** Why the server refused the connection, as it said it. */
  reason: string;
}
interface FolderDialogState {
  mode: 'create' | 'rename';
  folder: FolderInfo | null;
}

export function Sidebar() {
  const collapsed = useAppStore((s) => s.isSidebarCollapsed);
  const connections = useAppStore((s) => s.connections);
  const folders = useAppStore((s) => s.folders);
  const activeConnectionId = useAppStore((s) => s.activeConnectionId);
  const environments = useDockerStore((s) => s.environments);
  const hasUpdate = useUpdaterStore((s) => s.updateAvailable !== null);

  const [loadState, setLoadState] = useState<'loading' | 'ready' | 'failed'>('loading');
  const [connectingId, setConnectingId] = useState<string | null>(null);
  const [prompt, setPrompt] = useState<PromptState | null>(null);
  const [folderDialog, setFolderDialog] = useState<FolderDialogState | null>(null);
  const [deleteConnection, setDeleteConnection] = useState<{ connection: ConnectionInfo; isDeleting: boolean } | null>(null);
  const [deleteFolder, setDeleteFolder] = useState<{ folder: FolderInfo; isDeleting: boolean } | null>(null);
  const [dragId, setDragId] = useState<string | null>(null);
  const [overId, setOverId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const tree = useRef<DatabaseStructureTreeHandle>(null);
  const scroller = useRef<HTMLDivElement>(null);

  // -- mount ---------------------------------------------------------------------------------
  useEffect(() => {
    let cancelled = false;
    Promise.all([connectionService.getAll(), folderService.getAll()])
      .then(([list, folderList]) => {
        if (cancelled) return;
        useAppStore.getState().setConnections(list);
        useAppStore.getState().setFolders(folderList);
        setLoadState('ready');
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        setLoadState('failed');
        notifyError('Failed to load connections', toError(error));
      });
    const docker = useDockerStore.getState();
    void docker.checkDocker().then(() => docker.loadEnvironments());
    return () => {
      cancelled = true;
    };
  }, []);

  const environmentByConnection = useMemo(() => {
    const map = new Map<string, DockerEnvironment>();
    for (const env of environments) if (env.connectionId) map.set(env.connectionId, env);
    return map;
  }, [environments]);

  // -- connection actions --------------------------------------------------------------------
  const reloadConnections = useCallback(async () => {
    useAppStore.getState().setConnections(await connectionService.getAll());
  }, []);

  const connect = useCallback(async (connection: ConnectionInfo, password?: string) => {
    setConnectingId(connection.id);
    try {
      const info = await connectionService.connect(connection.id, password);
      if (deletedWhileConnecting(connection.id)) return;
      const store = useAppStore.getState();
      store.updateConnection(info);
      store.setActiveConnection(info.id);
      void tree.current?.loadDatabaseStructure(info.id);
      notifySuccess(`Connected to ${info.name}`);
    } catch (error) {
      // Deleted meanwhile: a password asked for it would be sent to an id that no longer
      // exists, and the back end fails a connect it finished after the delete.
      if (deletedMeanwhile(connection.id)) return;
      const failure = classifySidebarConnectFailure(toError(error), connection.name);
      if (failure.kind === 'password') setPrompt({ connection, reason: failure.reason });
      else notifyError(failure.notice.title, failure.notice.message, failure.notice.hint);
    } finally {
      setConnectingId(null);
    }
  }, []);

  const rowActions = useMemo<ConnectionRowActions>(
    () => ({
      onActivate: (connection) => {
        if (!connection.isConnected) {
          void connect(connection);
          return;
        }
        const store = useAppStore.getState();
        if (store.activeConnectionId === connection.id) return;
        const cached = store.connectionCache.has(connection.id);
        store.setActiveConnection(connection.id);
        if (!cached) void tree.current?.loadDatabaseStructure(connection.id);
      },
      onConnect: (connection) => void connect(connection),
      onDisconnect: async (connection) => {
        try {
          await connectionService.disconnect(connection.id);
          await reloadConnections();
          const store = useAppStore.getState();
          if (store.activeConnectionId === connection.id) {
            store.setActiveConnection(null);
            store.setSchemas([]);
            store.setDatabaseObjects([]);
          }
        } catch (error) {
          logger.warn('Failed to disconnect', error);
        }
      },
      onEdit: (connection) => useAppStore.getState().setConnectionDialogOpen(true, connection),
      onDelete: (connection) => {
        // Its tabs close with it: unsaved edits in them go only when the user says so.
        const tabs = useAppStore.getState().tabs.filter((t) => t.data.connectionId === connection.id).map((t) => t.data.id);
        askBeforeDiscarding(tabs, { action: 'Deleting the connection', confirmLabel: 'Discard and Continue', proceed: () => setDeleteConnection({ connection, isDeleting: false }) });
      },
      onStartContainer: (env) => void useDockerStore.getState().startEnvironment(env.id).catch((e) => logger.warn('Start container failed', e)),
      onStopContainer: (env) => void useDockerStore.getState().stopEnvironment(env.id).catch((e) => logger.warn('Stop container failed', e)),
    }),
    [connect, reloadConnections],
  );

  const folderActions = useMemo<FolderRowActions>(
    () => ({
      onToggle: async (folder) => {
        try {
          // The store flips its own state, which another page may have flipped since this
          // one read it: show what it now holds rather than flipping the page's copy.
          const collapsed = await folderService.toggle(folder.id);
          const store = useAppStore.getState();
          const current = store.folders.find((f) => f.id === folder.id);
          if (current && current.isCollapsed !== collapsed) store.toggleFolderCollapsed(folder.id);
        } catch (error) {
          logger.warn('Failed to toggle folder', error);
        }
      },
      onRename: (folder) => setFolderDialog({ mode: 'rename', folder }),
      onDelete: (folder) => setDeleteFolder({ folder, isDeleting: false }),
    }),
    [],
  );

  const submitFolderName = async (name: string): Promise<boolean> => {
    if (!folderDialog) return false;
    const store = useAppStore.getState();
    try {
      if (folderDialog.mode === 'create') {
        const folder = await folderService.create({ name });
        store.addFolder({ id: folder.id, name: folder.name, color: folder.color, sortOrder: folder.sortOrder, isCollapsed: folder.isCollapsed, connectionCount: 0 });
      } else if (folderDialog.folder) {
        await folderService.update(folderDialog.folder.id, { name });
        const current = store.folders.find((f) => f.id === folderDialog.folder?.id);
        if (current) store.updateFolder({ ...current, name });
      }
      return true;
    } catch (error) {
      notifyError(folderDialog.mode === 'create' ? 'Failed to create folder' : 'Failed to rename folder', toError(error));
      return false;
    }
  };

  // -- drag and drop -------------------------------------------------------------------------
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const dragged = parseDragId(dragId);
  const target = highlightTarget(dragId, overId, connections);
  const targetRef = parseDragId(target);
  const targetFolderId = dragged?.type === 'connection' && targetRef?.type === 'folder' ? targetRef.id : null;

  const rows = useMemo(
    () => buildSidebarRows({ connections, folders, draggingConnection: dragged?.type === 'connection', targetFolderId }),
    [connections, folders, dragged?.type, targetFolderId],
  );
  const ids = useMemo(() => sortableIds(rows), [rows]);
  const ungroupedCount = rows.filter((r) => r.kind === 'connection' && !r.inFolder).length;
  const collision = useMemo(() => sidebarCollision(ungroupedCount > 0), [ungroupedCount]);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => ROW_HEIGHT[rows[i].kind],
    overscan: 8,
  });
  useEffect(() => virtualizer.measure(), [rows, virtualizer]);

  const onDragStart = (event: DragStartEvent) => setDragId(String(event.active.id));
  const onDragOver = (event: DragOverEvent) => setOverId(event.over ? String(event.over.id) : null);
  const onDragEnd = (event: DragEndEvent) => {
    const over = event.over ? String(event.over.id) : null;
    const plan = planDrop(String(event.active.id), over, useAppStore.getState().connections, useAppStore.getState().folders);
    setDragId(null);
    setOverId(null);
    if (plan) void runDrop(plan);
  };
  const onDragCancel = () => {
    setDragId(null);
    setOverId(null);
  };

  // -- render --------------------------------------------------------------------------------
  const newConnection = () => useAppStore.getState().setConnectionDialogOpen(true);
  const newFolder = () => setFolderDialog({ mode: 'create', folder: null });
  const settingsLabel = hasUpdate ? 'Settings — update available' : 'Settings';
  const sidebarKey = shortcutLabel('b');

  const renderRow = (row: SidebarRow, style: React.CSSProperties) => {
    switch (row.kind) {
      case 'connection':
        return (
          <ConnectionRow
            connection={row.connection}
            inFolder={row.inFolder}
            isActive={row.connection.id === activeConnectionId}
            isConnecting={row.connection.id === connectingId}
            environment={environmentByConnection.get(row.connection.id)}
            actions={rowActions}
            height={style.height as number}
          />
        );
      case 'folder':
        return <FolderRow folder={row.folder} connections={row.connections} isTarget={targetFolderId === row.folder.id} actions={folderActions} height={style.height as number} />;
      case 'remove-strip':
        return <DropStrip id={UNGROUPED_ZONE_ID} text="Remove from folder" style={style} />;
      case 'drop-strip':
        return <DropStrip text="Drop here" style={style} className="border-accent-primary/60 text-accent-primary" />;
      case 'empty-folder':
        return (
          <div style={style} className="flex items-center pl-9 text-[11px] text-text-muted italic">
            Drag connections here
          </div>
        );
    }
  };

  const rowKey = (row: SidebarRow): string => {
    switch (row.kind) {
      case 'connection':
        return `conn-${row.connection.id}`;
      case 'folder':
        return `folder-${row.folder.id}`;
      case 'remove-strip':
        return 'remove-strip';
      default:
        return `${row.kind}-${row.folderId}`;
    }
  };

  const draggedConnection = dragged?.type === 'connection' ? connections.find((c) => c.id === dragged.id) : undefined;
  const draggedFolder = dragged?.type === 'folder' ? folders.find((f) => f.id === dragged.id) : undefined;
  const empty = connections.length === 0 && folders.length === 0;

  const folderToDelete = deleteFolder?.folder;
  const folderCount = folderToDelete ? connections.filter((c) => c.folderId === folderToDelete.id).length : 0;

  return (
    <aside
      data-testid="sidebar"
      className={cn('flex h-full shrink-0 flex-col overflow-hidden border-r border-border-default bg-bg-secondary transition-[width] duration-200', collapsed ? 'w-10' : 'w-[260px]')}
    >
      {collapsed ? (
        <div className="flex h-10 items-center justify-center">
          <HeaderButton label={`Expand sidebar (${sidebarKey})`} onClick={() => useAppStore.getState().toggleSidebar()}>
            <PanelLeftOpen className="h-4 w-4" />
          </HeaderButton>
        </div>
      ) : (
        <>
          <div className="flex h-10 shrink-0 items-center gap-0.5 border-b border-border-muted px-3">
            <span className="flex-1 text-xs font-semibold tracking-wide text-text-secondary">Connections</span>
            <HeaderButton label="New Folder" onClick={newFolder}>
              <FolderPlus className="h-4 w-4" />
            </HeaderButton>
            <HeaderButton label="New Connection" onClick={newConnection}>
              <Plus className="h-4 w-4" />
            </HeaderButton>
            <div className="mx-1 h-4 w-px bg-border-default" />
            <HeaderButton label={settingsLabel} onClick={() => setSettingsOpen(true)}>
              <Settings className="h-4 w-4" />
              {hasUpdate && <span className="absolute top-1 right-1 h-1.5 w-1.5 rounded-full bg-accent-success animate-pulse" data-testid="update-dot" />}
            </HeaderButton>
            <HeaderButton label={`Collapse sidebar (${sidebarKey})`} onClick={() => useAppStore.getState().toggleSidebar()}>
              <PanelLeftClose className="h-4 w-4" />
            </HeaderButton>
          </div>
          <ContextMenu>
            <ContextMenuTrigger asChild>
              <div ref={scroller} className={cn('shrink-0 overflow-y-auto py-1.5', empty ? 'min-h-[120px]' : 'max-h-[45%]')} data-testid="connection-list">
                {empty ? (
                  loadState === 'failed' ? (
                    <div className="flex flex-col items-center gap-1 px-4 py-8 text-center text-xs text-text-muted" data-testid="load-failed">
                      <span className="font-medium text-accent-danger">Failed to load connections</span>
                    </div>
                  ) : loadState === 'ready' ? (
                    <div className="flex flex-col items-center gap-2 py-8 text-xs text-text-muted">
                      <span>No connections</span>
                      <button type="button" onClick={newConnection} className="rounded-md px-2 py-1 font-medium text-accent-primary hover:bg-accent-primary-muted">
                        Add Connection
                      </button>
                    </div>
                  ) : null
                ) : (
                  <DndContext sensors={sensors} collisionDetection={collision} onDragStart={onDragStart} onDragOver={onDragOver} onDragEnd={onDragEnd} onDragCancel={onDragCancel}>
                    <SortableContext items={ids} strategy={verticalListSortingStrategy}>
                      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
                        {ungroupedCount > 0 && <UngroupedZone height={ungroupedCount * ROW_HEIGHT.connection} highlighted={target === UNGROUPED_ZONE_ID && !!dragged} />}
                        {virtualizer.getVirtualItems().map((item) => {
                          const row = rows[item.index];
                          return (
                            <div key={rowKey(row)} className="absolute inset-x-0" style={{ top: item.start, height: item.size }}>
                              {renderRow(row, { height: item.size })}
                            </div>
                          );
                        })}
                      </div>
                    </SortableContext>
                    {createPortal(
                      <DragOverlay dropAnimation={DROP_ANIMATION}>
                        {draggedConnection ? (
                          <ConnectionDragPreview connection={draggedConnection} />
                        ) : draggedFolder ? (
                          <FolderDragPreview folder={draggedFolder} count={connections.filter((c) => c.folderId === draggedFolder.id).length} />
                        ) : null}
                      </DragOverlay>,
                      document.body,
                    )}
                  </DndContext>
                )}
              </div>
            </ContextMenuTrigger>
            <ContextMenuContent data-testid="sidebar-context-menu">
              <ContextMenuItem onSelect={newFolder}>New Folder</ContextMenuItem>
              <ContextMenuItem onSelect={newConnection}>New Connection</ContextMenuItem>
            </ContextMenuContent>
          </ContextMenu>
          <div className="flex min-h-0 flex-1 flex-col border-t border-border-muted">
            <DatabaseStructureTree ref={tree} />
          </div>
        </>
      )}

      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
      <FolderNameDialog
        isOpen={folderDialog !== null}
        mode={folderDialog?.mode ?? 'create'}
        initialName={folderDialog?.folder?.name ?? ''}
        onSubmit={submitFolderName}
        onClose={() => setFolderDialog(null)}
      />
      <PasswordPrompt
        isOpen={prompt !== null}
        connectionName={prompt?.connection.name ?? ''}
        reason={prompt?.reason ?? ''}
        onClose={() => setPrompt(null)}
        onSubmit={(password) => {
          const connection = prompt?.connection;
          setPrompt(null);
          if (connection) void connect(connection, password);
        }}
      />
      <ConfirmDialog
        isOpen={deleteConnection !== null}
        title="Delete Connection"
        message={
          <>
            {/* Isolated: a name holding bidirectional controls must not reorder the question around it. */}
            Are you sure you want to delete <span className="text-text-primary">"<bdi>{deleteConnection?.connection.name}</bdi>"</span>?
          </>
        }
        details={
          deleteConnection && (
            <div className="flex flex-col gap-0.5">
              <span>
                Host: {deleteConnection.connection.host}:{deleteConnection.connection.port}
              </span>
              <span>Database: {deleteConnection.connection.database}</span>
              <span>User: {deleteConnection.connection.username}</span>
            </div>
          )
        }
        warning="This action cannot be undone."
        variant="danger"
        confirmLabel="Delete"
        icon={deleteConnection && <DbIcon driver={deleteConnection.connection.driver} size={28} accentColor={deleteConnection.connection.color ?? undefined} tinted />}
        isLoading={deleteConnection?.isDeleting}
        onCancel={() => setDeleteConnection(null)}
        onConfirm={async () => {
          if (!deleteConnection) return;
          const { connection } = deleteConnection;
          setDeleteConnection({ connection, isDeleting: true });
          try {
            await connectionService.delete(connection.id);
            useAppStore.getState().removeConnection(connection.id);
            notifySuccess(`Deleted "${isolatedName(connection.name)}"`);
            setDeleteConnection(null);
          } catch (error) {
            setDeleteConnection({ connection, isDeleting: false });
            notifyError(`Failed to delete "${isolatedName(connection.name)}"`, toError(error));
          }
        }}
      />
      <ConfirmDialog
        isOpen={deleteFolder !== null}
        title="Delete Folder"
        message={
          <>
            Are you sure you want to delete <span className="text-text-primary">"<bdi>{folderToDelete?.name}</bdi>"</span>?
          </>
        }
        warning={folderCount > 0 ? `${folderCount} ${folderCount > 1 ? 'connections' : 'connection'} will be moved to ungrouped.` : undefined}
        variant={folderCount > 0 ? 'warning' : 'danger'}
        confirmLabel="Delete"
        isLoading={deleteFolder?.isDeleting}
        onCancel={() => setDeleteFolder(null)}
        onConfirm={async () => {
          if (!deleteFolder) return;
          const { folder } = deleteFolder;
          setDeleteFolder({ folder, isDeleting: true });
          try {
            await folderService.delete(folder.id);
          } catch (error) {
            setDeleteFolder({ folder, isDeleting: false });
            notifyError(`Failed to delete folder "${folder.name}"`, toError(error));
            return;
          }
          // Deleted: the store has taken its connections out of it, whether or not the list
          // can be read again right now.
          const store = useAppStore.getState();
          store.removeFolder(folder.id);
          store.setConnections(store.connections.map((c) => (c.folderId === folder.id ? { ...c, folderId: null } : c)));
          notifySuccess(`Deleted folder "${folder.name}"`);
          setDeleteFolder(null);
          try {
            useAppStore.getState().setConnections(await connectionService.getAll());
          } catch (error) {
            logger.warn('Failed to reload connections', error);
          }
        }}
      />
    </aside>
  );
}
