// Performing the agent's front-end actions: the editor through the editor bridge, the tabs
// through the app store, the table viewer through its registry, snippets and the clipboard.
// Each block runs once, when it arrives; its record (done or failed, and where to jump) is
// kept for the conversation, whether or not the panel is showing.

import { createId } from '../lib/ids';
import { copyText } from '../sql/copy';
import { historyService } from '../services/historyService';
import { useAppStore } from '../stores/appStore';
import { requestClose } from '../stores/tabClosing';
import { useEditorBridge, type EditorEntry } from '../stores/editorBridge';
import { blockKey, useBlockRecords, type ActionRecord } from './blockRecords';
import { BLOCKED_MUTATION, isReadOnlyEditorText } from './readOnlyGate';
import { tableViewers, type ViewerFilter, type ViewerSort } from './tableViewers';

export const NO_TABLE_VIEWER = 'No active table viewer found. Open a table tab first.';

export const ACTION_LABELS: Record<string, string> = {
  write_to_editor: 'Writing to editor',
  replace_editor_selection: 'Replacing selection',
  execute_editor_query: 'Executing query',
  navigate_to_tab: 'Navigating to tab',
  close_tab: 'Closing tab',
  save_snippet: 'Saving snippet',
  open_table_tab: 'Opening table',
  show_diagram: 'Opening ER diagram',
  copy_to_clipboard: 'Copying to clipboard',
  navigate_table_page: 'Navigating page',
  filter_table: 'Applying filters',
};

export const actionLabel = (action: string): string => ACTION_LABELS[action] ?? action;

const FILTER_OPERATORS = new Set(['=', '<>', '>', '<', '>=', '<=', 'LIKE', 'ILIKE', 'IN', 'NOT IN', 'IS NULL', 'IS NOT NULL', 'CONTAINS', 'NOT CONTAINS', 'BETWEEN', 'STARTS_WITH', 'ENDS_WITH']);
const JUMP_ACTIONS = new Set(['open_table_tab', 'filter_table', 'navigate_table_page', 'write_to_editor', 'execute_editor_query']);

export function cleanIdentifier(name: unknown): string {
  return String(name ?? '').trim().replace(/[,;]+$/, '').trim();
}

const text = (value: unknown, fallback = ''): string => (typeof value === 'string' ? value : fallback);
const object = (value: unknown): Record<string, unknown> => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {});

export function buildFilterChange(payload: Record<string, unknown>): { filters: ViewerFilter[]; sort?: ViewerSort; clearExisting: boolean } {
  const given = Array.isArray(payload.filters) ? payload.filters : [];
  const filters = given
    .map((raw) => {
      const f = object(raw);
      const operator = typeof f.operator === 'string' && FILTER_OPERATORS.has(f.operator) ? f.operator : '=';
      const value = f.value === undefined || f.value === null ? '' : String(f.value);
      return { id: createId('filter'), column: cleanIdentifier(f.column), operator, value, enabled: true, logicalOperator: 'AND' };
    })
    .filter((f) => f.column !== '');
  const change: { filters: ViewerFilter[]; sort?: ViewerSort; clearExisting: boolean } = {
    filters,
    clearExisting: typeof payload.clearExisting === 'boolean' ? payload.clearExisting : true,
  };
  const sort = payload.sort;
  if (sort && typeof sort === 'object') {
    const s = object(sort);
    change.sort = { id: createId('sort'), column: cleanIdentifier(s.column), direction: typeof s.direction === 'string' ? s.direction.toUpperCase() : 'ASC', enabled: true };
  }
  return change;
}

class ActionFailure extends Error {}

export const OTHER_CONNECTION = 'The tab belongs to another connection than the one the question was asked on.';

function tabConnection(tabId: string | null): string | undefined {
  const app = useAppStore.getState();
  const id = tabId ?? app.activeTabId;
  return app.tabs.find((t) => t.data.id === id)?.data.connectionId;
}

/** The active tab when it belongs to the run's connection: the model read that connection's
 * schema and data, and the user may have moved to another one while it answered. */
function activeTabOf(connection: string | null): string | null | undefined {
  const app = useAppStore.getState();
  if (!app.activeTabId) return undefined;
  if (connection && tabConnection(app.activeTabId) !== connection) return undefined;
  return app.activeTabId;
}

/** The active editor, else the first registered one after activating its tab; either on the
 * run's connection. */
function editorTarget(connection: string | null): string | null | undefined {
  const bridge = useEditorBridge.getState();
  const active = bridge.getActiveEditor();
  if (active && (!connection || tabConnection(active.tabId) === connection)) return null;
  const first = [...bridge.editors.keys()].find((tabId) => !connection || tabConnection(tabId) === connection);
  if (first === undefined) return undefined;
  useAppStore.getState().setActiveTab(first);
  return first;
}

function writeToEditor(payload: Record<string, unknown>, connection: string | null): void {
  const sql = text(payload.sql);
  const mode = text(payload.mode, 'replace');
  const title = text(payload.tab_title, 'AI Query');
  const app = useAppStore.getState();
  if (mode === 'new_tab') {
    if (connection) app.openQueryTab(connection, title, sql, true);
    return;
  }
  const target = editorTarget(connection);
  const bridge = useEditorBridge.getState();
  if (target === undefined) {
    if (connection) app.openQueryTab(connection, mode === 'append' ? title : 'AI Query', sql, true);
    return;
  }
  if (mode === 'append') bridge.appendContent(target, sql);
  else bridge.setContent(target, sql);
}

