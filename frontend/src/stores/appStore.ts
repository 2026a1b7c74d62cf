// The application store: connections, the schema browser of the active connection
// and its per-connection cache, folders, tabs with their workspaces, recently closed tabs, and
// the interface flags. Nothing is persisted. Every action computes the whole next state in one step.

import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { createId } from '../lib/ids';
import { logger } from '../lib/logger';
import type { ColumnInfo, ConnectionInfo, DatabaseObject, FolderInfo, QueryResult, SchemaInfo, TableInfo } from '../types';

export type TabType = 'query' | 'table' | 'diagram' | 'aggregation';

interface TabDataBase {
  id: string;
  connectionId: string;
  pinned?: boolean;
  [field: string]: unknown;
}

export interface QueryTabData extends TabDataBase {
  title: string;
  query: string;
  isExecuting: boolean;
  initialResultView?: string;
  autoExecute?: boolean;
  redisPreviewAssist?: unknown;
  activeDatabase?: string;
  /** The result shown; `query` is the text that produced it. */
  result?: QueryResult | null;
  error?: string | null;
  errorAt?: number | null;
  executedAt?: number | null;
}

export interface TableTabData extends TabDataBase {
  tableName: string;
  schema: string;
  isLoading: boolean;
  /** The last page the table viewer loaded, and the table's structure. */
  data?: QueryResult | null;
  tableInfo?: TableInfo | null;
}

export interface DiagramTabData extends TabDataBase {
  schema?: string;
  title: string;
}

export interface AggregationTabData extends TabDataBase {
  database: string;
  collection: string;
  title: string;
}

export type Tab =
  | { type: 'query'; data: QueryTabData }
  | { type: 'table'; data: TableTabData }
  | { type: 'diagram'; data: DiagramTabData }
  | { type: 'aggregation'; data: AggregationTabData };

export interface ClosedTab {
  tab: Tab;
  closedAt: number;
  index: number;
}

export type TableColumns = Record<string, ColumnInfo[]>;

export interface SchemaBrowserState {
  schemas: SchemaInfo[];
  databaseObjects: DatabaseObject[];
  tableColumns: TableColumns;
  expandedSchemas: Set<string>;
  loadedSchemas: Set<string>;
  lastAccessedAt: number;
}

export interface QueryTabOptions {
  initialResultView?: string;
  autoExecute?: boolean;
  redisPreviewAssist?: unknown;
  activeDatabase?: string;
}

export interface ConnectionsByFolder {
  ungrouped: ConnectionInfo[];
  grouped: { folder: FolderInfo; connections: ConnectionInfo[] }[];
}

export const CONNECTION_CACHE_LIMIT = 10;
export const RECENTLY_CLOSED_LIMIT = 20;

export interface AppState {
  connections: ConnectionInfo[];
  activeConnectionId: string | null;
  connectionCache: Map<string, SchemaBrowserState>;
  folders: FolderInfo[];
  schemas: SchemaInfo[];
  databaseObjects: DatabaseObject[];
  tableColumns: TableColumns;
  expandedSchemas: Set<string>;
  loadedSchemas: Set<string>;
  selectedObject: DatabaseObject | null;
  tabs: Tab[];
  activeTabId: string | null;
  workspaceTabMemory: Record<string, string>;
  recentlyClosedTabs: ClosedTab[];
  collapsedWorkspaceIds: Set<string>;
  isSidebarCollapsed: boolean;
  isConnectionDialogOpen: boolean;
  editingConnection: ConnectionInfo | null;
  isQuickOpenVisible: boolean;

