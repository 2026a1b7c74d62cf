import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionInfo, FolderInfo, SchemaInfo } from '../types';
import { initialAppData, useAppStore, type Tab } from './appStore';

const s = () => useAppStore.getState();
const schema = (name: string): SchemaInfo => ({ name, tables: [], views: [] });
const conn = (id: string, extra: Partial<ConnectionInfo> = {}): ConnectionInfo =>
  ({ id, name: id, driver: 'postgresql', sortOrder: 0, isConnected: false, ...extra }) as ConnectionInfo;
const ids = () => s().tabs.map((t) => t.data.id);

beforeEach(() => {
  useAppStore.setState(initialAppData());
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

/** Visit a connection and give it a schema list, one millisecond later than the last visit. */
function visitWithSchemas(id: string) {
  vi.advanceTimersByTime(1);
  s().setActiveConnection(id);
  s().setSchemas([schema(`${id}-s`)]);
}

describe('schema-browser cache', () => {
  it('keeps the 10 most recently stored states; an evicted one starts empty', () => {
    for (let i = 1; i <= 12; i++) visitWithSchemas(`c${i}`);
    vi.advanceTimersByTime(1);
    s().setActiveConnection(null); // stores c12
    const cached = [...s().connectionCache.keys()].sort();
    expect(cached).toHaveLength(10);
    expect(cached).not.toContain('c1');
    expect(cached).not.toContain('c2');
    s().setActiveConnection('c1');
    expect(s().schemas).toEqual([]);
    expect(s().expandedSchemas.size).toBe(0);
    s().setActiveConnection('c5');
    expect(s().schemas).toEqual([schema('c5-s')]);
  });

  it('leaving a connection whose schema list is empty stores nothing', () => {
    s().setActiveConnection('a');
    s().setActiveConnection('b');
    expect(s().connectionCache.has('a')).toBe(false);
  });

  it('restores all five fields and clears the selection', () => {
    s().setActiveConnection('a');
    s().setSchemas([schema('public')]);
    s().addDatabaseObjects('public', [{ name: 't', objectType: 'table', schema: 'public' }]);
    s().toggleSchema('public');
    s().mergeTableColumns({ t: [] });
    s().setSelectedObject({ name: 't', objectType: 'table', schema: 'public' });
    s().setActiveConnection('b');
    expect(s().selectedObject).toBeNull();
    expect(s().databaseObjects).toEqual([]);
    s().setActiveConnection('a');
    expect(s().loadedSchemas.has('public')).toBe(true);
    expect(s().expandedSchemas.has('public')).toBe(true);
    expect(s().tableColumns).toEqual({ t: [] });
    expect(s().databaseObjects).toHaveLength(1);
  });

  it('addDatabaseObjects replaces the objects of that schema', () => {
    s().addDatabaseObjects('a', [{ name: 'x', objectType: 'table', schema: 'a' }]);
    s().addDatabaseObjects('b', [{ name: 'y', objectType: 'table', schema: 'b' }]);
    s().addDatabaseObjects('a', [{ name: 'z', objectType: 'view', schema: 'a' }]);
    expect(s().databaseObjects.map((o) => o.name)).toEqual(['y', 'z']);
  });
});

describe('opening tabs', () => {
  it('opening the same table twice activates the first tab; forceNew opens a second', () => {
    const first = s().openTableTab('c1', 'users', 'public');
    s().openQueryTab('c1');
    expect(s().openTableTab('c1', 'users', 'public')).toBe(first);
    expect(s().activeTabId).toBe(first);
    expect(s().tabs).toHaveLength(2);
    const second = s().openTableTab('c1', 'users', 'public', true);
    expect(second).not.toBe(first);
    expect(s().tabs).toHaveLength(3);
    expect(s().tabs[0]).toMatchObject({ type: 'table', data: { tableName: 'users', schema: 'public', isLoading: true, connectionId: 'c1' } });
    expect(first).toMatch(/^table-/);
  });

  it('openQueryTab with defaults re-activates "New Query" while its text is empty', () => {
    const a = s().openQueryTab('c1');
    expect(s().tabs[0].data).toMatchObject({ title: 'New Query', query: '', isExecuting: false });
    expect(s().openQueryTab('c1')).toBe(a);
    s().updateQueryTab(a, { query: 'SELECT 1' });
    const b = s().openQueryTab('c1');
    expect(b).not.toBe(a);
    expect(s().tabs).toHaveLength(2);
    expect(s().workspaceTabMemory.c1).toBe(b);
    expect(s().activeConnectionId).toBe('c1');
  });

  it('query tab options: only non-empty ones, activeDatabase even empty, redisPreviewAssist into a match', () => {
    const id = s().openQueryTab('c1', 'Q', 'x', false, { initialResultView: '', autoExecute: false, activeDatabase: '' });
    const data = s().tabs[0].data;
    expect('initialResultView' in data).toBe(false);
    expect('autoExecute' in data).toBe(false);
    expect(data.activeDatabase).toBe('');
    s().openQueryTab('c1', 'Q', 'x', false, { redisPreviewAssist: { key: 'k' } });
    expect(s().tabs[0].data.redisPreviewAssist).toEqual({ key: 'k' });
    expect(s().tabs).toHaveLength(1);
    s().openQueryTab('c1', 'R', '', false, { autoExecute: true, initialResultView: 'chart' });
    expect(s().tabs[1].data).toMatchObject({ autoExecute: true, initialResultView: 'chart' });
    expect(id).toMatch(/^query-/);
  });

  it('diagram and aggregation tabs', () => {
    const d = s().openDiagramTab('c1', 'public');
    expect(s().tabs[0].data).toMatchObject({ title: 'ER: public', schema: 'public' });
    expect(s().openDiagramTab('c1', 'public')).toBe(d);
    s().openDiagramTab('c1');
    expect(s().tabs[1].data.title).toBe('ER Diagram');
    expect(s().openDiagramTab('c1')).toBe(s().tabs[1].data.id);
    const g = s().openAggregationTab('m1', 'db', 'users');
    expect(s().tabs[2].data).toMatchObject({ title: 'Agg: users', database: 'db', collection: 'users' });
    expect(s().openAggregationTab('m1', 'db', 'users')).toBe(g);
    expect(s().openAggregationTab('m1', 'db2', 'users')).not.toBe(g);
  });

  it('addTab refuses a tab without id and activates an existing one', () => {
    s().addTab({ type: 'query', data: {} } as unknown as Tab);
    expect(s().tabs).toHaveLength(0);
    const tab: Tab = { type: 'diagram', data: { id: 'diagram-x', connectionId: 'c1', title: 'ER Diagram' } };
    s().addTab(tab);
    s().openQueryTab('c1');
    s().addTab(tab);
    expect(s().tabs).toHaveLength(2);
    expect(s().activeTabId).toBe('diagram-x');
  });
});

describe('closing tabs', () => {
  it('closing 21 query tabs keeps the 20 newest; a diagram adds nothing', () => {
    const opened = Array.from({ length: 21 }, (_, i) => s().openQueryTab('c1', `Q${i}`, '', true));
    for (const id of opened) s().removeTab(id);
    expect(s().recentlyClosedTabs).toHaveLength(20);
    expect(s().recentlyClosedTabs[0].tab.data.id).toBe(opened[20]);
    expect(s().recentlyClosedTabs.map((e) => e.tab.data.id)).not.toContain(opened[0]);
    const d = s().openDiagramTab('c1');
    s().removeTab(d);
    expect(s().recentlyClosedTabs[0].tab.data.id).toBe(opened[20]);
    const loading = s().openTableTab('c1', 't', 'public');
    s().removeTab(loading);
    expect(s().recentlyClosedTabs).toHaveLength(20);
    const loaded = s().openTableTab('c1', 't', 'public');
    s().updateTableTab(loaded, { isLoading: false });
    s().removeTab(loaded);
    expect(s().recentlyClosedTabs[0].tab.data.id).toBe(loaded);
  });

  it('removing the active tab prefers the last tab of the same connection', () => {
    const a1 = s().openQueryTab('a', 'a1');
    const b1 = s().openQueryTab('b', 'b1');
    const a2 = s().openQueryTab('a', 'a2');
    s().openQueryTab('b', 'b2');
    s().setActiveTab(a2);
    s().removeTab(a2);
    expect(s().activeTabId).toBe(a1);
    expect(s().activeConnectionId).toBe('a');
    s().removeTab(a1);
    expect(s().activeConnectionId).toBe('b');
    expect(ids()).toEqual([b1, expect.any(String)]);
    expect(s().activeTabId).toBe(ids()[1]);
    expect(s().workspaceTabMemory.a).toBeUndefined();
    s().removeTab('unknown');
    expect(s().tabs).toHaveLength(2);
  });

  it('removing an inactive last tab of the active connection follows the active tab', () => {
    const a1 = s().openQueryTab('a', 'a1');
    const b1 = s().openQueryTab('b', 'b1');
    // the active connection is b; make a the active connection but keep b's tab active
    useAppStore.setState({ activeConnectionId: 'a' });
    s().removeTab(a1);
    expect(s().activeTabId).toBe(b1);
    expect(s().activeConnectionId).toBe('b');
  });

  it('reopening a tab that had index 7 when only 3 tabs are open appends it at the end', () => {
    const opened = Array.from({ length: 8 }, (_, i) => s().openQueryTab('c1', `Q${i}`, '', true));
    s().removeTab(opened[7]);
    s().closeOtherTabs(opened[0]); // bulk closes are not remembered
    expect(s().tabs).toHaveLength(1);
    s().openQueryTab('c1', 'x', '', true);
    s().openQueryTab('c1', 'y', '', true);
    s().reopenLastClosedTab();
    expect(ids()[3]).toBe(opened[7]);
    expect(s().activeTabId).toBe(opened[7]);
    expect(s().recentlyClosedTabs).toHaveLength(0);
    s().reopenLastClosedTab();
    expect(s().tabs).toHaveLength(4);
  });

  it('reopens at the former index when it exists, and skips a tab that is open', () => {
    const [a, b, c] = [s().openQueryTab('c1', 'a'), s().openQueryTab('c1', 'b'), s().openQueryTab('c1', 'c')];
    s().removeTab(b);
    s().reopenLastClosedTab();
    expect(ids()).toEqual([a, b, c]);
  });

  it('closeTabsToRight / closeTabsToLeft stay within the workspace', () => {
    const a1 = s().openQueryTab('a', '1');
    const b1 = s().openQueryTab('b', '1');
    const a2 = s().openQueryTab('a', '2');
    const a3 = s().openQueryTab('a', '3');
    s().closeTabsToRight(a2);
    expect(ids()).toEqual([a1, b1, a2]);
    expect(s().activeTabId).toBe(a2);
    s().closeTabsToLeft(a2);
    expect(ids()).toEqual([b1, a2]);
    void a3;
  });

  it('closeTabsToLeft keeps a surviving active tab and connection', () => {
    const a1 = s().openQueryTab('a', '1');
    const a2 = s().openQueryTab('a', '2');
    const a3 = s().openQueryTab('a', '3');
    s().setActiveTab(a3);
    s().closeTabsToLeft(a2);
    expect(ids()).toEqual([a2, a3]);
    expect(s().activeTabId).toBe(a3);
    void a1;
  });

  it('closeWorkspaceTabs and closeAllTabs', () => {
    s().openQueryTab('a', '1');
    const b1 = s().openQueryTab('b', '1');
    s().openQueryTab('a', '2');
    s().closeWorkspaceTabs('a');
    expect(ids()).toEqual([b1]);
    expect(s().activeTabId).toBe(b1);
    expect(s().activeConnectionId).toBe('b');
    expect(s().workspaceTabMemory.a).toBeUndefined();
    s().closeAllTabs();
    expect(s().tabs).toEqual([]);
    expect(s().activeTabId).toBeNull();
    expect(s().workspaceTabMemory).toEqual({});
    expect(s().activeConnectionId).toBe('b');
  });
});

describe('connections', () => {
  it('setActiveConnection to a connection whose remembered tab was closed activates its first tab; none without tabs', () => {
    const a1 = s().openQueryTab('a', '1');
    const a2 = s().openQueryTab('a', '2');
    s().openQueryTab('b', '1');
    useAppStore.setState({ workspaceTabMemory: { ...s().workspaceTabMemory, a: 'query-gone' } });
    s().setActiveConnection('a');
    expect(s().activeTabId).toBe(a1);
    s().setActiveConnection('c');
    expect(s().activeTabId).toBeNull();
    useAppStore.setState({ workspaceTabMemory: { ...s().workspaceTabMemory, a: a2 } });
    s().setActiveConnection('a');
    expect(s().activeTabId).toBe(a2);
    s().setActiveConnection(null);
    expect(s().activeTabId).toBeNull();
  });

  it('removing the active connection with tabs of another open activates the last of those', () => {
    s().setConnections([conn('a'), conn('b')]);
    s().openQueryTab('b', '1');
    const b2 = s().openQueryTab('b', '2');
    s().openQueryTab('a', '1');
    s().toggleWorkspaceCollapsed('a');
    s().setSchemas([schema('s')]);
    s().removeConnection('a');
    expect(s().activeTabId).toBe(b2);
    expect(s().activeConnectionId).toBe('b');
    expect(s().connections.map((c) => c.id)).toEqual(['b']);
    expect(s().collapsedWorkspaceIds.has('a')).toBe(false);
    expect(s().connectionCache.has('a')).toBe(false);
  });

  it('getConnectedIds and getConnectionsByFolder', () => {
    const folders: FolderInfo[] = [
      { id: 'f2', name: 'two', sortOrder: 2, isCollapsed: false, connectionCount: 1 },
      { id: 'f1', name: 'one', sortOrder: 1, isCollapsed: false, connectionCount: 2 },
    ];
    s().setFolders(folders);
    s().setConnections([
      conn('x', { sortOrder: 2, isConnected: true }),
      conn('y', { sortOrder: 1 }),
      conn('z', { folderId: 'f1', sortOrder: 5, isConnected: true }),
      conn('w', { folderId: 'f1', sortOrder: 3 }),
      conn('v', { folderId: 'f2' }),
      conn('orphan', { folderId: 'gone' }),
    ]);
    expect(s().getConnectedIds()).toEqual(['x', 'z']);
    const grouped = s().getConnectionsByFolder();
    expect(grouped.ungrouped.map((c) => c.id)).toEqual(['y', 'x']);
    expect(grouped.grouped.map((g) => [g.folder.id, g.connections.map((c) => c.id)])).toEqual([
      ['f1', ['w', 'z']],
      ['f2', ['v']],
    ]);
    s().toggleFolderCollapsed('f1');
    expect(s().folders.find((f) => f.id === 'f1')?.isCollapsed).toBe(true);
  });
});

describe('other actions', () => {
  it('reorderTabsInWorkspace moves only that workspace', () => {
    const a1 = s().openQueryTab('a', '1');
    const b1 = s().openQueryTab('b', '1');
    const a2 = s().openQueryTab('a', '2');
    const a3 = s().openQueryTab('a', '3');
    s().reorderTabsInWorkspace('a', [a3, a1, a2]);
    expect(ids()).toEqual([a3, b1, a1, a2]);
  });

  it('setActiveTab with an unknown id changes nothing; null clears only the tab', () => {
    const a1 = s().openQueryTab('a', '1');
    s().setActiveTab('nope');
    expect(s().activeTabId).toBe(a1);
    s().setActiveTab(null);
    expect(s().activeTabId).toBeNull();
    expect(s().activeConnectionId).toBe('a');
  });

  it('pins, flags and dialog state', () => {
    const a1 = s().openQueryTab('a', '1');
    s().togglePinTab(a1);
    expect(s().tabs[0].data.pinned).toBe(true);
    s().setQueryTabActiveDatabase(a1, 'db1');
    expect(s().tabs[0].data.activeDatabase).toBe('db1');
    s().toggleSidebar();
    expect(s().isSidebarCollapsed).toBe(true);
    s().setConnectionDialogOpen(true, conn('e'));
    expect(s().editingConnection?.id).toBe('e');
    s().setConnectionDialogOpen(false);
    expect(s().editingConnection).toBeNull();
    s().toggleQuickOpen();
    expect(s().isQuickOpenVisible).toBe(true);
    s().setQuickOpenVisible(false);
    expect(s().isQuickOpenVisible).toBe(false);
  });
});