/** How long a query tab opened a moment ago may take to mount its editor. */
export const EDITOR_MOUNT_WAIT_MS = 10_000;

/** The editor of the tab (else of the active tab), waiting for one whose query tab has just opened. */
async function editorToRun(tabId: string | null): Promise<EditorEntry | undefined> {
  const bridge = useEditorBridge.getState();
  const entry = bridge.getEditor(tabId);
  if (entry) return entry;
  const app = useAppStore.getState();
  const target = tabId ?? app.activeTabId;
  const tab = app.tabs.find((t) => t.data.id === target);
  if (!tab || tab.type !== 'query') return undefined;
  return bridge.waitForEditor(tab.data.id, EDITOR_MOUNT_WAIT_MS);
}

async function executeEditorQuery(payload: Record<string, unknown>, connection: string | null): Promise<void> {
  const tabId = typeof payload.tab_id === 'string' && payload.tab_id ? payload.tab_id : null;
  const entry = await editorToRun(tabId);
  if (!entry) return;
  if (connection && tabConnection(entry.tabId) !== connection) throw new ActionFailure(OTHER_CONNECTION);
  const app = useAppStore.getState();
  const tab = app.tabs.find((t) => t.data.id === entry.tabId);
  const driver = app.connections.find((c) => c.id === tab?.data.connectionId)?.driver;
  if (!isReadOnlyEditorText(entry.editor.getValue(), driver)) throw new ActionFailure(BLOCKED_MUTATION);
  // The word check above is only a first sieve: the back end runs the text read-only, so a
  // function that writes, or anything the check misreads, changes nothing.
  await useEditorBridge.getState().executeQuery(entry.tabId, { readOnly: true });
}

async function perform(action: string, payload: Record<string, unknown>, runConnection: string | undefined): Promise<void> {
  const app = useAppStore.getState();
  const connection = runConnection ?? app.activeConnectionId;
  const ownTab = activeTabOf(runConnection ?? null);
  switch (action) {
    case 'write_to_editor':
      return writeToEditor(payload, connection);
    case 'replace_editor_selection':
      if (ownTab) useEditorBridge.getState().replaceSelection(ownTab, text(payload.text));
      return;
    case 'execute_editor_query':
      return executeEditorQuery(payload, runConnection ?? null);
    case 'navigate_to_tab': {
      if (typeof payload.tab_id === 'string' && payload.tab_id) app.setActiveTab(payload.tab_id);
      else if (typeof payload.tab_index === 'number') {
        // Numbered as the question's snapshot listed them: the tabs of its connection.
        const tab = (connection ? app.tabs.filter((t) => t.data.connectionId === connection) : app.tabs)[payload.tab_index];
        if (tab) app.setActiveTab(tab.data.id);
      }
      return;
    }
    case 'close_tab':
      // The user's unsaved edits in that tab go only when the user says so.
      requestClose({ kind: 'tab', id: text(payload.tab_id) });
      return;
    case 'save_snippet':
      await historyService.saveSnippet({
        id: createId('snip'),
        title: text(payload.title),
        query: text(payload.query),
        tags: Array.isArray(payload.tags) ? payload.tags.filter((t): t is string => typeof t === 'string') : [],
      });
      return;
    case 'open_table_tab':
      if (connection) app.openTableTab(connection, text(payload.table), text(payload.schema) || 'public');
      return;
    case 'show_diagram':
      if (connection) app.openDiagramTab(connection, text(payload.schema) || 'public');
      return;
    case 'copy_to_clipboard':
      await copyText(text(payload.text));
      return;
    case 'navigate_table_page': {
      const direction = payload.direction;
      const given = typeof direction === 'number' || typeof direction === 'string' ? direction : String(direction);
      if (!ownTab || !tableViewers.navigatePage(ownTab, given)) throw new ActionFailure(NO_TABLE_VIEWER);
      return;
    }
    case 'filter_table':
      if (!ownTab || !tableViewers.applyFilters(ownTab, buildFilterChange(payload))) throw new ActionFailure(NO_TABLE_VIEWER);
      return;
    default:
      return;
  }
}

function jumpTarget(): ActionRecord['jump'] {
  const app = useAppStore.getState();
  const tab = app.tabs.find((t) => t.data.id === app.activeTabId);
  if (!tab) return undefined;
  let label = 'View Tab';
  if (tab.type === 'table') label = tab.data.schema && tab.data.tableName ? `${tab.data.schema}.${tab.data.tableName}` : tab.data.tableName || 'Table';
  else if (tab.type === 'query') label = 'Query Editor';
  return { tabId: tab.data.id, label };
}

/** Runs the block's action unless it already ran; resolves when its record is final. The
 * connection is the one the run was asked on; without one the active connection is used. */
export async function performFrontendActionOnce(
  messageId: string,
  ordinal: number,
  block: { action?: unknown; payload?: unknown },
  connectionId?: string,
): Promise<void> {
  const key = blockKey(messageId, 'frontend_action', ordinal);
  const records = useBlockRecords.getState();
  if (records.actions[key]) return;
  records.setAction(key, { status: 'pending' });
  const action = text(block.action);
  try {
    await perform(action, object(block.payload), connectionId);
    const record: ActionRecord = { status: 'done' };
    if (JUMP_ACTIONS.has(action)) record.jump = jumpTarget();
    useBlockRecords.getState().setAction(key, record);
  } catch {
    useBlockRecords.getState().setAction(key, { status: 'error' });
  }
}