  // connections
  setConnections(list: ConnectionInfo[]): void;
  addConnection(info: ConnectionInfo): void;
  updateConnection(info: ConnectionInfo): void;
  removeConnection(id: string): void;
  setActiveConnection(id: string | null): void;
  getConnectedIds(): string[];
  // folders
  setFolders(list: FolderInfo[]): void;
  addFolder(folder: FolderInfo): void;
  updateFolder(folder: FolderInfo): void;
  removeFolder(id: string): void;
  toggleFolderCollapsed(id: string): void;
  getConnectionsByFolder(): ConnectionsByFolder;
  // schema browser
  setSchemas(schemas: SchemaInfo[]): void;
  setDatabaseObjects(objects: DatabaseObject[]): void;
  setTableColumns(columns: TableColumns): void;
  setSelectedObject(object: DatabaseObject | null): void;
  addDatabaseObjects(schema: string, objects: DatabaseObject[]): void;
  mergeTableColumns(columns: TableColumns): void;
  toggleSchema(name: string): void;
  /** Forgets that these schemas were loaded, so that expanding them loads them again. */
  forgetLoadedSchemas(names: string[]): void;
  /** Drops the objects of schemas that are gone from the database, and their loaded and expanded marks. */
  forgetVanishedSchemas(names: string[]): void;
  clearConnectionCache(id: string): void;
  // tabs
  openQueryTab(connectionId: string, title?: string, query?: string, forceNew?: boolean, options?: QueryTabOptions): string;
  openTableTab(connectionId: string, tableName: string, schema: string, forceNew?: boolean): string;
  openDiagramTab(connectionId: string, schema?: string): string;
  openAggregationTab(connectionId: string, database: string, collection: string): string;
  addTab(tab: Tab): void;
  removeTab(id: string): void;
  closeAllTabs(): void;
  closeOtherTabs(id: string): void;
  closeTabsToRight(id: string): void;
  closeTabsToLeft(id: string): void;
  closeWorkspaceTabs(connectionId: string): void;
  setActiveTab(id: string | null): void;
  reorderTabsInWorkspace(connectionId: string, tabIds: string[]): void;
  togglePinTab(id: string): void;
  toggleWorkspaceCollapsed(connectionId: string): void;
  reopenLastClosedTab(): void;
  updateQueryTab(id: string, fields: Partial<QueryTabData>): void;
  updateTableTab(id: string, fields: Partial<TableTabData>): void;
  setQueryTabActiveDatabase(id: string, database: string): void;
  // interface flags
  toggleSidebar(): void;
  setConnectionDialogOpen(open: boolean, editing?: ConnectionInfo | null): void;
  setQuickOpenVisible(visible: boolean): void;
  toggleQuickOpen(): void;
}

type Data = Omit<AppState, { [K in keyof AppState]: AppState[K] extends (...args: never[]) => unknown ? K : never }[keyof AppState]>;

export function initialAppData(): Data {
  return {
    connections: [],
    activeConnectionId: null,
    connectionCache: new Map(),
    folders: [],
    schemas: [],
    databaseObjects: [],
    tableColumns: {},
    expandedSchemas: new Set(),
    loadedSchemas: new Set(),
    selectedObject: null,
    tabs: [],
    activeTabId: null,
    workspaceTabMemory: {},
    recentlyClosedTabs: [],
    collapsedWorkspaceIds: new Set(),
    isSidebarCollapsed: false,
    isConnectionDialogOpen: false,
    editingConnection: null,
    isQuickOpenVisible: false,
  };
}

/**
 * The state change that makes `target` the active connection: the leaving connection's schema
 * browser is stored in the cache (or dropped), the cache is cut to 10, and the target's stored
 * browser (or an empty one) is loaded. Nothing when the target is already active.
 */
export function switchSchemaState(state: Data, target: string | null, dropPrevious = false): Partial<Data> {
  if (target === state.activeConnectionId) return {};
  const cache = new Map(state.connectionCache);
  const previous = state.activeConnectionId;
  if (dropPrevious) {
    if (previous !== null) cache.delete(previous);
  } else if (previous !== null && state.schemas.length > 0) {
    cache.delete(previous); // re-insert so that insertion order follows recency
    cache.set(previous, {
      schemas: state.schemas,
      databaseObjects: state.databaseObjects,
      tableColumns: state.tableColumns,
      expandedSchemas: state.expandedSchemas,
      loadedSchemas: state.loadedSchemas,
      lastAccessedAt: Date.now(),
    });
  }
  if (cache.size > CONNECTION_CACHE_LIMIT) {
    const byAge = [...cache.entries()].sort((a, b) => a[1].lastAccessedAt - b[1].lastAccessedAt);
    for (const [id] of byAge.slice(0, cache.size - CONNECTION_CACHE_LIMIT)) cache.delete(id);
  }
  const entry = target !== null ? cache.get(target) : undefined;
  return {
    connectionCache: cache,
    ...(entry
      ? {
          schemas: entry.schemas,
          databaseObjects: entry.databaseObjects,
          tableColumns: entry.tableColumns,
          expandedSchemas: entry.expandedSchemas,
          loadedSchemas: entry.loadedSchemas,
        }
      : { schemas: [], databaseObjects: [], tableColumns: {}, expandedSchemas: new Set<string>(), loadedSchemas: new Set<string>() }),
    activeConnectionId: target,
    selectedObject: null,
  };
}

