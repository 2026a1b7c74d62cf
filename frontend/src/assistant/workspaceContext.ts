// The snapshot of the workspace that goes with every question: the active tab (with its
// result, table columns and viewer filters), the open tabs of the connection, the connection, the selected
// object, the mentioned tables, the first query errors and results, and the preferred mode.
// Fields without a value are left out.

import type { AgentContext } from '../services/aiService';
import type { AppState, Tab } from '../stores/appStore';
import { tableViewers } from './tableViewers';

export const RECENT_ERRORS = 3;
export const RECENT_RESULTS = 5;

type Snapshot = Pick<AppState, 'tabs' | 'activeTabId' | 'activeConnectionId' | 'connections' | 'selectedObject'>;

interface ColumnLike {
  name: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
  enumValues?: unknown;
}

function tabTitle(tab: Tab): string {
  if (tab.type === 'query') return tab.data.title || 'Query';
  if (tab.type === 'table') return tab.data.schema ? `${tab.data.schema}.${tab.data.tableName}` : tab.data.tableName;
  if (tab.type === 'diagram') return 'ER Diagram';
  return '';
}

function activeTabContext(tab: Tab | undefined): Record<string, unknown> | undefined {
  if (!tab) return undefined;
  if (tab.type === 'query') {
    const out: Record<string, unknown> = { tabType: 'query', query: tab.data.query };
    const result = tab.data.result;
    if (result) {
      out.queryResult = {
        rowCount: result.rows?.length ?? 0,
        columns: (result.columns ?? []).map((c) => c.name),
        executionTimeMs: result.executionTimeMs ?? 0,
      };
    }
    return out;
  }
  if (tab.type === 'table') {
    const out: Record<string, unknown> = { tabType: 'table', tableName: tab.data.tableName, schema: tab.data.schema };
    const info = tab.data.tableInfo as { columns?: ColumnLike[] } | undefined;
    if (info?.columns) {
      out.tableColumns = info.columns.map((c) => {
        const column: Record<string, unknown> = { name: c.name, dataType: c.dataType, isNullable: c.isNullable, isPrimaryKey: c.isPrimaryKey };
        if (c.enumValues !== undefined && c.enumValues !== null) column.enumValues = c.enumValues;
        return column;
      });
    }
    const rows = (tab.data.data as { rows?: unknown[] } | undefined)?.rows;
    out.tableRowCount = rows?.length ?? 0;
    const viewer = tableViewers.getViewerState(tab.data.id);
    if (viewer) {
      const enabled = viewer.filters.filter((f) => f.enabled);
      if (enabled.length > 0) {
        out.activeFilters = enabled.map((f) => (f.value === '' || f.value === undefined || f.value === null ? { column: f.column, operator: f.operator } : { column: f.column, operator: f.operator, value: f.value }));
      }
      if (viewer.totalRows !== null) out.totalRows = viewer.totalRows;
      out.currentPage = viewer.page;
      out.pageSize = viewer.pageSize;
    }
    return out;
  }
  if (tab.type === 'diagram') return { tabType: 'diagram' };
  return undefined;
}

/** The tabs of the connection the question is asked on. Other connections' tabs stay out:
 * their SQL, errors and names belong to other databases, which the answer neither reads nor
 * acts on, and would go to the model's provider with a question that is not about them. */
function workspaceTabs(app: Pick<AppState, 'tabs' | 'activeConnectionId'>): Tab[] {
  const connection = app.activeConnectionId;
  return connection ? app.tabs.filter((t) => t.data.connectionId === connection) : app.tabs;
}

export function collectWorkspaceContext(app: Snapshot, mentionedTables: string[], preferredMode: string, now = Date.now()): AgentContext {
  const tabs = workspaceTabs(app);
  const active = tabs.find((t) => t.data.id === app.activeTabId);
  const connection = app.connections.find((c) => c.id === app.activeConnectionId);
  const queryTabs = tabs.filter((t): t is Extract<Tab, { type: 'query' }> => t.type === 'query');
  const context: AgentContext = {
    openTabs: tabs.map((t) => {
      const summary: Record<string, unknown> = { id: t.data.id, type: t.type, title: tabTitle(t), isActive: t.data.id === app.activeTabId };
      if (t.type === 'table') {
        summary.tableName = t.data.tableName;
        summary.schema = t.data.schema;
      }
      return summary;
    }),
    connection: connection ? { id: connection.id, database: connection.database, driver: connection.driver } : null,
    selectedObject: app.selectedObject ? { name: app.selectedObject.name, objectType: app.selectedObject.objectType, schema: app.selectedObject.schema ?? undefined } : null,
    mentionedTables,
    recentErrors: queryTabs
      .filter((t) => !!t.data.error)
      .slice(0, RECENT_ERRORS)
      .map((t) => ({ message: t.data.error as string, query: t.data.query, timestamp: t.data.errorAt ?? now })),
    recentHistory: queryTabs
      .filter((t) => !!t.data.result && typeof t.data.executedAt === 'number')
      .slice(0, RECENT_RESULTS)
      .map((t) => ({
        query: t.data.result?.query || t.data.query || '',
        executionTimeMs: t.data.result?.executionTimeMs ?? 0,
        rowCount: t.data.result?.rows?.length ?? 0,
        timestamp: t.data.executedAt as number,
      })),
    preferredMode,
  };
  const activeTab = activeTabContext(active);
  if (activeTab) context.activeTab = activeTab;
  return context;
}
