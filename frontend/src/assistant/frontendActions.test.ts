import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionInfo } from '../types';
import { useAppStore, initialAppData } from '../stores/appStore';
import { useEditorBridge, type BridgedEditor } from '../stores/editorBridge';
import { blockKey, useBlockRecords } from './blockRecords';
import { buildFilterChange, cleanIdentifier, EDITOR_MOUNT_WAIT_MS, performFrontendActionOnce } from './frontendActions';
import type { TableViewerState, ViewerFilter } from './tableViewers';
import { useTableViewerRegistry } from '../stores/tableViewerRegistry';
import { targetPage } from '../components/table-viewer/tablePaging';

const conn = { id: 'c1', name: 'shop', driver: 'postgresql', host: 'h', port: 5432, username: 'u', database: 'shop', sslMode: 'disable' } as unknown as ConnectionInfo;

function fakeEditor(text: string): BridgedEditor & { text: string } {
  const e = {
    text,
    getValue: () => e.text,
    setValue: (t: string) => {
      e.text = t;
    },
    getSelection: () => null,
    executeEdits: () => true,
    getModel: () => null,
    pushUndoStop: () => true,
  };
  return e;
}

const originalApp = useAppStore.getState();
let n = 0;
async function run(action: string, payload: Record<string, unknown>) {
  const id = `m${n++}`;
  await performFrontendActionOnce(id, 0, { action, payload });
  return useBlockRecords.getState().actions[blockKey(id, 'frontend_action', 0)];
}

beforeEach(() => {
  useAppStore.setState({ ...originalApp, ...initialAppData(), connections: [conn], activeConnectionId: 'c1' });
  useEditorBridge.setState({ editors: new Map() });
});