const last = <T,>(list: T[]): T | undefined => list[list.length - 1];
const bySortOrder = <T extends { sortOrder: number }>(list: T[]): T[] => [...list].sort((a, b) => a.sortOrder - b.sortOrder);
const missingEqual = (a: unknown, b: unknown): boolean => (a ?? undefined) === (b ?? undefined);

function withMemory(memory: Record<string, string>, connectionId: string, tabId: string): Record<string, string> {
  return { ...memory, [connectionId]: tabId };
}

function withoutKey<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!(key in record)) return record;
  const next = { ...record };
  delete next[key];
  return next;
}

function toggled(set: Set<string>, value: string): Set<string> {
  const next = new Set(set);
  if (next.has(value)) next.delete(value);
  else next.add(value);
  return next;
}

export const useAppStore = create<AppState>()((set, get) => {
  /** Shared end of every open action: switch, then activate a match or append the new tab. */
  const openTab = (connectionId: string, match: Tab | undefined, make: () => Tab, patchMatch?: (tab: Tab) => Tab): string => {
    const state = get();
    const switched = switchSchemaState(state, connectionId);
    if (match) {
      const tabs = patchMatch ? state.tabs.map((t) => (t === match ? patchMatch(t) : t)) : state.tabs;
      set({ ...switched, tabs, activeTabId: match.data.id, workspaceTabMemory: withMemory(state.workspaceTabMemory, connectionId, match.data.id) });
      return match.data.id;
    }
    const tab = make();
    set({
      ...switched,
      tabs: [...state.tabs, tab],
      activeTabId: tab.data.id,
      workspaceTabMemory: withMemory(state.workspaceTabMemory, connectionId, tab.data.id),
    });
    return tab.data.id;
  };

  /** Keeps `keep` of the given tab's workspace (used by the close-to-right/left actions). */
  const closeWithinWorkspace = (id: string, pick: (workspaceTabs: Tab[], position: number) => Tab[]) => {
    const state = get();
    const tab = state.tabs.find((t) => t.data.id === id);
    if (!tab) return;
    const connectionId = tab.data.connectionId;
    const workspaceTabs = state.tabs.filter((t) => t.data.connectionId === connectionId);
    const keep = new Set(pick(workspaceTabs, workspaceTabs.indexOf(tab)).map((t) => t.data.id));
    const tabs = state.tabs.filter((t) => t.data.connectionId !== connectionId || keep.has(t.data.id));
    if (state.activeTabId !== null && tabs.some((t) => t.data.id === state.activeTabId)) {
      set({ tabs });
      return;
    }
    set({
      ...switchSchemaState(state, connectionId),
      tabs,
      activeTabId: id,
      workspaceTabMemory: withMemory(state.workspaceTabMemory, connectionId, id),
    });
  };

  const updateTabOfType = (id: string, type: TabType, fields: Record<string, unknown>) => {
    const state = get();
    if (!state.tabs.some((t) => t.data.id === id && t.type === type)) return;
    set({
      tabs: state.tabs.map((t) => (t.data.id === id && t.type === type ? ({ ...t, data: { ...t.data, ...fields } } as Tab) : t)),
    });
  };

  return {
    ...initialAppData(),

    // -- connections ---------------------------------------------------------------------
    setConnections: (list) => set({ connections: list }),
    addConnection: (info) => set((s) => ({ connections: [...s.connections, info] })),
    updateConnection: (info) => set((s) => ({ connections: s.connections.map((c) => (c.id === info.id ? info : c)) })),
    removeConnection: (id) => {
      const s = get();
      const tabs = s.tabs.filter((t) => t.data.connectionId !== id);
      let activeTabId = s.activeTabId;
      if (!tabs.some((t) => t.data.id === activeTabId)) activeTabId = last(tabs)?.data.id ?? null;
      let next: Partial<Data> = {};
      if (s.activeConnectionId === id) {
        const target = activeTabId !== null ? (tabs.find((t) => t.data.id === activeTabId)?.data.connectionId ?? null) : null;
        next = switchSchemaState(s, target, true);
      }
      const cache = new Map(next.connectionCache ?? s.connectionCache);
      cache.delete(id);
      const collapsed = new Set(s.collapsedWorkspaceIds);
      collapsed.delete(id);
      set({
        ...next,
        connectionCache: cache,
        tabs,
        activeTabId,
        workspaceTabMemory: withoutKey(s.workspaceTabMemory, id),
        collapsedWorkspaceIds: collapsed,
        recentlyClosedTabs: s.recentlyClosedTabs.filter((e) => e.tab.data.connectionId !== id),
        connections: s.connections.filter((c) => c.id !== id),
      });
    },
    setActiveConnection: (id) => {
      const s = get();
      if (id === s.activeConnectionId) return;
      let activeTabId: string | null = null;
      if (id !== null) {
        const remembered = s.workspaceTabMemory[id];
        const rememberedTab = remembered !== undefined ? s.tabs.find((t) => t.data.id === remembered && t.data.connectionId === id) : undefined;
        activeTabId = rememberedTab?.data.id ?? s.tabs.find((t) => t.data.connectionId === id)?.data.id ?? null;
      }
      set({ activeTabId, ...switchSchemaState(s, id) });
    },
    getConnectedIds: () => get().connections.filter((c) => c.isConnected).map((c) => c.id),

    // -- folders -------------------------------------------------------------------------
    setFolders: (list) => set({ folders: list }),
    addFolder: (folder) => set((s) => ({ folders: [...s.folders, folder] })),
    updateFolder: (folder) => set((s) => ({ folders: s.folders.map((f) => (f.id === folder.id ? folder : f)) })),
    removeFolder: (id) => set((s) => ({ folders: s.folders.filter((f) => f.id !== id) })),
    toggleFolderCollapsed: (id) =>
      set((s) => ({ folders: s.folders.map((f) => (f.id === id ? { ...f, isCollapsed: !f.isCollapsed } : f)) })),
    getConnectionsByFolder: () => {
      const { connections, folders } = get();
      return {
        ungrouped: bySortOrder(connections.filter((c) => c.folderId === undefined || c.folderId === null)),
        grouped: bySortOrder(folders).map((folder) => ({
          folder,
          connections: bySortOrder(connections.filter((c) => c.folderId === folder.id)),
        })),
      };
    },

    // -- schema browser ------------------------------------------------------------------
    setSchemas: (schemas) => set({ schemas }),
    setDatabaseObjects: (databaseObjects) => set({ databaseObjects }),
    setTableColumns: (tableColumns) => set({ tableColumns }),
    setSelectedObject: (selectedObject) => set({ selectedObject }),
    addDatabaseObjects: (schema, objects) =>
      set((s) => ({
        databaseObjects: [...s.databaseObjects.filter((o) => o.schema !== schema), ...objects],
        loadedSchemas: new Set([...s.loadedSchemas, schema]),
      })),
    mergeTableColumns: (columns) => set((s) => ({ tableColumns: { ...s.tableColumns, ...columns } })),
    toggleSchema: (name) => set((s) => ({ expandedSchemas: toggled(s.expandedSchemas, name) })),
    forgetLoadedSchemas: (names) =>
      set((s) => {
        const loadedSchemas = new Set(s.loadedSchemas);
        for (const name of names) loadedSchemas.delete(name);
        return { loadedSchemas };
      }),
    forgetVanishedSchemas: (names) =>
      set((s) => {
        if (names.length === 0) return {};
        const gone = new Set(names);
        return {
          databaseObjects: s.databaseObjects.filter((o) => !gone.has(o.schema || 'public')),
          loadedSchemas: new Set([...s.loadedSchemas].filter((name) => !gone.has(name))),
          expandedSchemas: new Set([...s.expandedSchemas].filter((name) => !gone.has(name))),
        };
      }),
    clearConnectionCache: (id) =>
      set((s) => {
        if (!s.connectionCache.has(id)) return {};
        const cache = new Map(s.connectionCache);
        cache.delete(id);
        return { connectionCache: cache };
      }),

    // -- opening tabs --------------------------------------------------------------------
    openQueryTab: (connectionId, title = 'New Query', query = '', forceNew = false, options = {}) => {
      const match = forceNew
        ? undefined
        : get().tabs.find(
            (t) => t.type === 'query' && t.data.connectionId === connectionId && t.data.title === title && t.data.query === query,
          );
      return openTab(
        connectionId,
        match,
        () => {
          const data: QueryTabData = { id: createId('query'), connectionId, title, query, isExecuting: false };
          if (options.initialResultView) data.initialResultView = options.initialResultView;
          if (options.autoExecute) data.autoExecute = true;
          if (options.redisPreviewAssist) data.redisPreviewAssist = options.redisPreviewAssist;
          if (options.activeDatabase !== undefined) data.activeDatabase = options.activeDatabase;
          return { type: 'query', data };
        },
        options.redisPreviewAssist
          ? (t) => ({ ...t, data: { ...t.data, redisPreviewAssist: options.redisPreviewAssist } }) as Tab
          : undefined,
      );
    },
    openTableTab: (connectionId, tableName, schema, forceNew = false) => {
      const match = forceNew
        ? undefined
        : get().tabs.find(
            (t) => t.type === 'table' && t.data.connectionId === connectionId && t.data.tableName === tableName && t.data.schema === schema,
          );
      return openTab(connectionId, match, () => ({
        type: 'table',
        data: { id: createId('table'), connectionId, tableName, schema, isLoading: true },
      }));
    },
    openDiagramTab: (connectionId, schema) => {
      const match = get().tabs.find((t) => t.type === 'diagram' && t.data.connectionId === connectionId && missingEqual(t.data.schema, schema));
      return openTab(connectionId, match, () => {
        const data: DiagramTabData = { id: createId('diagram'), connectionId, title: schema ? `ER: ${schema}` : 'ER Diagram' };
        if (schema !== undefined && schema !== null) data.schema = schema;
        return { type: 'diagram', data };
      });
    },
    openAggregationTab: (connectionId, database, collection) => {
      const match = get().tabs.find(
        (t) => t.type === 'aggregation' && t.data.connectionId === connectionId && t.data.collection === collection && t.data.database === database,
      );
      return openTab(connectionId, match, () => ({
        type: 'aggregation',
        data: { id: createId('aggregation'), connectionId, database, collection, title: `Agg: ${collection}` },
      }));
    },
    addTab: (tab) => {
      if (!tab?.data?.id) {
        logger.error('addTab: a tab without id was refused', tab);
        return;
      }
      const existing = get().tabs.find((t) => t.data.id === tab.data.id);
      if (existing) logger.warn(`addTab: tab ${tab.data.id} is already open; activating it`);
      openTab(tab.data.connectionId, existing, () => tab);
    },

    // -- closing tabs --------------------------------------------------------------------
    removeTab: (id) => {
      const s = get();
      const index = s.tabs.findIndex((t) => t.data.id === id);
      if (index < 0) return;
      const tab = s.tabs[index];
      const connectionId = tab.data.connectionId;
      const tabs = s.tabs.filter((t) => t.data.id !== id);
      let activeTabId = s.activeTabId;
      let activeConnectionId = s.activeConnectionId;
      const connectionRemains = tabs.some((t) => t.data.connectionId === connectionId);
      if (s.activeTabId === id) {
        const next = last(tabs.filter((t) => t.data.connectionId === connectionId)) ?? last(tabs);
        activeTabId = next?.data.id ?? null;
        activeConnectionId = next?.data.connectionId ?? null;
      } else if (connectionId === s.activeConnectionId && !connectionRemains) {
        activeConnectionId = tabs.find((t) => t.data.id === s.activeTabId)?.data.connectionId ?? null;
      }
      const remembered = tab.type === 'query' || (tab.type === 'table' && tab.data.isLoading === false);
      const recentlyClosedTabs = remembered
        ? [{ tab, closedAt: Date.now(), index }, ...s.recentlyClosedTabs].slice(0, RECENTLY_CLOSED_LIMIT)
        : s.recentlyClosedTabs;
      let workspaceTabMemory = s.workspaceTabMemory;
      if (connectionRemains) {
        const activeTab = tabs.find((t) => t.data.id === activeTabId);
        if (activeTab && activeTab.data.connectionId === connectionId) workspaceTabMemory = withMemory(workspaceTabMemory, connectionId, activeTab.data.id);
      } else {
        workspaceTabMemory = withoutKey(workspaceTabMemory, connectionId);
      }
      set({ tabs, activeTabId, recentlyClosedTabs, workspaceTabMemory, ...switchSchemaState(s, activeConnectionId) });
    },
    closeAllTabs: () => set({ tabs: [], activeTabId: null, workspaceTabMemory: {} }),
    closeOtherTabs: (id) => {
      const s = get();
      const tab = s.tabs.find((t) => t.data.id === id);
      if (!tab) return;
      const connectionId = tab.data.connectionId;
      set({
        ...switchSchemaState(s, connectionId),
        tabs: s.tabs.filter((t) => t.data.connectionId !== connectionId || t.data.id === id),
        activeTabId: id,
        workspaceTabMemory: withMemory(s.workspaceTabMemory, connectionId, id),
      });
    },
    closeTabsToRight: (id) => closeWithinWorkspace(id, (tabs, position) => tabs.slice(0, position + 1)),
    closeTabsToLeft: (id) => closeWithinWorkspace(id, (tabs, position) => tabs.slice(position)),
    closeWorkspaceTabs: (connectionId) => {
      const s = get();
      const tabs = s.tabs.filter((t) => t.data.connectionId !== connectionId);
      let activeTabId = s.activeTabId;
      let activeConnectionId = s.activeConnectionId;
      const activeWasClosed = s.tabs.some((t) => t.data.id === s.activeTabId && t.data.connectionId === connectionId);
      if (activeWasClosed) {
        const next = last(tabs);
        activeTabId = next?.data.id ?? null;
        if (next) activeConnectionId = next.data.connectionId;
      } else if (connectionId === s.activeConnectionId) {
        activeConnectionId = tabs.find((t) => t.data.id === s.activeTabId)?.data.connectionId ?? null;
      }
      set({
        tabs,
        activeTabId,
        workspaceTabMemory: withoutKey(s.workspaceTabMemory, connectionId),
        ...switchSchemaState(s, activeConnectionId),
      });
    },

    // -- other tab actions ---------------------------------------------------------------
    setActiveTab: (id) => {
      if (id === null) {
        set({ activeTabId: null });
        return;
      }
      const s = get();
      const tab = s.tabs.find((t) => t.data.id === id);
      if (!tab) {
        logger.warn(`setActiveTab: no tab ${id}`);
        return;
      }
      set({
        ...switchSchemaState(s, tab.data.connectionId),
        activeTabId: id,
        workspaceTabMemory: withMemory(s.workspaceTabMemory, tab.data.connectionId, id),
      });
    },
    reorderTabsInWorkspace: (connectionId, tabIds) => {
      const s = get();
      const wanted = new Set(tabIds);
      const ordered = tabIds
        .map((tid) => s.tabs.find((t) => t.data.id === tid && t.data.connectionId === connectionId))
        .filter((t): t is Tab => t !== undefined);
      let next = 0;
      set({
        tabs: s.tabs.map((t) =>
          t.data.connectionId === connectionId && wanted.has(t.data.id) && next < ordered.length ? ordered[next++] : t,
        ),
      });
    },
    togglePinTab: (id) =>
      set((s) => ({ tabs: s.tabs.map((t) => (t.data.id === id ? ({ ...t, data: { ...t.data, pinned: !t.data.pinned } } as Tab) : t)) })),
    toggleWorkspaceCollapsed: (connectionId) => set((s) => ({ collapsedWorkspaceIds: toggled(s.collapsedWorkspaceIds, connectionId) })),
    reopenLastClosedTab: () => {
      const s = get();
      const [entry, ...rest] = s.recentlyClosedTabs;
      if (!entry) return;
      if (s.tabs.some((t) => t.data.id === entry.tab.data.id)) {
        set({ recentlyClosedTabs: rest });
        return;
      }
      const tabs = [...s.tabs];
      tabs.splice(Math.min(entry.index, tabs.length), 0, entry.tab);
      const connectionId = entry.tab.data.connectionId;
      set({
        ...switchSchemaState(s, connectionId),
        recentlyClosedTabs: rest,
        tabs,
        activeTabId: entry.tab.data.id,
        workspaceTabMemory: withMemory(s.workspaceTabMemory, connectionId, entry.tab.data.id),
      });
    },
    updateQueryTab: (id, fields) => updateTabOfType(id, 'query', fields),
    updateTableTab: (id, fields) => updateTabOfType(id, 'table', fields),
    setQueryTabActiveDatabase: (id, database) => updateTabOfType(id, 'query', { activeDatabase: database }),

    // -- interface flags -----------------------------------------------------------------
    toggleSidebar: () => set((s) => ({ isSidebarCollapsed: !s.isSidebarCollapsed })),
    setConnectionDialogOpen: (open, editing = null) => set({ isConnectionDialogOpen: open, editingConnection: editing }),
    setQuickOpenVisible: (visible) => set({ isQuickOpenVisible: visible }),
    toggleQuickOpen: () => set((s) => ({ isQuickOpenVisible: !s.isQuickOpenVisible })),
  };
});

