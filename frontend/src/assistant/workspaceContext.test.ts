import { beforeEach, describe, expect, it } from 'vitest';
import type { ConnectionInfo } from '../types';
import { initialAppData, useAppStore } from '../stores/appStore';
import { useTableViewerRegistry } from '../stores/tableViewerRegistry';
import { collectWorkspaceContext } from './workspaceContext';
import { clampPanelPosition, loadPanelLayout, PANEL_LAYOUT_KEY } from './panelLayout';

const conn = { id: 'c1', name: 'shop', driver: 'postgresql', host: 'h', port: 5432, username: 'u', database: 'shop', sslMode: 'disable' } as unknown as ConnectionInfo;

beforeEach(() => useAppStore.setState({ ...initialAppData(), connections: [conn], activeConnectionId: 'c1' }));

describe('collectWorkspaceContext', () => {
  it('takes the first three errors and five results in tab order and leaves absent fields out', () => {
    const app = useAppStore.getState();
    for (let i = 0; i < 6; i++) {
      const id = app.openQueryTab('c1', `Q${i}`, `SELECT ${i}`, true);
      useAppStore.getState().updateQueryTab(id, i < 4 ? { error: `e${i}`, errorAt: 100 + i } : {});
      useAppStore.getState().updateQueryTab(id, { result: { columns: [{ name: 'n' }], rows: [{ n: i }], affectedRows: 0, executionTimeMs: i, query: '' } as never, executedAt: 1000 + i });
    }
    const context = collectWorkspaceContext(useAppStore.getState(), ['orders'], 'query_editor', 5);
    expect(context.recentErrors.map((e) => e.message)).toEqual(['e0', 'e1', 'e2']);
    expect(context.recentHistory.map((h) => h.query)).toEqual(['SELECT 0', 'SELECT 1', 'SELECT 2', 'SELECT 3', 'SELECT 4']);
    expect(context.activeTab).toEqual({ tabType: 'query', query: 'SELECT 5', queryResult: { rowCount: 1, columns: ['n'], executionTimeMs: 5 } });
    expect(context.connection).toEqual({ id: 'c1', database: 'shop', driver: 'postgresql' });
    expect(context.openTabs[5]).toEqual({ id: context.openTabs[5].id, type: 'query', title: 'Q5', isActive: true });
    expect(JSON.parse(JSON.stringify(context))).toMatchObject({ mentionedTables: ['orders'], preferredMode: 'query_editor', selectedObject: null });
  });

  it('a table tab sends its viewer filters without empty values, and none when no filter is enabled', () => {
    const id = useAppStore.getState().openTableTab('c1', 'orders', 'public');
    let filters = [
      { column: 'a', operator: 'IS NULL', value: '', enabled: true },
      { column: 'b', operator: '=', value: '1', enabled: false },
    ];
    useTableViewerRegistry.getState().registerViewer(id, { getState: () => ({ tableName: 'orders', schema: 'public', filters, sorts: [], page: 2, pageSize: 50, totalRows: null }), applyFilters: () => {}, navigatePage: () => {} });
    const stop = () => useTableViewerRegistry.getState().unregisterViewer(id);
    const active = () => collectWorkspaceContext(useAppStore.getState(), [], 'table_viewer').activeTab;
    expect(active()).toEqual({ tabType: 'table', tableName: 'orders', schema: 'public', tableRowCount: 0, activeFilters: [{ column: 'a', operator: 'IS NULL' }], currentPage: 2, pageSize: 50 });
    filters = [];
    expect(active()).not.toHaveProperty('activeFilters');
    stop();
  });
});

describe('another connection\'s tabs', () => {
  it('stay out of the snapshot: the question is about the active connection, and their SQL and errors are not its', () => {
    const other = { ...conn, id: 'c2', name: 'billing', database: 'billing' } as unknown as ConnectionInfo;
    useAppStore.setState({ connections: [conn, other] });
    const app = useAppStore.getState();
    const secret = app.openQueryTab('c2', 'Billing', "SELECT * FROM cards WHERE number = '4111111111111111'", true);
    useAppStore.getState().updateQueryTab(secret, { error: 'relation "cards" does not exist', errorAt: 1 });
    const billed = app.openQueryTab('c2', 'Billed', 'SELECT sum(total) FROM invoices', true);
    useAppStore.getState().updateQueryTab(billed, { result: { columns: [], rows: [], affectedRows: 0, executionTimeMs: 1, query: '' } as never, executedAt: 2 });
    app.openTableTab('c2', 'invoices', 'public');
    const mine = app.openQueryTab('c1', 'Mine', 'SELECT 1', true);
    useAppStore.getState().updateQueryTab(mine, { result: { columns: [], rows: [], affectedRows: 0, executionTimeMs: 1, query: '' } as never, executedAt: 3 });
    const context = collectWorkspaceContext(useAppStore.getState(), [], 'query_editor');
    expect(context.openTabs.map((t) => t.id)).toEqual([mine]);
    expect(context.recentErrors).toEqual([]);
    expect(context.recentHistory.map((h) => h.query)).toEqual(['SELECT 1']);
    expect(JSON.stringify(context)).not.toMatch(/4111|invoices|Billing/);
  });
});

describe('panel layout', () => {
  it('clamps a stored place into the window and ignores a malformed one', () => {
    expect(clampPanelPosition({ x: 5000, y: 5000 }, { width: 400, height: 500 }, { width: 1200, height: 800 })).toEqual({ x: 800, y: 700 });
    localStorage.setItem(PANEL_LAYOUT_KEY, '{"position":{"x":"5","y":1},"size":{"width":400,"height":500}}');
    expect(loadPanelLayout()).toBeNull();
    localStorage.setItem(PANEL_LAYOUT_KEY, '{oops');
    expect(loadPanelLayout()).toBeNull();
    localStorage.setItem(PANEL_LAYOUT_KEY, '{"position":{"x":10,"y":20},"size":{"width":1100,"height":100}}');
    expect(loadPanelLayout()).toEqual({ position: { x: 0, y: 20 }, size: { width: 1100, height: 100 } });
  });
});
