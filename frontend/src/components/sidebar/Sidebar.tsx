// The left column: saved connections (ungrouped first, then folders) in a virtualised list with
// drag and drop, the structure tree of the active connection below, and the header with the
// folder, connection, settings and collapse buttons. The column itself is part of the first
// screen; the rows, the tree, the menus and the dialogs come right after the first paint.

import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { FolderPlus, PanelLeftClose, PanelLeftOpen, Plus, Settings } from 'lucide-react';
import { AfterFirstPaint, afterFirstPaint, lazyAfterFirstPaint } from '../../lib/afterFirstPaint';
import { isolatedName } from '../../lib/isolatedName';
import { joinClasses } from '../../lib/joinClasses';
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
import type { DatabaseStructureTreeHandle } from '../structure/DatabaseStructureTree';
import { EmptyTree } from '../structure/EmptyTree';
import { DeferredTooltip } from '../ui/DeferredTooltip';
import { classifySidebarConnectFailure } from './connectFailure';
import type { ConnectionRowActions } from './ConnectionRow';
import type { FolderRowActions } from './FolderRow';
import { askBeforeDiscarding } from '../../stores/tabClosing';

const loadTree = afterFirstPaint(() => import('../structure/DatabaseStructureTree'));
const DatabaseStructureTree = lazy(() => loadTree().then((m) => ({ default: m.DatabaseStructureTree })));
// The rows come with the tree: a row connects, and the tree then loads what it connected to.
const ConnectionListRows = lazyAfterFirstPaint(() => Promise.all([import('./ConnectionListRows'), loadTree()]).then(([m]) => m.ConnectionListRows));
const ConnectionListMenu = lazyAfterFirstPaint(() => import('./ConnectionListMenu').then((m) => m.ConnectionListMenu));
const loadDialogs = afterFirstPaint(() => import('./SidebarDialogs'));
const FolderNameDialog = lazy(() => loadDialogs().then((m) => ({ default: m.FolderNameDialog })));
const PasswordPrompt = lazy(() => loadDialogs().then((m) => ({ default: m.PasswordPrompt })));
const ConfirmDialog = lazyAfterFirstPaint(() => import('../ui/ConfirmDialog').then((m) => m.ConfirmDialog));
const DbIcon = lazyAfterFirstPaint(() => import('../ui/DbIcon').then((m) => m.DbIcon));
// Opened from its button only: fetched after the first paint, not part of the first screen.
const SettingsDialog = lazyAfterFirstPaint(() => import('../settings/SettingsDialog').then((m) => m.SettingsDialog));

function HeaderButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <DeferredTooltip content={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        onClick={onClick}
        className="relative rounded-md p-1.5 text-text-muted transition-colors hover:bg-bg-tertiary hover:text-text-primary"
      >
        {children}
      </button>
    </DeferredTooltip>
  );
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

  // -- render --------------------------------------------------------------------------------
  const newConnection = () => useAppStore.getState().setConnectionDialogOpen(true);
  const newFolder = () => setFolderDialog({ mode: 'create', folder: null });
  const settingsLabel = hasUpdate ? 'Settings — update available' : 'Settings';
  const sidebarKey = shortcutLabel('b');

  const empty = connections.length === 0 && folders.length === 0;

  const folderToDelete = deleteFolder?.folder;
  const folderCount = folderToDelete ? connections.filter((c) => c.folderId === folderToDelete.id).length : 0;

  // The list's context menu comes after the first paint, beside the list and not around it, so
  // that the list (and a press begun in it) stays the same element when it comes. A right-click
  // before then opens it where it was asked for, on arrival.
  const earlyMenuRequest = useRef<{ x: number; y: number } | null>(null);
  const openMenu = useRef<((at: { x: number; y: number }) => void) | null>(null);
  const takeEarlyMenuRequest = useCallback(() => {
    const early = earlyMenuRequest.current;
    earlyMenuRequest.current = null;
    return early;
  }, []);
  const registerMenu = useCallback((open: ((at: { x: number; y: number }) => void) | null) => {
    openMenu.current = open;
  }, []);

  const connectionList = (
    <div
      ref={scroller}
      className={joinClasses('shrink-0 overflow-y-auto py-1.5', empty ? 'min-h-[120px]' : 'max-h-[45%]')}
      data-testid="connection-list"
      onContextMenu={(event) => {
        // A row's own menu has already taken its right-click.
        if (event.defaultPrevented) return;
        event.preventDefault();
        const at = { x: event.clientX, y: event.clientY };
        if (openMenu.current) openMenu.current(at);
        else earlyMenuRequest.current = at;
      }}
    >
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
        <AfterFirstPaint>
          <ConnectionListRows
            connections={connections}
            folders={folders}
            activeConnectionId={activeConnectionId}
            connectingId={connectingId}
            environmentByConnection={environmentByConnection}
            rowActions={rowActions}
            folderActions={folderActions}
            scroller={scroller}
          />
        </AfterFirstPaint>
      )}
    </div>
  );

  return (
    <aside
      data-testid="sidebar"
      className={joinClasses('flex h-full shrink-0 flex-col overflow-hidden border-r border-border-default bg-bg-secondary transition-[width] duration-200', collapsed ? 'w-10' : 'w-[260px]')}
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
          {connectionList}
          <AfterFirstPaint>
            <ConnectionListMenu takeEarlyRequest={takeEarlyMenuRequest} register={registerMenu} onNewFolder={newFolder} onNewConnection={newConnection} />
          </AfterFirstPaint>
          <div className="flex min-h-0 flex-1 flex-col border-t border-border-muted">
            <AfterFirstPaint fallback={<EmptyTree hasConnections={connections.length > 0} />}>
              <DatabaseStructureTree ref={tree} />
            </AfterFirstPaint>
          </div>
        </>
      )}

      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
      <AfterFirstPaint>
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
      </AfterFirstPaint>
    </aside>
  );
}