// -- ready selectors (compared shallowly) ------------------------------------------------

export const useConnectionState = () =>
  useAppStore(
    useShallow((s) => ({
      connections: s.connections,
      activeConnectionId: s.activeConnectionId,
      setConnections: s.setConnections,
      addConnection: s.addConnection,
      updateConnection: s.updateConnection,
      removeConnection: s.removeConnection,
      setActiveConnection: s.setActiveConnection,
    })),
  );

export const useSchemaBrowserState = () =>
  useAppStore(
    useShallow((s) => ({
      schemas: s.schemas,
      databaseObjects: s.databaseObjects,
      tableColumns: s.tableColumns,
      expandedSchemas: s.expandedSchemas,
      loadedSchemas: s.loadedSchemas,
      selectedObject: s.selectedObject,
      setSchemas: s.setSchemas,
      setDatabaseObjects: s.setDatabaseObjects,
      setTableColumns: s.setTableColumns,
      setSelectedObject: s.setSelectedObject,
      addDatabaseObjects: s.addDatabaseObjects,
      mergeTableColumns: s.mergeTableColumns,
      toggleSchema: s.toggleSchema,
      clearConnectionCache: s.clearConnectionCache,
    })),
  );

const selectUiFlags = (s: AppState) => ({
  isSidebarCollapsed: s.isSidebarCollapsed,
  isConnectionDialogOpen: s.isConnectionDialogOpen,
  editingConnection: s.editingConnection,
  isQuickOpenVisible: s.isQuickOpenVisible,
});

const selectUiActions = (s: AppState) => ({
  toggleSidebar: s.toggleSidebar,
  setConnectionDialogOpen: s.setConnectionDialogOpen,
  setQuickOpenVisible: s.setQuickOpenVisible,
  toggleQuickOpen: s.toggleQuickOpen,
});

export const useUiFlags = () => useAppStore(useShallow(selectUiFlags));

export const useUiActions = () => useAppStore(useShallow(selectUiActions));

export const useUiState = () => useAppStore(useShallow((s) => ({ ...selectUiFlags(s), ...selectUiActions(s) })));

export const useFolderState = () =>
  useAppStore(
    useShallow((s) => ({
      folders: s.folders,
      setFolders: s.setFolders,
      addFolder: s.addFolder,
      updateFolder: s.updateFolder,
      removeFolder: s.removeFolder,
      toggleFolderCollapsed: s.toggleFolderCollapsed,
    })),
  );