describe('front-end actions', () => {
  it('write_to_editor without an editor opens a query tab titled "AI Query"; with one it replaces or appends', async () => {
    expect((await run('write_to_editor', { sql: 'SELECT 1', mode: 'replace', tab_title: 'Mine' })).status).toBe('done');
    const tab = useAppStore.getState().tabs[0];
    expect(tab.type === 'query' && [tab.data.title, tab.data.query]).toEqual(['AI Query', 'SELECT 1']);
    const editor = fakeEditor('SELECT 0');
    useEditorBridge.getState().registerEditor(tab.data.id, editor, () => undefined);
    useAppStore.getState().setActiveTab(null);
    await run('write_to_editor', { sql: 'SELECT 2', mode: 'append' });
    expect(editor.text).toBe('SELECT 0\nSELECT 2');
    expect(useAppStore.getState().activeTabId).toBe(tab.data.id);
    const record = await run('write_to_editor', { sql: 'SELECT 3' });
    expect(editor.text).toBe('SELECT 3');
    expect(record.jump).toEqual({ tabId: tab.data.id, label: 'Query Editor' });
  });

  it.each([
    ['WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d', 'error'],
    ['SELECT 1; DELETE FROM t', 'error'],
    ['   -- x\nDELETE FROM t', 'error'],
    ['SELECT * FROM t', 'done'],
  ])('execute_editor_query on %j → %s', async (text, status) => {
    const id = useAppStore.getState().openQueryTab('c1', 'Q', text);
    const execute = vi.fn();
    useEditorBridge.getState().registerEditor(id, fakeEditor(text), execute);
    expect((await run('execute_editor_query', {})).status).toBe(status);
    expect(execute).toHaveBeenCalledTimes(status === 'done' ? 1 : 0);
    // The agent's run always goes to the back end's read-only path.
    if (status === 'done') expect(execute).toHaveBeenCalledWith({ readOnly: true });
  });

  it('execute_editor_query right after write_to_editor new_tab runs in that tab once its editor mounts', async () => {
    vi.useFakeTimers();
    try {
      await run('write_to_editor', { sql: 'SELECT 42', mode: 'new_tab', tab_title: 'Answer' });
      const tab = useAppStore.getState().tabs[0];
      expect(useAppStore.getState().activeTabId).toBe(tab.data.id);
      const execute = vi.fn();
      const running = run('execute_editor_query', {});
      await vi.advanceTimersByTimeAsync(300);
      useEditorBridge.getState().registerEditor(tab.data.id, fakeEditor('SELECT 42'), execute);
      expect((await running).status).toBe('done');
      expect(execute).toHaveBeenCalledWith({ readOnly: true });

      // A query tab whose editor never mounts: nothing runs, and the wait ends.
      useAppStore.getState().openQueryTab('c1', 'Never', 'SELECT 1', true);
      const never = run('execute_editor_query', {});
      await vi.advanceTimersByTimeAsync(EDITOR_MOUNT_WAIT_MS);
      expect((await never).status).toBe('done');
      expect(execute).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('navigate_to_tab counts tab_index among the tabs of the run\'s connection, as the snapshot numbered them', async () => {
    const other = { ...conn, id: 'c2' } as unknown as ConnectionInfo;
    useAppStore.setState({ connections: [conn, other] });
    const app = useAppStore.getState();
    app.openQueryTab('c2', 'Theirs', 'SELECT 2', true);
    const first = app.openQueryTab('c1', 'First', 'SELECT 1', true);
    const second = app.openQueryTab('c1', 'Second', 'SELECT 1', true);
    await performFrontendActionOnce('nav', 0, { action: 'navigate_to_tab', payload: { tab_index: 0 } }, 'c1');
    expect(useAppStore.getState().activeTabId).toBe(first);
    await performFrontendActionOnce('nav', 1, { action: 'navigate_to_tab', payload: { tab_index: 1 } }, 'c1');
    expect(useAppStore.getState().activeTabId).toBe(second);
  });

  it('a block runs once however often it is asked', async () => {
    const open = vi.fn(() => 't');
    useAppStore.setState({ openTableTab: open as never });
    await Promise.all([performFrontendActionOnce('x', 0, { action: 'open_table_tab', payload: { table: 'a' } }), performFrontendActionOnce('x', 0, { action: 'open_table_tab', payload: { table: 'a' } })]);
    await performFrontendActionOnce('x', 0, { action: 'open_table_tab', payload: { table: 'a' } });
    expect(open).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledWith('c1', 'a', 'public');
  });

  it('table actions fail without a viewer and reach the active one through the registry', async () => {
    expect((await run('filter_table', { filters: [] })).status).toBe('error');
    expect((await run('navigate_table_page', { direction: 'next' })).status).toBe('error');
    const id = useAppStore.getState().openTableTab('c1', 'orders', 'public');
    let state: TableViewerState = { tableName: 'orders', schema: 'public', filters: [], sorts: [], page: 1, pageSize: 50, totalRows: 120 };
    // A viewer that applies what it is handed as the table viewer does.
    useTableViewerRegistry.getState().registerViewer(id, {
      getState: () => state,
      applyFilters: (payload) => {
        const filters = (payload.clearExisting ? payload.filters : [...state.filters, ...payload.filters]) as ViewerFilter[];
        const sorts = payload.sort ? [{ direction: 'ASC', ...payload.sort, enabled: true }] : state.sorts;
        state = { ...state, filters, sorts, page: 1 };
      },
      navigatePage: (direction) => (state = { ...state, page: targetPage(direction, state.page, state.pageSize, state.totalRows) }),
    });
    const stop = () => useTableViewerRegistry.getState().unregisterViewer(id);
    const record = await run('filter_table', { filters: [{ column: ' status; ', operator: 'NOPE', value: 'x' }, { column: ' ', operator: '=' }], sort: { column: 'id', direction: 'desc' } });
    expect(record).toMatchObject({ status: 'done', jump: { tabId: id, label: 'public.orders' } });
    expect(state.filters).toMatchObject([{ column: 'status', operator: '=', value: 'x', enabled: true, logicalOperator: 'AND' }]);
    expect(state.sorts).toMatchObject([{ column: 'id', direction: 'DESC', enabled: true }]);
    for (const [direction, page] of [['last', 3], [9, 3], ['prev', 2], ['first', 1], ['prev', 1]] as const) {
      await run('navigate_table_page', { direction });
      expect(state.page).toBe(page);
    }
    stop();
  });
});

describe('filter payloads', () => {
  it('cleans names, defaults the operator and keeps clearExisting', () => {
    expect(cleanIdentifier('  name ;, ')).toBe('name');
    expect(buildFilterChange({})).toEqual({ filters: [], clearExisting: true });
    expect(buildFilterChange({ clearExisting: false, filters: [{ column: 'a', operator: 'IS NULL' }] })).toMatchObject({ clearExisting: false, filters: [{ column: 'a', operator: 'IS NULL', value: '' }] });
    expect(buildFilterChange({ sort: { column: 'a' } }).sort).toMatchObject({ column: 'a', direction: 'ASC' });
  });
});
